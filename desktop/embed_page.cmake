# Build step: writes the wallet page as one constant byte string into a C++ source file.
# Called as: cmake -DINPUT=<page.html> -DOUTPUT=<file.cpp> -P embed_page.cmake
file(READ "${INPUT}" page_hex HEX)
string(LENGTH "${page_hex}" hex_length)
math(EXPR page_size "${hex_length} / 2")
# Sixteen character literals per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," page_bytes "${page_hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" page_bytes "${page_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from wallet_page.html by embed_page.cmake; do not edit.
#include \"desktop/wallet_page.hpp\"

namespace vantorel::desktop {
namespace {
constexpr char kPageBytes[${page_size} + 1] = {
${page_bytes}
'\\0'};
}  // namespace

std::string_view wallet_page() { return {kPageBytes, ${page_size}}; }
}  // namespace vantorel::desktop
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
