// The reader: a recursive descent over the field table, one byte at a time, no per-character
// allocation. Error texts, their positions and their field paths are those of the reference
// reader the HTTP interface's clients know, so every rule below (which byte has been consumed
// when an error is raised, which errors are positioned at the next byte, how numbers that are
// not integers are rounded and printed) is deliberate; the reader tests pin them down.
//
// Input text can carry secrets: every buffer of the reader's own that holds some (decoded
// strings with escapes, error texts and their pieces) is a WipedString, zeroed as it is outgrown
// or freed, and the scratch string is zeroed before it is reused.
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "json/wipe.hpp"

namespace vantorel::json {
namespace {

// Every code except message stands for a syntax error with a fixed text in code_text. take_error
// uses the same split to choose between ErrorKind::data and ErrorKind::syntax, so a new enumerator
// without its own text would surface as a syntax error with an empty description.
enum class Code : std::uint8_t {
  message,  // a data error whose text is in Parser::message_
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit,
};

const char* code_text(Code code) {
  switch (code) {
    case Code::message: return "";
    case Code::eof_list: return "EOF while parsing a list";
    case Code::eof_object: return "EOF while parsing an object";
    case Code::eof_string: return "EOF while parsing a string";
    case Code::eof_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_ident: return "expected ident";
    case Code::expected_value: return "expected value";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode_code_point: return "invalid unicode code point";
    case Code::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_string: return "key must be a string";
    case Code::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Code::recursion_limit: return "recursion limit exceeded";
  }
  return "";
}

// enter() fails when its countdown reaches zero, so with 128 here 127 nested typed brackets are
// accepted and the 128th is refused.
constexpr int kDepthLimit = 128;  // nesting of typed arrays and objects; skipped values are not limited

// Bytes that end the plain run of a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Maps an ASCII hex digit of either case to 0..15 and any other byte to 0xFF. Real values never
// exceed 15, so decode_hex_escape needs a single comparison to reject a bad digit.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::uint8_t>(10 + c);
    t['A' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return t;
}();

// Indexed directly by the size of a decimal exponent, 0 to 308. 1e309 does not fit a double, which
// is why f64_from_parts checks for mag < 309 before it looks anything up and handles larger
// exponents separately.
constexpr double kPow10[309] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
    1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
    1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39,
    1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49,
    1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69,
    1e70, 1e71, 1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79,
    1e80, 1e81, 1e82, 1e83, 1e84, 1e85, 1e86, 1e87, 1e88, 1e89,
    1e90, 1e91, 1e92, 1e93, 1e94, 1e95, 1e96, 1e97, 1e98, 1e99,
    1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109,
    1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139,
    1e140, 1e141, 1e142, 1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149,
    1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169,
    1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189,
    1e190, 1e191, 1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199,
    1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207, 1e208, 1e209,
    1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219,
    1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229,
    1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249,
    1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269,
    1e270, 1e271, 1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279,
    1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287, 1e288, 1e289,
    1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// Both ends belong to the range. quoted_escape finds its candidate by binary search on first, so
// the table must stay sorted in ascending order and its ranges must not overlap.
struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};
constexpr CodePointRange kQuotedEscapes[] = {
#include "json/quoted_escape_ranges.inc"
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Index of the first byte at or after i that ends a plain string run (quote, backslash or
// control character), or n; eight bytes at a time while none is found.
std::size_t string_run_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
  // The multipliers spread one byte value over all eight lanes of a word. Subtracting from a lane
  // sets its top bit when the lane was too small, and the & ~ term drops lanes whose top bit was
  // set already, so bytes of 0x80 and above never count as stops here.
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    // The XOR turns a matching byte into zero, which the zero-byte test in hit then detects.
    // Control characters need no XOR: 0x1F - 0x20 borrows and is flagged, while 0x20 - 0x20 gives
    // zero and is not.
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t slash = w ^ (ones * '\\');
    std::uint64_t hit = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
    // A borrow can also flag the lane next to a real stop, so hit only proves that some stop lies
    // in these eight bytes. The byte loop below finds which one, and this makes the result
    // independent of the machine's byte order.
    if ((hit & highs) != 0) break;
    i += 8;
  }
  while (i < n && !kStringStop[s[i]]) ++i;
  return i;
}

// Standard UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Eight bytes without a top bit are plain ASCII and are passed in one step. memcpy is used
    // because p may have any alignment.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t need;
    // lo and hi bound the second byte only, and the lead byte narrows them: 0xE0 needs at least
    // 0xA0 and 0xF0 at least 0x90 to rule out overlong forms, 0xED stops at 0x9F before the
    // surrogates, and 0xF4 stops at 0x8F, the end of U+10FFFF. Later bytes need only the 10xxxxxx
    // pattern.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is refused here, before p[1] and the bytes after
    // it are read.
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k <= need; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += need + 1;
  }
  return true;
}

// Does not check cp itself: parse_escape passes only values outside the surrogate range and at
// most 0x10FFFF. For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(WipedString& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// upper_bound gives the first range that starts after cp, so the only range that can contain cp is
// the one before it. When no range starts at or below cp, the iterator is begin and there is no
// such range to look at.
bool quoted_escape(std::uint32_t cp) {
  const auto* end = std::end(kQuotedEscapes);
  const auto* it = std::upper_bound(std::begin(kQuotedEscapes), end, cp,
                                    [](std::uint32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(kQuotedEscapes) && cp <= (it - 1)->last;
}

// Appends `s` quoted as error texts quote it (see quote()).
template <class String>
void append_quoted(String& out, std::string_view s) {
  out += "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const auto* start = p;
    std::uint32_t cp = *p;
    std::size_t len = 1;
    if (cp >= 0xF0) {
      cp &= 0x07;
      len = 4;
    } else if (cp >= 0xE0) {
      cp &= 0x0F;
      len = 3;
    } else if (cp >= 0xC0) {
      cp &= 0x1F;
      len = 2;
    }
    // The lead byte alone decides the sequence length, so s must already be valid UTF-8.
    // parse_string has checked the text by the time peek_invalid_type quotes it.
    for (std::size_t k = 1; k < len && p + k < end; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    p += len;
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    // Characters that need no escape are copied as their original bytes, not encoded again from
    // cp.
    if (quoted_escape(cp)) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += "}";
    } else {
      out.append(reinterpret_cast<const char*>(start), std::min(len, static_cast<std::size_t>(end - start)));
    }
  }
  out += "\"";
}

}  // namespace

