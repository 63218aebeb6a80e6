/*
 * Reads and creates whole text files through POSIX descriptors and hands failures back as error
 * codes. Text is returned only after all of it has passed the UTF-8 check. A new file counts as
 * written only once its contents, its close and its directory entry have gone through, in that
 * order.
 */
#include "wallet/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "json/reader.hpp"
#include "protocol/utf8.hpp"

namespace vantorel::wallet {
namespace {

class Utf8Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "utf8"; }
  std::string message(int) const override { return "stream did not contain valid UTF-8"; }
};

// Call it right after the failing call, before another one can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Writes all of `text` to fd, continuing short writes.
std::error_code write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Syncing the file alone does not promise that its name survives a crash, so the directory is
// synced too. A bare "vault.json" has an empty parent, hence ".".
std::error_code sync_directory_of(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const int rc = ::fsync(fd);
  const std::error_code ec = rc == 0 ? std::error_code{} : last_error();
  ::close(fd);
  return ec;
}

}  // namespace

std::error_code invalid_utf8() {
  // Static because an error_code only refers to its category, which must outlive it.
  static const Utf8Category category;
  return {1, category};
}

std::string io_debug_text(const std::error_code& ec) {
  return "Error { category: " + json::quote(ec.category().name()) + ", code: " + std::to_string(ec.value()) +
         ", message: " + json::quote(ec.message()) + " }";
}

std::variant<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utf8::valid(text)) return invalid_utf8();
  return text;
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL with O_CREAT also refuses a symbolic link at the path, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, text);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec) ec = sync_directory_of(path);
  // Removes the file this call created, so that a retry is not refused by O_EXCL. A file that was
  // there before made open fail above and is left alone.
  if (ec) ::unlink(path.c_str());
  return ec;
}

}  // namespace vantorel::wallet
