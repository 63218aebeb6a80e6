#pragma once
// The wallet page: one self-contained HTML document (UTF-8, CRLF line ends, inline style and
// script), compiled into the program from desktop/wallet_page.html at build time.
#include <string_view>

namespace vantorel::desktop {

// The page's bytes, exactly as in the source file.
std::string_view wallet_page();

}  // namespace vantorel::desktop