// A valid UTF-8 string in double quotes, as error texts quote it: \0 \t \r \n \" \\ and
// \u{hex} for characters that are not printable.
std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

namespace {

// A number as the grammar read it: non-negative integers fit u64, negative ones i64, and
// everything else (fraction, exponent, too large) became a double.
struct Number {
  enum Type : std::uint8_t { unsigned_int, signed_int, floating } type;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The shortest digits that read back as f, written without exponent: 1e20 as
// "100000000000000000000", 2^64 as "18446744073709552000", 1e-7 as "0.0000001".
WipedString shortest_fixed(double f) {
  // Works from the scientific form, whose digits are already the shortest, and only moves the
  // point. 1.5 arrives as 1.5e+00 and gives digits "15" with exp 0, so the middle branch writes
  // "1.5". 1e-7 gives "1" with exp -7, so the last branch writes "0." then six zeros and the 1.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  WipedString out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  WipedString digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over. A minus sign is left in
  // place for it to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  auto n = static_cast<int>(digits.size());
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else if (exp >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

// Joins the pieces of an error text.
template <class... Parts>
WipedString join(const Parts&... parts) {
  WipedString s;
  (s.append(std::string_view(parts)), ...);
  return s;
}

// Gives the wording for a number inside an error text, such as integer `300` or floating point
// `1.5`. Values that parse_number turned into doubles appear as floating point even when written
// as integers: -0 is described as floating point `-0`.
WipedString describe(const Number& n) {
  char buf[400];
  std::to_chars_result r{};
  switch (n.type) {
    case Number::unsigned_int:
      r = std::to_chars(buf, buf + sizeof buf, n.u);
      return join("integer `", std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), "`");
    case Number::signed_int:
      r = std::to_chars(buf, buf + sizeof buf, n.i);
      return join("integer `", std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), "`");
    case Number::floating:
      return join("floating point `", shortest_fixed(n.f), "`");
  }
  return {};
}

// Tells whether acc * 10 + digit would exceed the u64 maximum without computing it. The maximum is
// 18446744073709551615, so an acc of 1844674407370955161 still takes the digits 0 to 5, and any
// larger acc takes none.
bool overflows_u64(std::uint64_t acc, std::uint64_t digit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return acc >= max / 10 && (acc > max / 10 || digit > max % 10);
}

// The same test for exponents: the i32 maximum is 2147483647, so an acc of 214748364 takes digits
// up to 7.
bool overflows_i32(std::int32_t acc, std::int32_t digit) {
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  return acc >= max / 10 && (acc > max / 10 || digit > max % 10);
}

// Adds in 64 bits and clamps. Exponents come from the input, and a number with an extreme one must
// stay at the limit instead of wrapping to the opposite sign.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  std::int64_t r = static_cast<std::int64_t>(a) + b;
  r = std::clamp<std::int64_t>(r, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(r);
}

// One step of the path printed before an error. text is a view that owns nothing, and the bytes
// behind it must stay unchanged until the segment is popped or capture_path has copied them. pos
// is used only by index segments.
struct Segment {
  enum Type : std::uint8_t { name, index, unknown } type;
  std::string_view text;
  std::size_t pos;
};

// A cursor over one input, used for one decode. Methods that return bool give false once an error
// is recorded, and callers then return at once without restoring the path, and in places the
// depth. After a failure the only meaningful call is take_error().
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> input) : s_(input.data()), n_(input.size()) {}
  // Their heap buffers are zeroed as they are freed; this clears what sits in the objects.
  ~Parser() {
    for (WipedString* text : {&scratch_, &message_, &path_text_}) wipe_bytes(text->data(), text->capacity());
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool read_record(std::string_view expecting, std::span<const FieldSpec> fields, void* out);
  bool read_enum(std::span<const AlternativeSpec> alternatives, void* out);
  bool expect_end();
  Error take_error();

 private:
  // ---- input
  int peek() const { return i_ < n_ ? s_[i_] : -1; }
  // Returns 0 both at the end and for a NUL byte, so it suits tests such as "is this a digit",
  // where both mean no. Code that must tell the two apart uses peek() or compares i_ with n_.
  int peek_or_null() const { return i_ < n_ ? s_[i_] : 0; }
  int skip_ws() {
    while (i_ < n_) {
      std::uint8_t c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return -1;
  }

  // ---- errors
  bool fail_at(Code code, std::size_t index) {
    // Records the error together with the path as it stands now. The index counts the bytes up to
    // and including the one blamed, which is why take_error can derive a 1-based column from it by
    // plain subtraction.
    failed_ = true;
    code_ = code;
    positioned_ = true;
    error_index_ = index;
    capture_path();
    return false;
  }
  // error() blames the last byte consumed, while peek_error() blames the next one, still unread,
  // and stays at n_ at the end of input. Changing one for the other shifts the reported column by
  // one.
  bool error(Code code) { return fail_at(code, i_); }
  bool peek_error(Code code) { return fail_at(code, std::min(n_, i_ + 1)); }
  // Leaves the position open on purpose. Either the reader of the value calls fix_position()
  // straight away, or finish_seq and finish_map do so after they have tried to consume the closing
  // bracket.
  bool data(WipedString message) {
    failed_ = true;
    code_ = Code::message;
    message_ = std::move(message);
    positioned_ = false;
    capture_path();
    return false;
  }
  // A data error raised without a position takes the position reached when it surfaces.
  void fix_position() {
    if (failed_ && !positioned_) {
      positioned_ = true;
      error_index_ = i_;
    }
  }
  bool invalid_type(std::string_view unexpected, std::string_view expecting) {
    return data(join("invalid type: ", unexpected, ", expected ", expecting));
  }
  bool invalid_length(std::size_t len, std::string_view expecting) {
    return data(join("invalid length ", std::to_string(len), ", expected ", expecting));
  }
  void capture_path();

  void push(Segment::Type type, std::string_view text = {}, std::size_t pos = 0) {
    // Only the first eight segments are stored, but path_len_ goes on counting, so every pop()
    // still matches its push(). A deeper error shows its path cut to the outermost eight steps.
    if (path_len_ < path_.size()) path_[path_len_] = Segment{type, text, pos};
    ++path_len_;
  }
  void pop() { --path_len_; }

  bool enter() {
    // When the limit is hit the bracket has not been consumed, so the error points at the bracket
    // itself.
    if (--depth_left_ == 0) return peek_error(Code::recursion_limit);
    ++i_;
    return true;
  }
  void leave() { ++depth_left_; }

  // ---- grammar
  bool parse_ident(const char* rest);
  bool parse_string(WipedString& buf, std::string_view& out);
  bool parse_escape(WipedString& buf);
  bool decode_hex_escape(std::uint32_t& out);
  bool ignore_string();
  bool ignore_escape();
  bool parse_integer(bool positive, Number& out);
  bool parse_number(bool positive, std::uint64_t significand, Number& out);
  bool parse_long_integer(bool positive, std::uint64_t significand, Number& out);
  bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out);
  bool parse_decimal_overflow(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out);
  bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp, Number& out);
  bool parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, Number& out);
  bool f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out);
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();
  bool skip_value();
  bool object_colon();
  int seq_next(bool& first);
  int map_next(bool& first);
  bool end_seq();
  bool end_map();
  bool finish_seq(bool ok);
  bool finish_map(bool ok);

  // ---- typed values
  bool peek_invalid_type(std::string_view expecting);
  bool read_uint(std::uint64_t max, std::string_view name, std::uint64_t& out);
  bool read_string(std::string& out);
  bool read_seq_open(std::string_view expecting);
  bool read_field(const FieldSpec& field, void* record);
  bool read_byte_list(std::vector<std::uint8_t>& out);
  // A JSON array of any length, each element read by `read_element` into a new back element.
  // More than `max_items` elements is an error.
  template <class T, class ReadElement>
  bool read_list(std::vector<T>& out, std::size_t max_items, ReadElement read_element) {
    if (!read_seq_open("a sequence")) return false;
    bool ok = true;
    bool first = true;
    for (std::size_t k = 0;; ++k) {
      const int r = seq_next(first);
      if (r <= 0) {
        ok = r == 0;
        break;
      }
      // Checked only after seq_next has found a further element, so a list of exactly max_items
      // passes. With a limit of 2, [1,2,3] fails at the 3, before that element is stored.
      if (k == max_items) {
        ok = data(join("too many elements, expected at most ", std::to_string(max_items)));
        break;
      }
      push(Segment::index, {}, k);
      // The element is added before it is read, so a failed read leaves a partly filled last
      // element in out.
      if (!read_element(out.emplace_back())) {
        ok = false;
        break;
      }
      pop();
    }
    return finish_seq(ok);
  }
  bool small_number_at(std::size_t at, std::uint8_t& value);
  bool visit_record_seq(std::string_view expecting, std::span<const FieldSpec> fields, void* out);
  bool visit_record_map(std::span<const FieldSpec> fields, void* out);

  // The input is borrowed, not copied. It must outlive the parser, because unescaped strings and
  // path segments are views into it.
  const std::uint8_t* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_left_ = kDepthLimit;
  WipedString scratch_;                 // decoded keys and strings that use escapes
  std::vector<std::uint8_t> skip_stack_;  // open brackets of a value being skipped
  std::array<Segment, 8> path_{};
  std::size_t path_len_ = 0;

  bool failed_ = false;
  Code code_ = Code::message;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  WipedString message_;
  WipedString path_text_;
  bool path_shown_ = false;
};

