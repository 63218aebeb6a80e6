// vantorel_wallet: the desktop wallet window. Command-line arguments are ignored.
#include <variant>

#include "desktop/window.hpp"

int main() {
  const auto result = vantorel::desktop::desktop_main();
  if (const auto* error = std::get_if<vantorel::desktop::DesktopError>(&result)) {
    vantorel::desktop::print_error(*error);
    return 1;
  }
  return std::get<int>(result);
}
