#pragma once
// JSON writer. Compact by default: no white space, no trailing newline, keys in the order the
// caller writes them. Strings are escaped as \" \\ \b \t \n \f \r and \u00XX (lowercase hex)
// for the other control characters; every other character is written as its UTF-8 bytes.
// Byte strings are arrays of decimal numbers. The pretty style (two-blank indent, one member or
// element per line, ": " after keys) is the layout of the wallet's files.
//
//   std::string out;
//   json::Writer w(out);
//   w.begin_object().key("leaf_index").number(7).key("commitment").bytes(c).end_object();
//
// Records and variants described by a field table (json/schema.hpp) are written whole by
// json::encode, fields in declared order:
//   std::string body = json::encode(msg, kP2pMessage);   // {"GetBlocks":{"start_height":1,...}}
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"

namespace vantorel::json {

enum class Style : std::uint8_t { compact, pretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);  // inside an object, before each value
  Writer& number(std::uint64_t v);
  Writer& string(std::string_view s);
  Writer& boolean(bool v);
  Writer& null();
  Writer& bytes(std::span<const std::uint8_t> b);  // [1,255,0]

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string& out_;
  Style style_;
  std::vector<std::uint8_t> has_items_;  // one entry per open container
  bool after_key_ = false;
};

// Appends s as a JSON string literal.
void append_string(std::string& out, std::string_view s);

void encode_record(Writer& w, std::span<const FieldSpec> fields, const void* record);

template <class T>
void write(Writer& w, const T& value, const Record<T>& record) {
  encode_record(w, record.fields, &value);
}

template <class V>
void write(Writer& w, const V& value, const Enum<V>& table) {
  const AlternativeSpec& alt = table.alternatives[value.index()];
  w.begin_object().key(alt.name);
  encode_record(w, alt.fields, alt.get(&value));
  w.end_object();
}

template <class T, class Table>
std::string encode(const T& value, const Table& table, Style style = Style::compact) {
  std::string out;
  Writer w(out, style);
  write(w, value, table);
  return out;
}

}  // namespace vantorel::json