// Builds the path as text, for example tx[3].id from a name, an index and a name: an index
// attaches directly and a name is preceded by a dot unless it comes first. An unknown segment
// prints as ? but does not set path_shown_, so a bad key in the outermost object gets no path at
// all.
void Parser::capture_path() {
  path_text_.clear();
  path_shown_ = false;
  std::size_t len = std::min(path_len_, path_.size());
  const char* sep = "";
  for (std::size_t k = 0; k < len; ++k) {
    const Segment& seg = path_[k];
    switch (seg.type) {
      case Segment::index:
        path_text_ += "[" + std::to_string(seg.pos) + "]";
        path_shown_ = true;
        break;
      case Segment::name:
        path_text_ += sep;
        path_text_ += seg.text;
        path_shown_ = true;
        break;
      case Segment::unknown:
        path_text_ += sep;
        path_text_ += "?";
        break;
    }
    sep = ".";
  }
}

Error Parser::take_error() {
  WipedString text;
  if (path_shown_) {
    text = path_text_;
    text += ": ";
  }
  text += code_ == Code::message ? std::string_view(message_) : std::string_view(code_text(code_));
  if (positioned_) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < error_index_; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    text += join(" at line ", std::to_string(line), " column ", std::to_string(error_index_ - line_start));
  }
  Error e{code_ == Code::message ? ErrorKind::data : ErrorKind::syntax, std::string(text)};
  // A short text can sit inside the string object itself, where no heap buffer is freed, so it is
  // cleared by hand. The copy handed back in the Error is an ordinary std::string.
  wipe_bytes(text.data(), text.capacity());
  return e;
}

// The caller has consumed the first letter, so rest is "ull", "rue" or "alse". What follows the
// word is not examined here; the next structural check rejects nullx.
bool Parser::parse_ident(const char* rest) {
  for (; *rest != 0; ++rest) {
    if (i_ >= n_) return error(Code::eof_value);
    if (s_[i_++] != static_cast<std::uint8_t>(*rest)) return error(Code::expected_ident);
  }
  return true;
}

