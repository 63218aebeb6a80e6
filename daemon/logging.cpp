/*
 * Filters, formats and writes the daemon's log lines. init_logging() reads the environment, parses
 * the filter and hands it to install(), which swaps in a new immutable settings object and
 * invalidates the decisions cached at call sites. A call site asks filter_enabled() when its cache
 * is out of date, and write() then formats the line with the installed colour setting. Settings
 * and output have separate mutexes, so a slow write to standard output does not hold up a filter
 * lookup.
 */
#include "daemon/logging.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "daemon/fatal.hpp"
#include "daemon/utf8.hpp"

namespace vantorel::daemon::log {
namespace {

// Indexed by the numeric value of Level, as is kLevelStyle, so both must keep the order of the
// enum.
constexpr std::array<std::string_view, 5> kPadded = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
// SGR colours of the level names: purple, blue, green, yellow, red.
constexpr std::array<std::string_view, 5> kLevelStyle = {"\x1b[35m", "\x1b[34m", "\x1b[32m",
                                                         "\x1b[33m", "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// Folds only `a`, so `b` must already be lower case: "INFO" matches "info", but "info" does not
// match "INFO".
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

std::string_view trim_ascii_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A level name, or "off" (a directive whose level is empty).
struct ParsedLevel {
  bool ok = false;
  std::optional<Level> level;
};
ParsedLevel parse_level(std::string_view text) {
  // The position of a name is cast straight to Level, so this order must match the enum.
  static constexpr std::array<std::string_view, 5> names = {"trace", "debug", "info", "warn", "error"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (ascii_iequals(text, names[i])) return {true, static_cast<Level>(i)};
  return {ascii_iequals(text, "off"), std::nullopt};
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  std::size_t word = 0;  // length of the current word
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // A colon must follow a non-empty word, be doubled and have something after it: "a::b" passes,
    // while "a:b", "::a", "a::" and "a:::b" are refused.
    if (c == ':') {
      if (word == 0 || i + 1 >= t.size() || t[i + 1] != ':') return false;
      ++i;
      word = 0;
      if (i + 1 >= t.size()) return false;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
    ++word;
  }
  return word > 0;
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (target.size() < directive_target.size() || target.substr(0, directive_target.size()) != directive_target)
    return false;
  // A plain prefix is not enough: "net" covers "net" and "net::peer" but not "network".
  return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

const char* kLevelReason = "expected a level: one of trace, debug, info, warn, error or off";

// Installed state: written once by install() before the daemon's tasks start; guarded anyway
// so that tests may reinstall.
struct Installed {
  Filter filter;
  bool colour = true;
};
std::mutex g_install_mutex;
std::shared_ptr<const Installed> g_installed = std::make_shared<Installed>(Installed{Filter::parse(""), true});
std::mutex g_write_mutex;
std::atomic<bool> g_init_done{false};

std::shared_ptr<const Installed> installed() {
  // The lock covers just the pointer copy. The caller's shared_ptr keeps its settings alive even
  // if install() replaces them meanwhile.
  std::lock_guard lock(g_install_mutex);
  return g_installed;
}

// The system may accept only part of the line, so the loop continues from the first unwritten
// byte. The caller holds g_write_mutex, otherwise the parts of two lines could mix.
void write_stdout(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;  // a signal (SIGINT's handler does not restart) is no failure
    if (n <= 0) return;                      // a failed write loses the line
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Filter Filter::parse(std::string_view spec, std::vector<std::string>* notes) {
  Filter f;
  while (true) {
    const std::size_t comma = spec.find(',');
    const std::string_view raw = spec.substr(0, comma);
    const std::string_view piece = trim_ascii_blanks(raw);
    // Tests the untrimmed piece: "info,,warn" skips the middle silently, while blanks between the
    // commas go on to be noted as a bad piece.
    if (!raw.empty()) {
      std::string reason;
      // Splits at the first '=', so "a=b=info" yields the level text "b=info", which is rejected.
      const std::size_t eq = piece.find('=');
      if (piece.empty()) {
        reason = "a directive is a level or target=level, not blanks alone";
      } else if (eq == std::string_view::npos) {
        if (const auto parsed = parse_level(piece); parsed.ok) {
          f.directives_.push_back({"", parsed.level});
        } else {
          reason = format("`{}` is not a level; a directive is a level or target=level "
                          "(levels: trace, debug, info, warn, error, off)",
                          piece);
        }
      } else {
        const std::string_view target = trim_ascii_blanks(piece.substr(0, eq));
        const std::string_view level_text = trim_ascii_blanks(piece.substr(eq + 1));
        if (!valid_target(target)) {
          reason = format("invalid target `{}`", target);
        } else if (const auto parsed = parse_level(level_text); parsed.ok) {
          f.directives_.push_back({std::string(target), parsed.level});
        } else {
          reason = format("invalid level `{}`: {}", level_text, kLevelReason);
        }
      }
      if (!reason.empty() && notes) notes->push_back(format("ignoring `{}`: {}", raw, reason));
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  // Covers the case where every piece was rejected. A lone "off" does count as a directive, so it
  // silences everything instead of falling back to ERROR.
  if (f.directives_.empty()) f.directives_.push_back({"", Level::Error});
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!covers(d.target, target)) continue;
    // Covering targets are all prefixes of the same target, so the longer one is the more
    // specific. The >= lets a later directive of equal length win.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // With "info,vantorel_http=off", an error from vantorel_http picks the second directive, which
  // has no level, and is dropped.
  return best && best->level && level >= *best->level;
}

std::optional<Level> Filter::most_verbose() const {
  std::optional<Level> most;
  // A lower value is more verbose: "warn,net=debug" gives Debug, since 1 is below 3.
  for (const auto& d : directives_)
    if (d.level && (!most || *d.level < *most)) most = d.level;
  return most;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool colour) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::int64_t secs = micros / 1'000'000;
  std::int64_t frac = micros % 1'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond gives 0 s
  // and -1, which becomes -1 s and 999999.
  if (frac < 0) frac += 1'000'000, secs -= 1;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(frac));
  const auto index = static_cast<std::size_t>(level);
  std::string line;
  line.reserve(64 + target.size() + message.size());
  if (colour) {
    line.append(kDim).append(stamp).append(kReset).push_back(' ');
    line.append(kLevelStyle[index]).append(kPadded[index]).append(kReset).push_back(' ');
    line.append(kDim).append(target).append(":").append(kReset).push_back(' ');
  } else {
    line.append(stamp).push_back(' ');
    line.append(kPadded[index]).push_back(' ');
    line.append(target).append(": ");
  }
  line.append(message).push_back('\n');
  return line;
}

void install(Filter filter, bool colour) {
  // Has to be read before the filter is moved from below.
  const auto most = filter.most_verbose();
  {
    std::lock_guard lock(g_install_mutex);
    g_installed = std::make_shared<Installed>(Installed{std::move(filter), colour});
  }
  // The value 5 lies above Error (4), so passes_max() turns down every level when all directives
  // are off.
  detail::g_most_verbose.store(most ? static_cast<std::uint8_t>(*most) : std::uint8_t{5},
                               std::memory_order_relaxed);
  // Must come after the new settings are in place. A call site that saw the new generation first
  // could cache the old filter's answer under it and keep that answer until the next install.
  detail::g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void init_logging() {
  // The atomic exchange lets exactly one caller through, even if two arrive together.
  if (g_init_done.exchange(true)) fatal("Unable to install global subscriber", "AlreadyInstalled");
  const char* no_color = std::getenv("NO_COLOR");
  // Colour stays on when NO_COLOR is unset, empty or not valid UTF-8.
  const bool colour = !(no_color && *no_color && utf8::valid(no_color));
  const char* spec = std::getenv(kFilterVariable);
  std::string_view spec_text = spec && utf8::valid(spec) ? spec : "";
  std::vector<std::string> notes;
  Filter filter = Filter::parse(spec_text, &notes);
  for (const auto& note : notes) {
    const std::string line = note + "\n";
    // Notes go directly to standard error because the new filter is not installed yet. A failed
    // write is ignored and does not stop start-up.
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  install(std::move(filter), colour);
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto state = installed();
  // Formatting happens before the write lock is taken, so threads queue only for the output
  // itself. Lines may therefore appear slightly out of timestamp order.
  const std::string line =
      format_line(std::chrono::system_clock::now(), level, target, message, state->colour);
  std::lock_guard lock(g_write_mutex);
  write_stdout(line);
}

namespace detail {
bool filter_enabled(Level level, std::string_view target) {
  return installed()->filter.enabled(level, target);
}
}  // namespace detail

}  // namespace vantorel::daemon::log
