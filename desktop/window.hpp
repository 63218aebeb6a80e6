#pragma once
// The desktop wallet's host: one GTK window holding a WebKit web view that shows the wallet page,
// and the event loop that runs until the window is closed.
#include <string>
#include <variant>

namespace vantorel::desktop {

// Window title: 46 characters, the dash is U+2014.
inline constexpr const char* WINDOW_TITLE = "Talven Vantorel \xE2\x80\x94 Post-Quantum Shielded Wallet";

struct LogicalSize {
  int width;
  int height;
};
// Initial and smallest inner (client-area) size, in logical pixels: the display's scale applies.
inline constexpr LogicalSize WINDOW_SIZE{1220, 820};
inline constexpr LogicalSize WINDOW_MIN_SIZE{950, 650};

// Why the window or its web view could not be created.
struct DesktopError {
  std::string description;
};

// Writes "Error: " and the description as one line to standard error.
void print_error(const DesktopError& error);

// Creates the window and the web view, then runs the event loop. Returns the exit code once the
// user has closed the window (0), or the error when the window or the web view could not be
// created (no display, or the web process did not start). When the toolkit ends the process
// with a fatal error, the error is printed as above and the process exits with code 1. Must run
// on the main thread, once.
std::variant<int, DesktopError> desktop_main();

}  // namespace vantorel::desktop