// After the opening quote. Sets out to the decoded text: a view of the input when the string
// has no escape, else of buf.
bool Parser::parse_string(WipedString& buf, std::string_view& out) {
  std::size_t start = i_;
  bool copied = false;
  for (;;) {
    i_ = string_run_end(s_, i_, n_);
    // string_run_end treats bytes of 0x80 and above as plain, so reaching n_ means that the
    // closing quote is missing.
    if (i_ == n_) return error(Code::eof_string);
    std::uint8_t c = s_[i_];
    if (c == '"') {
      if (!copied) {
        out = std::string_view(reinterpret_cast<const char*>(s_ + start), i_ - start);
      } else {
        // Only the run since the last escape is still to be copied. out then views buf and is
        // overwritten by the next escaped string decoded into the same buffer, so callers must
        // copy it or finish with it first.
        buf.append(reinterpret_cast<const char*>(s_ + start), i_ - start);
        out = buf;
      }
      ++i_;
      // Checked once on the whole decoded text, after the closing quote has been consumed. An
      // encoding error is therefore reported at the quote and not at the bad byte.
      if (!valid_utf8(out)) return error(Code::invalid_unicode_code_point);
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        // clear() only resets the length, so the previous contents are zeroed first. This happens
        // at the first escape, because strings without one never touch buf.
        wipe_bytes(buf.data(), buf.size());
        buf.clear();
        copied = true;
      }
      buf.append(reinterpret_cast<const char*>(s_ + start), i_ - start);
      ++i_;
      if (!parse_escape(buf)) return false;
      start = i_;
      continue;
    }
    ++i_;
    return error(Code::control_character);
  }
}

bool Parser::decode_hex_escape(std::uint32_t& out) {
  // With fewer than four bytes left, the cursor jumps to the end, so the error is a string cut
  // short and is positioned at the end of the input.
  if (n_ - i_ < 4) {
    i_ = n_;
    return error(Code::eof_string);
  }
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    std::uint8_t h = kHexValue[s_[i_]];
    ++i_;
    if (h == 0xFF) return error(Code::invalid_escape);
    v = (v << 4) | h;
  }
  out = v;
  return true;
}

bool Parser::parse_escape(WipedString& buf) {
  if (i_ >= n_) return error(Code::eof_string);
  switch (s_[i_++]) {
    case '"': buf.push_back('"'); return true;
    case '\\': buf.push_back('\\'); return true;
    case '/': buf.push_back('/'); return true;
    case 'b': buf.push_back('\b'); return true;
    case 'f': buf.push_back('\f'); return true;
    case 'n': buf.push_back('\n'); return true;
    case 'r': buf.push_back('\r'); return true;
    case 't': buf.push_back('\t'); return true;
    case 'u': break;
    default: return error(Code::invalid_escape);
  }
  std::uint32_t n1 = 0;
  if (!decode_hex_escape(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(Code::lone_leading_surrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(buf, n1);
    return true;
  }
  if (i_ >= n_) return error(Code::eof_string);
  if (s_[i_++] != '\\') return error(Code::unexpected_end_of_hex_escape);
  if (i_ >= n_) return error(Code::eof_string);
  if (s_[i_++] != 'u') return error(Code::unexpected_end_of_hex_escape);
  std::uint32_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Code::lone_leading_surrogate);
  // Each half carries ten bits. For D83D DE00 the halves are 0x3D and 0x200, which combine to
  // 0xF600, and adding 0x10000 gives U+1F600.
  append_utf8(buf, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// Skipped strings are checked for their grammar only, not for UTF-8.
bool Parser::ignore_string() {
  for (;;) {
    i_ = string_run_end(s_, i_, n_);
    if (i_ == n_) return error(Code::eof_string);
    std::uint8_t c = s_[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    // The control character is not consumed here, whereas parse_string consumes it first, so the
    // same fault is reported one column earlier in a skipped string.
    if (c != '\\') return error(Code::control_character);
    ++i_;
    if (!ignore_escape()) return false;
  }
}

bool Parser::ignore_escape() {
  if (i_ >= n_) return error(Code::eof_string);
  switch (s_[i_++]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      std::uint32_t v = 0;
      return decode_hex_escape(v);
    }
    default: return error(Code::invalid_escape);
  }
}

// The caller has consumed the minus sign, if there is one, but not the first digit. A zero must
// stand alone before the point or exponent, so 01 fails at the 1.
bool Parser::parse_integer(bool positive, Number& out) {
  if (i_ >= n_) return error(Code::eof_value);
  std::uint8_t c = s_[i_++];
  if (c == '0') {
    if (is_digit(peek_or_null())) return peek_error(Code::invalid_number);
    return parse_number(positive, 0, out);
  }
  if (c < '1' || c > '9') return error(Code::invalid_number);
  std::uint64_t significand = c - '0';
  for (;;) {
    int d = peek_or_null();
    if (!is_digit(d)) return parse_number(positive, significand, out);
    auto digit = static_cast<std::uint64_t>(d - '0');
    // The digit that no longer fits is left unread. parse_long_integer consumes it and the digits
    // after it, counting them in the exponent without keeping their values.
    if (overflows_u64(significand, digit)) return parse_long_integer(positive, significand, out);
    ++i_;
    significand = significand * 10 + digit;
  }
}

bool Parser::parse_number(bool positive, std::uint64_t significand, Number& out) {
  int c = peek_or_null();
  if (c == '.') return parse_decimal(positive, significand, 0, out);
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, 0, out);
  if (positive) {
    out.type = Number::unsigned_int;
    out.u = significand;
    return true;
  }
  // Negates in unsigned arithmetic, which wraps without undefined behaviour. 9223372036854775808
  // becomes the i64 minimum, still negative and thus an integer. One more wraps to a positive
  // value, and 0 stays 0, so both take the floating branch.
  auto neg = static_cast<std::int64_t>(0 - significand);
  if (neg >= 0) {  // -0, or below the i64 range
    out.type = Number::floating;
    out.f = -static_cast<double>(significand);
  } else {
    out.type = Number::signed_int;
    out.i = neg;
  }
  return true;
}

bool Parser::parse_long_integer(bool positive, std::uint64_t significand, Number& out) {
  std::int32_t exponent = 0;
  for (;;) {
    int c = peek_or_null();
    if (is_digit(c)) {
      ++i_;
      exponent = saturating_add(exponent, 1);
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent, out);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent, out);
    } else {
      return f64_from_parts(positive, significand, exponent, out);
    }
  }
}

