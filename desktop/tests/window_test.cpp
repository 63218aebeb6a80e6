// The real vantorel_wallet program on its own Xvfb display: the window's title, inner size and
// minimum size, the page drawn into it, exit code 0 when the window is closed, and exit code 1
// with one "Error: " line when there is no display.
// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bounds: WebKit starts slowly under sanitizers and on a loaded machine.
constexpr auto kStartBound = 120s;
constexpr auto kExitBound = 60s;

const std::string kTitle = "Talven Vantorel \xE2\x80\x94 Post-Quantum Shielded Wallet";

// Polls `done` until it holds or `bound` has passed; returns its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A child process; killed (SIGKILL) if still running when dropped, and also when this test
// process dies first, so no program or X server outlives a crashed test.
class Child {
 public:
  // `stdout_fd` and `stderr_fd` become the child's standard output and error (-1: /dev/null).
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd, int stderr_fd) {
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1);
      ::dup2(stderr_fd >= 0 ? stderr_fd : null_fd, 2);
      ::execve(args[0], args.data(), vars.data());
      ::_exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the process has ended within `bound`, else nothing.
  std::optional<int> wait_exit(std::chrono::seconds bound) {
    wait_until([&] { return poll_exit(); }, bound);
    return status_;
  }
  bool poll_exit() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  void terminate() {
    if (!status_) ::kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The environment of this test with some variables removed and others set.
std::vector<std::string> environment(const std::vector<std::string>& drop, const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || name == d;
    for (const auto& a : add) dropped = dropped || name == a.substr(0, a.find('='));
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// Reads everything from `fd` until end of file.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// An Xvfb server of our own on a display number it picks itself (-displayfd).
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    server_.emplace(std::vector<std::string>{VANTOREL_XVFB_PATH, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                             "2560x1700x24", "-nolisten", "tcp", "-noreset"},
                    environment({}, {}), -1, -1);
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    const auto deadline = Clock::now() + 60s;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (::poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not report its display");
    name_ = ":" + number.substr(0, number.find('\n'));
    // A window can vanish between listing and looking at it: such errors only mean "not found".
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + name_);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() {
    if (display_) XCloseDisplay(display_);
    server_->terminate();
    server_->wait_exit(30s);
  }

  const std::string& name() const { return name_; }
  Display* x() const { return display_; }

  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // The UTF-8 _NET_WM_NAME of a window, or nothing.
  std::optional<std::string> utf8_title(Window w) const {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<std::string> title;
    if (XGetWindowProperty(display_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 8)
      title = std::string(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return title;
  }

  // The viewable top-level window whose title is `title`, once it exists.
  std::optional<Window> find_window(const std::string& title) const {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable &&
          utf8_title(children[i]) == title)
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  std::pair<int, int> size(Window w) const {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, w, &attrs)) return {-1, -1};
    return {attrs.width, attrs.height};
  }

  // The smallest size the window asks for (WM_NORMAL_HINTS), and whether it also sets a largest.
  struct SizeLimits {
    std::pair<int, int> min{-1, -1};
    bool has_max = false;
    bool operator==(const SizeLimits&) const = default;
  };
  SizeLimits size_limits(Window w) const {
    XSizeHints hints{};
    long supplied = 0;
    SizeLimits limits;
    if (!XGetWMNormalHints(display_, w, &hints, &supplied)) return limits;
    if (hints.flags & PMinSize) limits.min = {hints.min_width, hints.min_height};
    limits.has_max = (hints.flags & PMaxSize) != 0;
    return limits;
  }

  // The window's pixels as 0xRRGGBB values, row by row.
  std::vector<std::uint32_t> pixels(Window w, int width, int height) const {
    XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    std::vector<std::uint32_t> out;
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return out;
  }

  // Asks the window to close, as a window manager does for the close button.
  void request_close(Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::optional<Child> server_;
  std::string name_;
  Display* display_ = nullptr;
};

// vantorel_wallet started with the given arguments and environment (through the `launcher`
// command line when one is given); its standard error is kept in a file of its own.
class Wallet {
 public:
  Wallet(const std::vector<std::string>& args, const std::vector<std::string>& env,
         const std::vector<std::string>& launcher = {}) {
    char path[] = "/tmp/vantorel_wallet_stderr_XXXXXX";
    stderr_fd_ = ::mkostemp(path, O_CLOEXEC);
    if (stderr_fd_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(path);
    std::vector<std::string> argv = launcher;
    argv.push_back(VANTOREL_WALLET_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    child_.emplace(argv, env, -1, stderr_fd_);
  }
  ~Wallet() {
    child_.reset();
    ::close(stderr_fd_);
  }
  Child& process() { return *child_; }
  std::string error_output() const {
    ::lseek(stderr_fd_, 0, SEEK_SET);
    return read_all(stderr_fd_);
  }

 private:
  int stderr_fd_ = -1;
  std::optional<Child> child_;
};

// The program's environment: this test's, on the given display (no accessibility bus), plus
// what the build adds (the leak suppressions of the AddressSanitizer build).
// With no display given, DISPLAY and WAYLAND_DISPLAY are both left out.
std::vector<std::string> wallet_env(const std::optional<std::string>& display, const std::vector<std::string>& more = {}) {
  std::vector<std::string> add{"NO_AT_BRIDGE=1"};
  add.insert(add.end(), more.begin(), more.end());
  if (display) {
    add.push_back("DISPLAY=" + *display);
    add.push_back("GDK_BACKEND=x11");
  }
#ifdef VANTOREL_WALLET_TEST_ENV
  std::istringstream extra(VANTOREL_WALLET_TEST_ENV);
  for (std::string entry; std::getline(extra, entry, ';');)
    if (!entry.empty()) add.push_back(entry);
#endif
  return environment({"DISPLAY", "WAYLAND_DISPLAY"}, add);
}

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// The overlay's near-black blue-tinted background (the overlay covers the page at start).
bool overlay_background(std::uint32_t p) {
  const int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
  return r <= 24 && g <= 28 && b <= 40 && b >= r;
}

// The cyan-to-blue gradient of the overlay's button.
bool button_cyan(std::uint32_t p) {
  const int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
  return r <= 100 && g >= 150 && b >= 220;
}

struct PageCheck {
  bool corners_dark = false;
  std::size_t cyan_pixels = 0;
};

PageCheck check_page(const std::vector<std::uint32_t>& px, int width, int height) {
  PageCheck check;
  if (px.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return check;
  auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; };
  check.corners_dark = overlay_background(at(5, 5)) && overlay_background(at(width - 6, 5)) &&
                       overlay_background(at(5, height - 6)) && overlay_background(at(width - 6, height - 6));
  for (int y = height / 4; y < 3 * height / 4; ++y)
    for (int x = width / 4; x < 3 * width / 4; ++x) check.cyan_pixels += button_cyan(at(x, y)) ? 1 : 0;
  return check;
}

bool page_shown(const VirtualDisplay& display, Window w, int width, int height) {
  const PageCheck check = check_page(display.pixels(w, width, height), width, height);
  return check.corners_dark && check.cyan_pixels >= 400;
}

// Keeps the window's picture beside the test (as <name>.png) for a person to look at.
void save_screenshot(const VirtualDisplay& display, Window w, int width, int height, const std::string& name) {
  const auto px = display.pixels(w, width, height);
  if (px.empty()) return;
  std::vector<guchar> rgb;
  rgb.reserve(px.size() * 3);
  for (const std::uint32_t p : px) {
    rgb.push_back(static_cast<guchar>(channel(p, 16)));
    rgb.push_back(static_cast<guchar>(channel(p, 8)));
    rgb.push_back(static_cast<guchar>(channel(p, 0)));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                               nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, (name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

std::string exit_text(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

class WalletWindowTest : public ::testing::Test {
 protected:
  VirtualDisplay display;

  // Starts the program (with `args`) and waits for its window.
  Window start(Wallet& wallet) {
    std::optional<Window> window;
    const bool found = wait_until(
        [&] {
          window = display.find_window(kTitle);
          return window.has_value() || wallet.process().poll_exit();
        },
        kStartBound);
    if (!found || !window)
      throw std::runtime_error("no window titled as expected; stderr: " + wallet.error_output());
    return *window;
  }

  void close_and_expect_exit_zero(Wallet& wallet, Window w) {
    display.request_close(w);
    const auto status = wallet.process().wait_exit(kExitBound);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << exit_text(status) << "; stderr: " << wallet.error_output();
  }
};

// Arguments (GTK's own options among them) change nothing.
TEST_F(WalletWindowTest, OpensTitledWindowAtInitialSizeShowingThePageAndExitsZeroOnClose) {
  Wallet wallet({"--display=:4242", "--help", "extra"}, wallet_env(display.name()));
  const Window w = start(wallet);

  EXPECT_EQ(display.utf8_title(w), kTitle);
  EXPECT_EQ(kTitle.size(), 48u);
  EXPECT_EQ(display.size(w), std::make_pair(1220, 820));

  // No largest size: the window can be maximised.
  EXPECT_EQ(display.size_limits(w), (VirtualDisplay::SizeLimits{{950, 650}, false}));

  const bool shown = wait_until([&] { return page_shown(display, w, 1220, 820); }, kStartBound);
  save_screenshot(display, w, 1220, 820, "desktop_window_1220x820");
  EXPECT_TRUE(shown) << "the overlay's colours never appeared (see desktop_window_1220x820.png); stderr: "
                     << wallet.error_output();
  // The page has its own title; the window keeps the program's.
  EXPECT_EQ(display.utf8_title(w), kTitle);

  close_and_expect_exit_zero(wallet, w);
}

// Without a window manager the X server applies any size; the program itself must come back to
// its minimum. A larger size is kept and the page follows it.
TEST_F(WalletWindowTest, SnapsBackToMinimumSizeAndThePageFollowsResizes) {
  Wallet wallet({}, wallet_env(display.name()));
  const Window w = start(wallet);
  ASSERT_TRUE(wait_until([&] { return page_shown(display, w, 1220, 820); }, kStartBound)) << wallet.error_output();

  XResizeWindow(display.x(), w, 500, 400);
  XFlush(display.x());
  EXPECT_TRUE(wait_until([&] { return display.size(w) == std::make_pair(950, 650); }, kExitBound))
      << display.size(w).first << "x" << display.size(w).second;
  EXPECT_TRUE(wait_until([&] { return page_shown(display, w, 950, 650); }, kStartBound));
  save_screenshot(display, w, 950, 650, "desktop_window_950x650");

  XResizeWindow(display.x(), w, 1600, 1000);
  XFlush(display.x());
  EXPECT_TRUE(wait_until([&] { return display.size(w) == std::make_pair(1600, 1000); }, kExitBound));
  EXPECT_TRUE(wait_until([&] { return page_shown(display, w, 1600, 1000); }, kStartBound))
      << "the web view does not cover the grown window";

  close_and_expect_exit_zero(wallet, w);
}

// Sizes are logical pixels: on a display scaled by 2 the window has twice as many pixels.
TEST_F(WalletWindowTest, SizesFollowTheDisplayScale) {
  Wallet wallet({}, wallet_env(display.name(), {"GDK_SCALE=2"}));
  const Window w = start(wallet);
  EXPECT_EQ(display.size(w), std::make_pair(2440, 1640));
  EXPECT_EQ(display.size_limits(w), (VirtualDisplay::SizeLimits{{1900, 1300}, false}));
  EXPECT_TRUE(wait_until([&] { return page_shown(display, w, 2440, 1640); }, kStartBound));
  close_and_expect_exit_zero(wallet, w);
}

// The program ended by itself with code 1 and wrote exactly one line, "Error: " and a text.
void expect_exit_one_with_one_error_line(Wallet& wallet, const std::string& description_start) {
  const auto status = wallet.process().wait_exit(kStartBound);
  ASSERT_TRUE(status && WIFEXITED(*status)) << exit_text(status) << "; stderr: " << wallet.error_output();
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string err = wallet.error_output();
  EXPECT_EQ(err.rfind("Error: " + description_start, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(!err.empty() && err.back() == '\n') << err;
}

TEST(WalletWithoutDisplay, ExitsOneWithOneErrorLine) {
  Wallet wallet({}, wallet_env(std::nullopt));
  expect_exit_one_with_one_error_line(wallet, "cannot create the window: ");
}

// The web process cannot start when its sandbox helper fails: here /usr/bin/bwrap is replaced by
// /bin/false in a private mount namespace of the program alone (which needs root).
TEST_F(WalletWindowTest, WebViewThatCannotStartExitsOneWithOneErrorLine) {
  const std::vector<std::string> hide_helper{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                             "mount --bind /bin/false /usr/bin/bwrap && exec \"$0\""};
  std::vector<std::string> probe = hide_helper;
  probe.push_back("/bin/true");
  const auto probed = Child(probe, environment({}, {}), -1, -1).wait_exit(kExitBound);
  if (!probed || !WIFEXITED(*probed) || WEXITSTATUS(*probed) != 0)
    GTEST_SKIP() << "a private mount namespace is not allowed here (needs root)";
  Wallet wallet({}, wallet_env(display.name()), hide_helper);
  expect_exit_one_with_one_error_line(wallet, "cannot create the web view: ");
}

}  // namespace
