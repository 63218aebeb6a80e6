/*
 * Appends JSON to a string as the calls come in, with no tree in between. Keys and values pass
 * through before_value(), which places commas, line breaks and indents from two pieces of state:
 * has_items_, with one entry per open container, and after_key_. encode_record() drives the same
 * calls from a field table. Callers keep JSON order: a key before each object value, and a
 * matching end for each begin.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>

namespace vantorel::json {

namespace {

// 0: written as is; otherwise the letter after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  // The short escapes come after the loop because they overwrite the 'u' it set.
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

void append_number(std::string& out, std::uint64_t v) {
  // The largest value, 18446744073709551615, has 20 digits, so it always fits; no terminator is
  // needed.
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Unescaped runs are copied whole, from start up to the next escape. For a"b that is a, then \",
  // then b after the loop.
  std::size_t start = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    // Without the cast, a byte from 0x80 up could be a negative index where char is signed.
    char e = kEscape[static_cast<unsigned char>(s[k])];
    if (e == 0) continue;
    out.append(s.data() + start, k - start);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      auto c = static_cast<unsigned char>(s[k]);
      out += "00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    start = k + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

void Writer::before_value() {
  // The key has already placed the comma and indent for this pair.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container, so nothing goes before it.
  if (has_items_.empty()) return;
  if (has_items_.back() != 0) out_.push_back(',');
  has_items_.back() = 1;
  if (style_ == Style::pretty) {
    out_.push_back('\n');
    out_.append(2 * has_items_.size(), ' ');
  }
}

void Writer::open(char c) {
  // Must run before the push: the comma belongs to the outer container.
  before_value();
  out_.push_back(c);
  has_items_.push_back(0);
}

void Writer::close(char c) {
  // Read before the pop. The indent then uses the outer depth, and an empty container closes as {}
  // or [].
  bool had = !has_items_.empty() && has_items_.back() != 0;
  if (!has_items_.empty()) has_items_.pop_back();
  if (style_ == Style::pretty && had) {
    out_.push_back('\n');
    out_.append(2 * has_items_.size(), ' ');
  }
  out_.push_back(c);
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.push_back(':');
  if (style_ == Style::pretty) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

Writer& Writer::number(std::uint64_t v) {
  before_value();
  append_number(out_, v);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::bytes(std::span<const std::uint8_t> b) {
  if (style_ == Style::pretty) {
    begin_array();
    for (std::uint8_t v : b) number(v);
    return end_array();
  }
  before_value();
  std::size_t start = out_.size();
  // For {1, 255, 0} this makes room for 14 characters; [1,255,0] uses 9 and the last resize cuts
  // the rest.
  out_.resize(start + 2 + 4 * b.size());  // at most three digits and a comma per byte
  char* p = out_.data() + start;
  *p++ = '[';
  for (std::size_t k = 0; k < b.size(); ++k) {
    if (k > 0) *p++ = ',';
    unsigned v = b[k];
    if (v >= 100) {
      *p++ = static_cast<char>('0' + v / 100);
      // The tens digit is then written even when it is zero, so 105 does not become 15.
      v %= 100;
      *p++ = static_cast<char>('0' + v / 10);
    } else if (v >= 10) {
      *p++ = static_cast<char>('0' + v / 10);
    }
    *p++ = static_cast<char>('0' + v % 10);
  }
  *p++ = ']';
  out_.resize(static_cast<std::size_t>(p - out_.data()));
  return *this;
}

// The record must be of the type the fields were built for, as its members are reached by untyped
// address.
void encode_record(Writer& w, std::span<const FieldSpec> fields, const void* record) {
  w.begin_object();
  for (const FieldSpec& f : fields) {
    // locate() only computes an address; nothing is written through it here.
    const void* p = f.locate(const_cast<void*>(record));
    w.key(f.name);
    switch (f.kind) {
      case Kind::u16: w.number(*static_cast<const std::uint16_t*>(p)); break;
      case Kind::u32: w.number(*static_cast<const std::uint32_t*>(p)); break;
      case Kind::u64: w.number(*static_cast<const std::uint64_t*>(p)); break;
      case Kind::string: w.string(*static_cast<const std::string*>(p)); break;
      case Kind::string_list:
        w.begin_array();
        for (const std::string& s : *static_cast<const std::vector<std::string>*>(p)) w.string(s);
        w.end_array();
        break;
      case Kind::byte_list: w.bytes(*static_cast<const std::vector<std::uint8_t>*>(p)); break;
      // The address is that of the first byte; the length comes from the table.
      case Kind::byte_array: w.bytes({static_cast<const std::uint8_t*>(p), f.array_len}); break;
      case Kind::byte_list_list:
        w.begin_array();
        for (const auto& b : *static_cast<const std::vector<std::vector<std::uint8_t>>*>(p)) w.bytes(b);
        w.end_array();
        break;
    }
  }
  w.end_object();
}

}  // namespace vantorel::json