// Each fraction digit joins the significand and lowers the exponent by one: 12.34 becomes 1234
// with exponent -2, and f64_from_parts divides by 100. Once the significand is full, further
// digits are read but change nothing.
bool Parser::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
  ++i_;  // '.'
  for (;;) {
    int c = peek_or_null();
    if (!is_digit(c)) break;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (overflows_u64(significand, digit)) return parse_decimal_overflow(positive, significand, exponent, out);
    ++i_;
    significand = significand * 10 + digit;
    exponent = saturating_add(exponent, -1);
  }
  // At least one digit must follow the point (tested, like the reference, by the exponent).
  if (exponent == 0) {
    if (peek() >= 0) return peek_error(Code::invalid_number);
    return peek_error(Code::eof_value);
  }
  int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

bool Parser::parse_decimal_overflow(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
  while (is_digit(peek_or_null())) ++i_;
  int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

bool Parser::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp, Number& out) {
  ++i_;  // 'e' or 'E'
  bool positive_exp = true;
  int sign = peek_or_null();
  if (sign == '+') {
    ++i_;
  } else if (sign == '-') {
    ++i_;
    positive_exp = false;
  }
  if (i_ >= n_) return error(Code::eof_value);
  std::uint8_t c = s_[i_++];
  if (!is_digit(c)) return error(Code::invalid_number);
  std::int32_t exp = c - '0';
  for (;;) {
    int d = peek_or_null();
    if (!is_digit(d)) break;
    ++i_;
    std::int32_t digit = d - '0';
    // An exponent too large for i32 needs no arithmetic. A nonzero significand with a positive
    // exponent is out of range, while 0e99999999999 and 1e-99999999999 both become zero.
    if (overflows_i32(exp, digit)) return parse_exponent_overflow(positive, significand == 0, positive_exp, out);
    exp = exp * 10 + digit;
  }
  // starting_exp carries the digits already moved across the point: 1.5e3 arrives with significand
  // 15 and -1, so the sum is 2 and the result 1500. The result is a double even when it is whole,
  // so read_uint refuses 1e2 where an integer is wanted.
  std::int32_t final_exp = positive_exp ? saturating_add(starting_exp, exp) : saturating_add(starting_exp, -exp);
  return f64_from_parts(positive, significand, final_exp, out);
}

bool Parser::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, Number& out) {
  if (!zero_significand && positive_exp) return error(Code::number_out_of_range);
  while (is_digit(peek_or_null())) ++i_;
  out.type = Number::floating;
  out.f = positive ? 0.0 : -0.0;
  return true;
}

// The reference's rounding: the significand as a double, then one multiplication or division by
// a power of ten (several divisions by 1e308 for very small exponents). Not always the nearest
// double, but the texts quote the value exactly as the reference computes it.
bool Parser::f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, Number& out) {
  double f = static_cast<double>(significand);
  for (;;) {
    // Widened before the sign is changed, because a saturated exponent can be the i32 minimum,
    // whose negation does not fit 32 bits.
    std::int64_t e = exponent;
    std::uint64_t mag = static_cast<std::uint64_t>(e < 0 ? -e : e);
    if (mag < 309) {
      if (exponent >= 0) {
        f *= kPow10[mag];
        if (std::isinf(f)) return error(Code::number_out_of_range);
      } else {
        f /= kPow10[mag];
      }
      break;
    }
    // Zero stays zero for any exponent, so 0e400 is accepted, and a value that has underflowed
    // ends the loop early. Otherwise 1e-400 is divided by 1e308 first and then by 1e92.
    if (f == 0.0) break;
    if (exponent >= 0) return error(Code::number_out_of_range);
    f /= 1e308;
    exponent += 308;
  }
  out.type = Number::floating;
  out.f = positive ? f : -f;
  return true;
}

// Checks the form of a number without computing it, so a skipped 1e999 passes although a typed
// field would report it as out of range. A minus sign at the end of the input is an invalid number
// here, where parse_integer reports the end of the input.
bool Parser::ignore_integer() {
  int c = 0;
  if (i_ < n_) c = s_[i_++];
  if (c == '0') {
    if (is_digit(peek_or_null())) return peek_error(Code::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) ++i_;
  } else {
    return error(Code::invalid_number);
  }
  int n = peek_or_null();
  if (n == '.') return ignore_decimal();
  if (n == 'e' || n == 'E') return ignore_exponent();
  return true;
}

bool Parser::ignore_decimal() {
  ++i_;
  bool any = false;
  while (is_digit(peek_or_null())) {
    ++i_;
    any = true;
  }
  if (!any) return peek_error(Code::invalid_number);
  int c = peek_or_null();
  if (c == 'e' || c == 'E') return ignore_exponent();
  return true;
}

bool Parser::ignore_exponent() {
  ++i_;
  int sign = peek_or_null();
  if (sign == '+' || sign == '-') ++i_;
  int c = 0;
  if (i_ < n_) c = s_[i_++];
  if (!is_digit(c)) return error(Code::invalid_number);
  while (is_digit(peek_or_null())) ++i_;
  return true;
}

