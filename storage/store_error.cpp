/*
 * Turns store failures into text and gives checked access to their payloads. A DbFailure takes its
 * message from LMDB when it is built, so both formatters later work from the stored text alone.
 * The display form adds a fixed prefix per kind, while the debug form picks its layout mainly from
 * the payload type and escapes embedded text.
 */
#include "storage/store_error.hpp"

#include <lmdb.h>

#include <cstdio>

namespace vantorel {

namespace {

const char* variant_name(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::Db: return "Db";
    case StoreError::Kind::Storage: return "Storage";
    case StoreError::Kind::Tx: return "Tx";
    case StoreError::Kind::Table: return "Table";
    case StoreError::Kind::Commit: return "Commit";
    case StoreError::Kind::Codec: return "Codec";
    case StoreError::Kind::DoubleSpend: return "DoubleSpend";
  }
  return "Unknown";
}

// A text as a double-quoted literal: quote, backslash and invisible characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative, count as
    // below 0x20 and be escaped. As unsigned, bytes from 0x80 up pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

DbFailure DbFailure::from_lmdb(int code) { return DbFailure{code, mdb_strerror(code)}; }

const std::string& StoreError::codec_text() const {
  // Static, so the returned reference stays valid when there is no text to refer to.
  static const std::string empty;
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? *text : empty;
}

std::uint64_t StoreError::double_spend_height() const {
  const auto* height = std::get_if<std::uint64_t>(&payload_);
  return height ? *height : 0;
}

std::string StoreError::fmt_display() const {
  switch (kind_) {
    // The unchecked dereference relies on the factories, which give each database kind a DbFailure
    // payload.
    case Kind::Db: return "Database error: " + db_failure()->message;
    case Kind::Storage: return "Storage error: " + db_failure()->message;
    case Kind::Tx: return "Database transaction error: " + db_failure()->message;
    case Kind::Table: return "Database table error: " + db_failure()->message;
    case Kind::Commit: return "Database commit error: " + db_failure()->message;
    case Kind::Codec: return "Storage codec error: " + codec_text();
    case Kind::DoubleSpend:
      return "Double spend detected: Nullifier already spent at height " + std::to_string(double_spend_height());
  }
  return "Unknown store error";
}

std::string StoreError::fmt_debug() const {
  std::string out = variant_name(kind_);
  out += "(";
  if (const DbFailure* f = db_failure()) {
    out += "DbFailure { code: " + std::to_string(f->code) + ", message: " + quoted(f->message) + " }";
  } else if (kind_ == Kind::Codec) {
    out += quoted(codec_text());
  } else {
    out += std::to_string(double_spend_height());
  }
  out += ")";
  return out;
}

}  // namespace vantorel
