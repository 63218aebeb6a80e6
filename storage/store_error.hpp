#pragma once
// The chain store's error type and the result every store operation returns.
//
// Display texts (what HTTP clients and logs see), {} = payload:
//   Db          "Database error: {}"              creating or opening the file or database
//   Storage     "Storage error: {}"               a lookup, insert or tree update in a table
//   Tx          "Database transaction error: {}"  beginning a read or write transaction
//   Table       "Database table error: {}"        opening a table
//   Commit      "Database commit error: {}"       committing a write transaction
//   Codec       "Storage codec error: {}"         stored bytes that cannot be decoded
//   DoubleSpend "Double spend detected: Nullifier already spent at height {}"
// The five database variants carry a DbFailure whose message is LMDB's own text
// (mdb_strerror); Codec carries a text; DoubleSpend a height.
// Debug form (fatal start-up messages): the variant name and the payload's debug form in
// parentheses: Storage(DbFailure { code: -30792, message: "MDB_MAP_FULL: ..." }),
// Codec("text, quoted with escapes"), DoubleSpend(12).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantorel {

struct DbFailure {
  int code = 0;         // LMDB return code (MDB_* or errno); 0 for a condition the store detects
  std::string message;  // mdb_strerror(code), or the store's own text when code is 0

  static DbFailure from_lmdb(int code);
  friend bool operator==(const DbFailure&, const DbFailure&) = default;
};

class StoreError {
 public:
  enum class Kind { Db, Storage, Tx, Table, Commit, Codec, DoubleSpend };

  static StoreError db(DbFailure f) { return {Kind::Db, std::move(f)}; }
  static StoreError storage(DbFailure f) { return {Kind::Storage, std::move(f)}; }
  static StoreError tx(DbFailure f) { return {Kind::Tx, std::move(f)}; }
  static StoreError table(DbFailure f) { return {Kind::Table, std::move(f)}; }
  static StoreError commit(DbFailure f) { return {Kind::Commit, std::move(f)}; }
  static StoreError codec(std::string text) { return {Kind::Codec, std::move(text)}; }
  static StoreError double_spend(std::uint64_t height) { return {Kind::DoubleSpend, height}; }
  // One of the five database variants from an LMDB return code.
  static StoreError lmdb(Kind kind, int code) { return {kind, DbFailure::from_lmdb(code)}; }

  Kind kind() const { return kind_; }
  // The database failure of Db, Storage, Tx, Table and Commit; nullptr for the others.
  const DbFailure* db_failure() const { return std::get_if<DbFailure>(&payload_); }
  // LMDB's return code behind a database variant, 0 otherwise.
  int lmdb_code() const { return db_failure() ? db_failure()->code : 0; }
  // The Codec text (empty for other kinds) and the DoubleSpend height (0 for other kinds).
  const std::string& codec_text() const;
  std::uint64_t double_spend_height() const;

  std::string fmt_display() const;
  std::string fmt_debug() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  using Payload = std::variant<DbFailure, std::string, std::uint64_t>;
  StoreError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

// A value or a StoreError. Test with ok(); there is deliberately no conversion to bool, so that
// a StoreResult<bool> cannot be mistaken for its value.
template <class T>
class [[nodiscard]] StoreResult {
 public:
  StoreResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  StoreResult(StoreError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const StoreError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, StoreError> v_;
};

template <>
class [[nodiscard]] StoreResult<void> {
 public:
  StoreResult() = default;
  StoreResult(StoreError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const StoreError& error() const { return *error_; }

 private:
  std::optional<StoreError> error_;
};

}  // namespace vantorel