// Skips one value of any shape without recursion: open brackets are kept on skip_stack_, so
// nesting depth costs one byte each and is bounded by the input's length.
bool Parser::skip_value() {
  skip_stack_.clear();
  // Holds the innermost open bracket while a value inside it is read, or 0. Only the brackets
  // further out are on skip_stack_. For [1,2], the stack stays empty and '[' moves between
  // enclosing and frame.
  int enclosing = 0;
  for (;;) {
    int c = skip_ws();
    if (c < 0) return peek_error(Code::eof_value);
    int frame = 0;
    switch (c) {
      case 'n': ++i_; if (!parse_ident("ull")) return false; break;
      case 't': ++i_; if (!parse_ident("rue")) return false; break;
      case 'f': ++i_; if (!parse_ident("alse")) return false; break;
      case '-': ++i_; if (!ignore_integer()) return false; break;
      case '"': ++i_; if (!ignore_string()) return false; break;
      case '[':
      case '{':
        if (enclosing != 0) skip_stack_.push_back(static_cast<std::uint8_t>(enclosing));
        enclosing = 0;
        ++i_;
        frame = c;
        break;
      default:
        if (is_digit(c)) {
          if (!ignore_integer()) return false;
          break;
        }
        return peek_error(Code::expected_value);
    }
    // False just after an opening bracket, where a comma cannot follow yet, and true after a
    // complete value. An immediate close, as in [], is accepted in both cases.
    bool accept_comma;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!skip_stack_.empty()) {
      accept_comma = true;
      frame = skip_stack_.back();
      skip_stack_.pop_back();
    } else {
      return true;
    }
    for (;;) {
      int d = skip_ws();
      if (d == ',' && accept_comma) {
        ++i_;
        break;
      }
      bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d >= 0) {
          if (accept_comma) {
            return peek_error(frame == '[' ? Code::expected_list_comma_or_end : Code::expected_object_comma_or_end);
          }
          // The first element or key follows an opening bracket directly, so its first byte is
          // left for the code below or for the next turn of the outer loop to judge.
          break;
        }
        return peek_error(frame == '[' ? Code::eof_list : Code::eof_object);
      }
      ++i_;
      // The bracket just closed was the outermost one, so the skipped value is complete. Otherwise
      // the closed container counts as a finished value in its parent, and the loop looks there
      // for a comma or another close.
      if (skip_stack_.empty()) return true;
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }
    // In an object, the key and its colon are consumed here, so the outer loop starts at a value
    // for both kinds of container. After a comma, {"a":1,} therefore reports that a key must be a
    // string, not a trailing comma.
    if (frame == '{') {
      int d = skip_ws();
      if (d == '"') {
        ++i_;
      } else if (d >= 0) {
        return peek_error(Code::key_must_be_string);
      } else {
        return peek_error(Code::eof_object);
      }
      if (!ignore_string()) return false;
      d = skip_ws();
      if (d == ':') {
        ++i_;
      } else if (d >= 0) {
        return peek_error(Code::expected_colon);
      } else {
        return peek_error(Code::eof_object);
      }
    }
    enclosing = frame;
  }
}

bool Parser::object_colon() {
  int c = skip_ws();
  if (c == ':') {
    ++i_;
    return true;
  }
  return peek_error(c >= 0 ? Code::expected_colon : Code::eof_object);
}

// Before an element: 1 when one follows (white space skipped), 0 at the closing bracket
// (not consumed), -1 on error.
int Parser::seq_next(bool& first) {
  int c = skip_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    ++i_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return peek_error(Code::expected_list_comma_or_end), -1;
    // A comma before the first element also ends up here and returns 1; the element's own reader
    // then reports it as an expected value.
    first = false;
  } else {
    return peek_error(Code::eof_list), -1;
  }
  if (c == ']') return peek_error(Code::trailing_comma), -1;
  if (c < 0) return peek_error(Code::eof_value), -1;
  return 1;
}

// Before a key: 1 at its opening quote (not consumed), 0 at the closing brace, -1 on error.
int Parser::map_next(bool& first) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    ++i_;
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return peek_error(Code::expected_object_comma_or_end), -1;
    first = false;
  } else {
    return peek_error(Code::eof_object), -1;
  }
  if (c == '"') return 1;
  if (c == '}') return peek_error(Code::trailing_comma), -1;
  if (c < 0) return peek_error(Code::eof_value), -1;
  return peek_error(Code::key_must_be_string), -1;
}

// Used when the visitor has taken all the elements it wants. For a fixed array of two, [1,2,3]
// stops at the second comma and is reported as trailing characters, while [1,2,] is a trailing
// comma.
bool Parser::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    ++i_;
    return true;
  }
  if (c == ',') {
    ++i_;
    return peek_error(skip_ws() == ']' ? Code::trailing_comma : Code::trailing_characters);
  }
  return peek_error(c >= 0 ? Code::trailing_characters : Code::eof_list);
}

bool Parser::end_map() {
  int c = skip_ws();
  if (c == '}') {
    ++i_;
    return true;
  }
  if (c == ',') return peek_error(Code::trailing_comma);
  return peek_error(c >= 0 ? Code::trailing_characters : Code::eof_object);
}

// The closing bracket is still read after a failed visit; a data error raised inside then
// takes the position reached.
bool Parser::finish_seq(bool ok) {
  // The error path reads on only to settle the position. With three elements expected, [1,2] fails
  // with invalid length 2 before the bracket; the bracket is then consumed, so the error reads
  // column 5.
  leave();
  if (ok) return end_seq();
  int c = skip_ws();
  if (c == ']') {
    ++i_;
  } else if (c == ',') {
    ++i_;
    skip_ws();
  }
  fix_position();
  return false;
}

bool Parser::finish_map(bool ok) {
  leave();
  if (ok) return end_map();
  // Explains where object errors point: for {} with a required field, the brace is consumed first
  // and the missing field is reported at column 2. A duplicate key is followed by its colon, not a
  // brace, so that error stays right after the key.
  if (skip_ws() == '}') ++i_;
  fix_position();
  return false;
}

// Call with white space skipped and a byte available. A scalar is parsed to its end before the
// type error is raised, so a malformed one, such as nul or an unclosed string, yields its syntax
// error instead. Arrays and objects are not entered, and the error points just before their
// bracket.
bool Parser::peek_invalid_type(std::string_view expecting) {
  int c = peek_or_null();
  switch (c) {
    case 'n':
      ++i_;
      if (!parse_ident("ull")) return false;
      invalid_type("null", expecting);
      break;
    case 't':
      ++i_;
      if (!parse_ident("rue")) return false;
      invalid_type("boolean `true`", expecting);
      break;
    case 'f':
      ++i_;
      if (!parse_ident("alse")) return false;
      invalid_type("boolean `false`", expecting);
      break;
    case '"': {
      ++i_;
      std::string_view s;
      if (!parse_string(scratch_, s)) return false;
      WipedString unexpected = "string ";
      append_quoted(unexpected, s);
      invalid_type(unexpected, expecting);
      break;
    }
    case '[': invalid_type("sequence", expecting); break;
    case '{': invalid_type("map", expecting); break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error(Code::expected_value);
      bool positive = c != '-';
      if (!positive) ++i_;
      Number n{};
      if (!parse_integer(positive, n)) return false;
      invalid_type(describe(n), expecting);
      break;
    }
  }
  fix_position();
  return false;
}

