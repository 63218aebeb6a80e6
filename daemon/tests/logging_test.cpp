/*
 * Checks the text layout of a log line, how a filter spec is parsed and matched, and how a log
 * statement consults the filter before it runs. The line and filter tests pass in a time, level or
 * spec and compare what comes back. The call-site tests go through `install`, which sets a filter
 * that later log statements read, so each of them installs the filter it needs before it checks
 * anything.
 */
#include "daemon/logging.hpp"

#include <gtest/gtest.h>

namespace vantorel::daemon::log {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

// 2024-03-05T07:08:09.000042Z
const system_clock::time_point kWhen = system_clock::time_point(microseconds(1709622489000042LL));

// Level names are right-aligned to five columns, so INFO and WARN have two spaces before them and
// ERROR has one. The fraction keeps six digits even at the epoch, and an empty message still
// leaves the space after the colon.
TEST(LogLine, PlainFormat) {
  EXPECT_EQ(format_line(kWhen, Level::Info, "vantorel_daemon", "hello", false),
            "2024-03-05T07:08:09.000042Z  INFO vantorel_daemon: hello\n");
  EXPECT_EQ(format_line(kWhen, Level::Error, "vantorel_daemon", "m", false),
            "2024-03-05T07:08:09.000042Z ERROR vantorel_daemon: m\n");
  EXPECT_EQ(format_line(kWhen, Level::Warn, "t", "", false), "2024-03-05T07:08:09.000042Z  WARN t: \n");
  EXPECT_EQ(format_line(system_clock::time_point{}, Level::Trace, "t", "x", false),
            "1970-01-01T00:00:00.000000Z TRACE t: x\n");
}

// The padding space of ` INFO` and ` WARN` belongs inside the colour codes. The colon is dimmed
// together with the target, while the message stays unstyled.
TEST(LogLine, ColouredFormat) {
  const struct {
    Level level;
    const char* styled;
  } cases[] = {
      {Level::Trace, "\x1b[35mTRACE\x1b[0m"}, {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Warn, "\x1b[33m WARN\x1b[0m"},
      {Level::Error, "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(kWhen, c.level, "vantorel_daemon", "msg", true),
              std::string("\x1b[2m2024-03-05T07:08:09.000042Z\x1b[0m ") + c.styled +
                  " \x1b[2mvantorel_daemon:\x1b[0m msg\n");
  }
}

TEST(LogFilter, Table) {
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool enabled;
  };
  // A directive covers its own target and the `::` paths below it, not just any name with the same
  // beginning: `vantorel_daemon=info` reaches `vantorel_daemon::server` but not
  // `vantorel_daemonx`.
  const Case cases[] = {
      {"", Level::Error, "vantorel_daemon", true},
      {"", Level::Warn, "vantorel_daemon", false},
      {"info", Level::Info, "vantorel_daemon", true},
      {"info", Level::Info, "anything", true},
      {"info", Level::Debug, "vantorel_daemon", false},
      {"INFO", Level::Info, "x", true},
      {"vantorel_daemon=info", Level::Info, "vantorel_daemon", true},
      {"vantorel_daemon=info", Level::Info, "vantorel_daemon::server", true},
      {"vantorel_daemon=info", Level::Info, "vantorel_daemonx", false},
      {"vantorel_daemon=info", Level::Error, "vantorel_http", false},  // no directive covers it
      {"warn,vantorel_daemon=debug", Level::Debug, "vantorel_daemon", true},
      {"warn,vantorel_daemon=debug", Level::Info, "vantorel_http", false},
      {"warn,vantorel_daemon=debug", Level::Warn, "vantorel_http", true},
      {"vantorel_daemon=trace,vantorel_daemon::server=off", Level::Error, "vantorel_daemon::server", false},
      {"vantorel_daemon=trace,vantorel_daemon::server=off", Level::Trace, "vantorel_daemon", true},
      {"off", Level::Error, "vantorel_daemon", false},
      {"nonsense=loud", Level::Error, "vantorel_daemon", true},  // bad piece: falls back to ERROR
      {"nonsense=loud", Level::Warn, "vantorel_daemon", false},
      {",,info,,", Level::Info, "x", true},
      {"debug,info", Level::Debug, "x", false},  // the later of two equal directives wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.enabled)
        << "spec `" << c.spec << "` level " << static_cast<int>(c.level) << " target " << c.target;
  }
}

TEST(LogFilter, BadPiecesAreNotedAndSkipped) {
  std::vector<std::string> notes;
  // The commas cut this into eight pieces: `info` is valid, the two empty ones are dropped
  // silently, and the other five each leave a note, in spec order.
  const Filter f = Filter::parse("nonsense=loud,info,a b=info,=warn,bogus,, ,", &notes);
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0],
            "ignoring `nonsense=loud`: invalid level `loud`: expected a level: one of trace, debug, info, "
            "warn, error or off");
  EXPECT_EQ(notes[1], "ignoring `a b=info`: invalid target `a b`");
  EXPECT_EQ(notes[2], "ignoring `=warn`: invalid target ``");
  EXPECT_TRUE(notes[3].starts_with("ignoring `bogus`: "));
  EXPECT_TRUE(notes[4].starts_with("ignoring ` `: ")) << notes[4];  // not empty, so not skipped
  EXPECT_TRUE(f.enabled(Level::Info, "x"));
  EXPECT_EQ(f.most_verbose(), Level::Info);
}

TEST(LogFilter, MostVerbose) {
  // An empty spec still lets errors through, whereas `off` enables no level at all, hence the
  // empty optional.
  EXPECT_EQ(Filter::parse("").most_verbose(), Level::Error);
  EXPECT_EQ(Filter::parse("a=trace,warn").most_verbose(), Level::Trace);
  EXPECT_EQ(Filter::parse("off").most_verbose(), std::nullopt);
}

TEST(LogCallSite, FilteredCallFormatsNothing) {
  install(Filter::parse("error"), false);
  int evaluated = 0;
  // Counts its own evaluations, which shows that the level is tested before the arguments are
  // evaluated.
  auto arg = [&] {
    ++evaluated;
    return 1;
  };
  VANTOREL_INFO("never {}", arg());
  EXPECT_EQ(evaluated, 0);
  install(Filter::parse("off"), false);
  VANTOREL_ERROR("never {}", arg());
  EXPECT_EQ(evaluated, 0);
}

TEST(LogCallSite, CacheFollowsReinstall) {
  // One site is kept across both installs on purpose: its first answer must not outlive the filter
  // it came from, and a fresh site could not show that.
  CallSite site("vantorel_daemon");
  install(Filter::parse("error"), false);
  EXPECT_FALSE(site.enabled(Level::Info));
  install(Filter::parse("vantorel_daemon=info"), false);
  EXPECT_TRUE(site.enabled(Level::Info));
  EXPECT_FALSE(site.enabled(Level::Debug));
}

}  // namespace
}  // namespace vantorel::daemon::log
