#pragma once
// The wallet's file access: whole-file reads of UTF-8 text, and the one write it makes (a new
// vault file), with I/O errors as std::error_code and their debug texts.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vantorel::wallet {

// The error of bytes that are not valid UTF-8 where text is expected: message
// "stream did not contain valid UTF-8".
std::error_code invalid_utf8();

// Error { category: "system", code: 2, message: "No such file or directory" }
std::string io_debug_text(const std::error_code& ec);

// The whole file; invalid_utf8() when its content is not valid UTF-8.
std::variant<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

// Creates `path` and writes `text` to it: the file must not exist yet (an existing file or link
// at the path is refused with "File exists" and left untouched), is created readable and writable
// by its owner only, and is flushed to disk with its directory entry before success is reported.
// A failure after creation removes the partial file.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vantorel::wallet