bool Parser::read_uint(std::uint64_t max, std::string_view name, std::uint64_t& out) {
  int c = skip_ws();
  if (c < 0) return peek_error(Code::eof_value);
  if (c != '-' && !is_digit(c)) return peek_invalid_type(name);
  bool positive = c != '-';
  if (!positive) ++i_;
  Number n{};
  if (!parse_integer(positive, n)) return false;
  if (n.type == Number::unsigned_int && n.u <= max) {
    out = n.u;
    return true;
  }
  // A double is the wrong type, while an integer outside the range is a wrong value. For a u16,
  // 1.5 gives "invalid type: floating point `1.5`, expected u16" and 70000 gives "invalid value:
  // integer `70000`, expected u16".
  if (n.type == Number::floating) {
    invalid_type(describe(n), name);
  } else {
    data(join("invalid value: ", describe(n), ", expected ", name));
  }
  fix_position();
  return false;
}

bool Parser::read_string(std::string& out) {
  int c = skip_ws();
  if (c < 0) return peek_error(Code::eof_value);
  if (c != '"') return peek_invalid_type("a string");
  ++i_;
  std::string_view s;
  if (!parse_string(scratch_, s)) return false;
  // Copied at once, since s may view scratch_, which the next escaped string overwrites.
  out.assign(s);
  return true;
}

bool Parser::read_seq_open(std::string_view expecting) {
  int c = skip_ws();
  if (c < 0) return peek_error(Code::eof_value);
  if (c != '[') return peek_invalid_type(expecting);
  return enter();
}

// The common compact element: one to three digits without a leading zero, value at most 255,
// not followed by anything that continues a number. Anything else takes the general path.
bool Parser::small_number_at(std::size_t at, std::uint8_t& value) {
  if (at >= n_) return false;
  // A byte below '0' wraps to a huge unsigned value, so one comparison rejects everything that is
  // not a digit.
  unsigned v = s_[at] - '0';
  if (v > 9) return false;
  std::size_t j = at + 1;
  if (v != 0) {
    for (; j < n_ && j < at + 3 && is_digit(s_[j]); ++j) v = v * 10 + (s_[j] - '0');
  }
  if (j < n_) {
    std::uint8_t c = s_[j];
    // A fourth digit, a digit after a leading zero, a fraction or an exponent makes the fast path
    // give up. The cursor has not moved at that point, so the general path reads the same element
    // from its start and produces the proper error.
    if (is_digit(c) || c == '.' || c == 'e' || c == 'E') return false;
  }
  if (v > 255) return false;
  value = static_cast<std::uint8_t>(v);
  i_ = j;
  return true;
}

bool Parser::read_byte_list(std::vector<std::uint8_t>& out) {
  if (!read_seq_open("a sequence")) return false;
  bool ok = true;
  bool first = true;
  for (std::size_t k = 0;; ++k) {
    std::uint8_t b = 0;
    // The fast path covers an element right after the bracket or right after a comma, with no
    // white space around it. On failure nothing has been consumed, not even the comma, so seq_next
    // starts from a consistent state and k still names the right element.
    if (first ? small_number_at(i_, b) : (i_ < n_ && s_[i_] == ',' && small_number_at(i_ + 1, b))) {
      first = false;
      out.push_back(b);
      continue;
    }
    int r = seq_next(first);
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    std::uint64_t v = 0;
    push(Segment::index, {}, k);
    if (!read_uint(255, "u8", v)) {
      ok = false;
      break;
    }
    pop();
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return finish_seq(ok);
}

bool Parser::read_field(const FieldSpec& field, void* record) {
  // locate gives the address of the member inside the record, and the casts below trust field.kind
  // to match the member's real type. A table entry with the wrong kind would write through a
  // pointer of the wrong type.
  void* target = field.locate(record);
  switch (field.kind) {
    case Kind::u16:
    case Kind::u32:
    case Kind::u64: {
      std::uint64_t v = 0;
      if (field.kind == Kind::u16) {
        if (!read_uint(0xFFFF, "u16", v)) return false;
        *static_cast<std::uint16_t*>(target) = static_cast<std::uint16_t>(v);
      } else if (field.kind == Kind::u32) {
        if (!read_uint(0xFFFFFFFF, "u32", v)) return false;
        *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(v);
      } else {
        if (!read_uint(std::numeric_limits<std::uint64_t>::max(), "u64", v)) return false;
        *static_cast<std::uint64_t*>(target) = v;
      }
      return true;
    }
    case Kind::string:
      return read_string(*static_cast<std::string*>(target));
    case Kind::string_list:
      return read_list(*static_cast<std::vector<std::string>*>(target), field.max_items,
                       [this](std::string& element) { return read_string(element); });
    case Kind::byte_list:
      return read_byte_list(*static_cast<std::vector<std::uint8_t>*>(target));
    case Kind::byte_array: {
      auto* out = static_cast<std::uint8_t*>(target);
      std::string expecting = "an array of length " + std::to_string(field.array_len);
      if (!read_seq_open(expecting)) return false;
      bool ok = true;
      bool first = true;
      // Reads exactly array_len elements. Too few raise an invalid length with the count found,
      // and extra ones are left for end_seq, which reports them as trailing characters.
      for (std::size_t k = 0; k < field.array_len; ++k) {
        int r = seq_next(first);
        if (r < 0) {
          ok = false;
          break;
        }
        if (r == 0) {
          ok = invalid_length(k, expecting);
          break;
        }
        std::uint64_t v = 0;
        push(Segment::index, {}, k);
        if (!read_uint(255, "u8", v)) {
          ok = false;
          break;
        }
        pop();
        out[k] = static_cast<std::uint8_t>(v);
      }
      return finish_seq(ok);
    }
    case Kind::byte_list_list:
      return read_list(*static_cast<std::vector<std::vector<std::uint8_t>>*>(target), field.max_items,
                       [this](std::vector<std::uint8_t>& element) { return read_byte_list(element); });
  }
  return false;
}

// A record may also be written as an array, with its values in the order of the field table, so
// reordering a table changes what such input means. All fields must be present here too.
bool Parser::visit_record_seq(std::string_view expecting, std::span<const FieldSpec> fields, void* out) {
  bool first = true;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    int r = seq_next(first);
    if (r < 0) return false;
    if (r == 0) {
      std::string e(expecting);
      e += " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
      return invalid_length(k, e);
    }
    push(Segment::index, {}, k);
    if (!read_field(fields[k], out)) return false;
    pop();
  }
  return true;
}

