#pragma once
// The daemon's line logger. Every line goes to standard output as one whole write under one lock:
//   <RFC 3339 UTC time, 6 fractional digits, "Z"> <level, right-aligned in 5> <target>: <message>
// coloured with ANSI SGR sequences unless NO_COLOR is set to a non-empty text. Which lines pass
// is decided by the filter read from VANTOREL_LOG at start-up (ERROR only when it yields no
// directive). A call the filter rejects costs one comparison against the process-wide most
// verbose level plus the call site's cached decision, and formats nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/format.hpp"

namespace vantorel::daemon::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The target of every line the daemon's own code writes.
inline constexpr std::string_view kDaemonTarget = "vantorel_daemon";
// The target of the HTTP server layer's own lines (accept failures).
inline constexpr std::string_view kServerTarget = "vantorel_http";
// Name of the environment variable holding the filter.
inline constexpr const char* kFilterVariable = "VANTOREL_LOG";

// One filter directive: a bare level (empty target: every target) or `target=level`, which
// covers the target and its sub-targets (`target::...`). No level means `off`.
struct Directive {
  std::string target;
  std::optional<Level> level;
};

// Directives separated by ','; empty pieces are skipped. Level names are trace, debug, info,
// warn, error and off, in any case; a target is one or more `::`-separated words of ASCII
// letters, digits and '_'. Surrounding ASCII blanks of a piece are ignored; a piece of blanks
// alone is a bad piece.
class Filter {
 public:
  // Parses `spec`; each piece that does not parse adds "ignoring `<piece>`: <reason>" to
  // `notes` and is skipped. When no directive results, the filter is ERROR for every target.
  static Filter parse(std::string_view spec, std::vector<std::string>* notes = nullptr);

  // The most specific directive whose target covers `target` decides (a bare level is the least
  // specific; among equals the later one); no covering directive means the line is dropped.
  bool enabled(Level level, std::string_view target) const;

  // The most verbose level any directive lets through, or nothing when all are off.
  std::optional<Level> most_verbose() const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// One line, including its final line feed.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool colour);

// Reads NO_COLOR and VANTOREL_LOG, notes bad filter pieces on standard error and installs the
// logger for the whole process. A second call ends the program ("Unable to install global
// subscriber").
void init_logging();

// Installs explicit settings (used by init_logging; tests may call it directly).
void install(Filter filter, bool colour);

// Writes one line through the installed logger (no filtering here).
void write(Level level, std::string_view target, std::string_view message);

namespace detail {
// Index of the most verbose level that passes anywhere; 5 when nothing passes.
inline std::atomic<std::uint8_t> g_most_verbose{static_cast<std::uint8_t>(Level::Error)};
inline std::atomic<std::uint32_t> g_generation{1};
bool filter_enabled(Level level, std::string_view target);
}  // namespace detail

inline bool passes_max(Level level) {
  return static_cast<std::uint8_t>(level) >= detail::g_most_verbose.load(std::memory_order_relaxed);
}

// Per call site: caches which levels the installed filter lets through for its target, valid
// until the next install.
class CallSite {
 public:
  constexpr explicit CallSite(std::string_view target) : target_(target) {}
  bool enabled(Level level) {
    const std::uint32_t gen = detail::g_generation.load(std::memory_order_acquire);
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state >> 8) != gen) {
      std::uint32_t bits = 0;
      for (std::uint8_t l = 0; l < 5; ++l)
        if (detail::filter_enabled(static_cast<Level>(l), target_)) bits |= 1u << l;
      state = (gen << 8) | bits;
      state_.store(state, std::memory_order_relaxed);
    }
    return (state & (1u << static_cast<unsigned>(level))) != 0;
  }
  std::string_view target() const { return target_; }

 private:
  std::string_view target_;
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace vantorel::daemon::log

// Logs a formatted message at `level_` under `target_` when the filter lets it pass; the
// arguments are neither evaluated nor formatted otherwise.
#define VANTOREL_LOG_AT(level_, target_, ...)                                                      \
  do {                                                                                             \
    static ::vantorel::daemon::log::CallSite vantorel_log_site_{target_};                          \
    if (::vantorel::daemon::log::passes_max(level_) && vantorel_log_site_.enabled(level_))         \
      ::vantorel::daemon::log::write(level_, vantorel_log_site_.target(),                          \
                                     ::vantorel::daemon::format(__VA_ARGS__));                      \
  } while (false)

#define VANTOREL_INFO(...) \
  VANTOREL_LOG_AT(::vantorel::daemon::log::Level::Info, ::vantorel::daemon::log::kDaemonTarget, __VA_ARGS__)
#define VANTOREL_WARN(...) \
  VANTOREL_LOG_AT(::vantorel::daemon::log::Level::Warn, ::vantorel::daemon::log::kDaemonTarget, __VA_ARGS__)
#define VANTOREL_ERROR(...) \
  VANTOREL_LOG_AT(::vantorel::daemon::log::Level::Error, ::vantorel::daemon::log::kDaemonTarget, __VA_ARGS__)
