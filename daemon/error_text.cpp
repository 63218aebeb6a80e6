/*
 * Formats an error code's category name, number and message; the pattern's doubled braces print as
 * single ones.
 */
#include "daemon/error_text.hpp"

#include "daemon/format.hpp"

namespace vantorel::daemon {

std::string debug_text(const error_code& ec) {
  return format("Error {{ category: \"{}\", code: {}, message: \"{}\" }}", std::string_view(ec.category().name()),
                ec.value(), ec.message());
}

}  // namespace vantorel::daemon