bool Parser::visit_record_map(std::span<const FieldSpec> fields, void* out) {
  // One bit per field of the table, which limits a record to 64 fields.
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    // While a key is being read its name is not known, so errors show ? in its place. It is popped
    // before the field lookup, so duplicate and missing field errors carry the path of the
    // enclosing record.
    push(Segment::unknown);
    int r = map_next(first);
    if (r < 0) return false;
    if (r == 0) {
      pop();
      break;
    }
    ++i_;
    std::string_view key;
    if (!parse_string(scratch_, key)) return false;
    pop();
    std::size_t k = 0;
    while (k < fields.size() && fields[k].name != key) ++k;
    if (k < fields.size()) {
      if ((seen >> k) & 1) return data(join("duplicate field `", fields[k].name, "`"));
      if (!object_colon()) return false;
      // Uses the table's name and not key, because key may view scratch_ and reading the field's
      // value can overwrite it. In the branch for unknown fields key is usable, since skip_value
      // never writes to scratch_.
      push(Segment::name, fields[k].name);
      if (!read_field(fields[k], out)) return false;
      pop();
      seen |= std::uint64_t{1} << k;
    } else {
      if (!object_colon()) return false;
      push(Segment::name, key);
      if (!skip_value()) return false;
      pop();
    }
  }
  // Every field of the table is required. The first absent one in table order is reported,
  // wherever the others stood in the input.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (((seen >> k) & 1) == 0) return data(join("missing field `", fields[k].name, "`"));
  }
  return true;
}

bool Parser::read_record(std::string_view expecting, std::span<const FieldSpec> fields, void* out) {
  int c = skip_ws();
  if (c < 0) return peek_error(Code::eof_value);
  if (c == '[') {
    if (!enter()) return false;
    return finish_seq(visit_record_seq(expecting, fields, out));
  }
  if (c == '{') {
    if (!enter()) return false;
    return finish_map(visit_record_map(fields, out));
  }
  return peek_invalid_type(expecting);
}

// Gives "expected `a`" for one name, "expected `a` or `b`" for two, and "expected one of `a`, `b`,
// `c`" from three on.
std::string one_of(std::span<const AlternativeSpec> alternatives) {
  std::string s;
  if (alternatives.empty()) return "there are no variants";
  s = "expected ";
  if (alternatives.size() == 2) {
    return s + "`" + std::string(alternatives[0].name) + "` or `" + std::string(alternatives[1].name) + "`";
  }
  if (alternatives.size() > 2) s += "one of ";
  for (std::size_t k = 0; k < alternatives.size(); ++k) {
    if (k > 0) s += ", ";
    s += "`";
    s += alternatives[k].name;
    s += "`";
  }
  return s;
}

// Expects an object with exactly one key, the alternative's name, whose value is the record:
// {"name": {...}}. A second key is refused after the record has been read.
bool Parser::read_enum(std::span<const AlternativeSpec> alternatives, void* out) {
  int c = skip_ws();
  if (c < 0) return peek_error(Code::eof_value);
  if (c != '{' && c != '"') return peek_error(Code::expected_value);
  bool tagged_object = c == '{';
  if (tagged_object) {
    if (!enter()) return false;
    c = skip_ws();
    if (c < 0) return peek_error(Code::eof_value);
    if (c != '"') return peek_invalid_type("variant identifier");
  }
  ++i_;
  std::string_view tag;
  if (!parse_string(scratch_, tag)) return false;
  const AlternativeSpec* alt = nullptr;
  for (const AlternativeSpec& a : alternatives) {
    if (a.name == tag) alt = &a;
  }
  if (alt == nullptr) {
    data(join("unknown variant `", tag, "`, ", one_of(alternatives)));
    fix_position();
    return false;
  }
  // A bare tag names no fields; every alternative is a record.
  if (!tagged_object) {
    push(Segment::name, alt->name);
    // No position is fixed here and no closing bracket is read afterwards, so this error carries
    // the path but no line and column.
    return data("invalid type: unit variant, expected struct variant");
  }
  if (!object_colon()) return false;
  push(Segment::name, alt->name);
  // emplace runs before the record is read and supplies the storage that its fields are written
  // into, so out has changed even when the record then fails.
  if (!read_record(alt->expecting, alt->fields, alt->emplace(out))) return false;
  pop();
  leave();
  c = skip_ws();
  if (c == '}') {
    ++i_;
    return true;
  }
  // Uses error() and not peek_error(), so the column is that of the last byte before the
  // unexpected one.
  return error(c >= 0 ? Code::expected_value : Code::eof_object);
}

bool Parser::expect_end() {
  // White space after the value is allowed; anything else makes the whole decode fail, even though
  // the value itself was complete.
  if (skip_ws() >= 0) return peek_error(Code::trailing_characters);
  return true;
}

}  // namespace

// Returns nullopt on success. Fields are written straight into out as they are read, so after an
// error it may be partly filled and should not be used as a decoded value.
std::optional<Error> decode_record(std::span<const std::uint8_t> input, std::string_view expecting,
                                   std::span<const FieldSpec> fields, void* out) {
  Parser p(input);
  if (p.read_record(expecting, fields, out) && p.expect_end()) return std::nullopt;
  return p.take_error();
}

std::optional<Error> decode_enum(std::span<const std::uint8_t> input, std::span<const AlternativeSpec> alternatives,
                                 void* out) {
  Parser p(input);
  if (p.read_enum(alternatives, out) && p.expect_end()) return std::nullopt;
  return p.take_error();
}

}  // namespace vantorel::json
