#pragma once
// Field tables that describe how a C++ record maps to JSON. One table serves both the reader
// (json/reader.hpp) and the writer (json/writer.hpp). A field's JSON kind follows from its
// member type:
//
//   std::uint16_t / std::uint32_t / std::uint64_t   JSON integer within the type's range
//   std::string                                     JSON string (valid UTF-8)
//   std::vector<std::string>                        array of strings
//   std::vector<std::uint8_t>                       array of numbers 0..255, any length
//   std::array<std::uint8_t, N>                     array of exactly N numbers 0..255
//   std::vector<std::vector<std::uint8_t>>          array of such byte arrays
//
// A Record names the type as it appears in error texts ("struct TxSubmitRequest") and lists
// its fields in declared order; an Enum lists the alternatives of a std::variant, each a record
// under a tag name, encoded as {"Tag":{...}} (the record may also be read as an array of its
// values). See reader.hpp for a complete record example; a variant is declared like this:
//
//   struct GetBlocks { std::uint64_t start_height = 0; std::uint32_t max_count = 0; };
//   struct BroadcastTx { std::vector<std::uint8_t> tx_bytes; };
//   using Message = std::variant<GetBlocks, BroadcastTx>;
//   inline constexpr json::FieldSpec kGetBlocksFields[] = {
//       json::field<&GetBlocks::start_height>("start_height"),
//       json::field<&GetBlocks::max_count>("max_count")};
//   inline constexpr json::FieldSpec kBroadcastTxFields[] = {json::field<&BroadcastTx::tx_bytes>("tx_bytes")};
//   inline constexpr json::Record<GetBlocks> kGetBlocks{"struct variant Message::GetBlocks", kGetBlocksFields};
//   inline constexpr json::Record<BroadcastTx> kBroadcastTx{"struct variant Message::BroadcastTx", kBroadcastTxFields};
//   inline constexpr json::AlternativeSpec kMessageAlternatives[] = {
//       json::alternative<Message, 0>("GetBlocks", kGetBlocks),
//       json::alternative<Message, 1>("BroadcastTx", kBroadcastTx)};
//   inline constexpr json::Enum<Message> kMessage{kMessageAlternatives};
//
//   json::encode(Message{GetBlocks{1, 500}}, kMessage)  ->  {"GetBlocks":{"start_height":1,"max_count":500}}
//   json::decode(body, kMessage)                         ->  json::Result<Message>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vantorel::json {

enum class Kind : std::uint8_t { u16, u32, u64, string, string_list, byte_list, byte_array, byte_list_list };

// One field, type-erased. Build it with json::field<&Record::member>("name").
struct FieldSpec {
  std::string_view name;
  Kind kind;
  std::size_t array_len;  // element count of a byte_array field, else 0
  void* (*locate)(void* record);
  const void* owner;  // identifies the record type the member belongs to
  std::size_t max_items = SIZE_MAX;  // most elements a string_list or byte_list_list field takes
};

namespace detail {

template <class T>
struct TypeTag {
  static constexpr char tag = 0;
};

template <class M>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using owner = C;
  using type = M;
};

template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {
  static constexpr std::size_t size = N;
};

template <class M>
constexpr Kind kind_of() {
  if constexpr (std::is_same_v<M, std::uint16_t>) {
    return Kind::u16;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return Kind::u32;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return Kind::u64;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Kind::string;
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    return Kind::string_list;
  } else if constexpr (std::is_same_v<M, std::vector<std::uint8_t>>) {
    return Kind::byte_list;
  } else if constexpr (IsByteArray<M>::value) {
    return Kind::byte_array;
  } else if constexpr (std::is_same_v<M, std::vector<std::vector<std::uint8_t>>>) {
    return Kind::byte_list_list;
  } else {
    static_assert(sizeof(M) == 0, "json::field: unsupported member type");
  }
}

}  // namespace detail

// `max_items` bounds the element count of a list of strings or of byte strings, whose elements
// each take a container header (24 or 32 bytes) for as little as three input bytes ("[],"): the
// reader refuses a longer list as soon as it passes the bound.
template <auto Member>
constexpr FieldSpec field(std::string_view name, std::size_t max_items = SIZE_MAX) {
  using Traits = detail::MemberPointer<decltype(Member)>;
  using Owner = typename Traits::owner;
  using M = typename Traits::type;
  std::size_t len = 0;
  if constexpr (detail::IsByteArray<M>::value) len = detail::IsByteArray<M>::size;
  return FieldSpec{name,
                   detail::kind_of<M>(),
                   len,
                   [](void* record) -> void* { return &(static_cast<Owner*>(record)->*Member); },
                   &detail::TypeTag<Owner>::tag,
                   max_items};
}

// A record type T: its name in error texts and its fields in declared order (at most 64).
template <class T>
struct Record {
  std::string_view expecting;  // e.g. "struct TxSubmitRequest"
  std::span<const FieldSpec> fields;

  constexpr Record(std::string_view expecting_text, std::span<const FieldSpec> field_table)
      : expecting(expecting_text), fields(field_table) {
    if (fields.size() > 64) throw std::logic_error("json::Record: more than 64 fields");
    for (const FieldSpec& f : fields) {
      if (f.owner != &detail::TypeTag<T>::tag) throw std::logic_error("json::Record: field of another type");
    }
  }
};

// One alternative of a variant type: its tag and the record that holds its fields.
struct AlternativeSpec {
  std::string_view name;       // the JSON tag, e.g. "Hello"
  std::string_view expecting;  // e.g. "struct variant P2pMessage::Hello"
  std::span<const FieldSpec> fields;
  std::size_t index;                   // position in the std::variant
  void* (*emplace)(void* variant);     // makes the variant hold this alternative, returns it
  const void* (*get)(const void* variant);  // the held alternative (index must match)
  const void* owner;
};

template <class V, std::size_t I>
constexpr AlternativeSpec alternative(std::string_view name,
                                      const Record<std::variant_alternative_t<I, V>>& record) {
  return AlternativeSpec{name,
                         record.expecting,
                         record.fields,
                         I,
                         [](void* v) -> void* { return &static_cast<V*>(v)->template emplace<I>(); },
                         [](const void* v) -> const void* { return &std::get<I>(*static_cast<const V*>(v)); },
                         &detail::TypeTag<V>::tag};
}

// A std::variant V encoded as an object with exactly one member {"Tag": record}. The
// alternatives are listed in the variant's index order; their order is also the order in
// which an unknown tag's error text names them.
template <class V>
struct Enum {
  std::span<const AlternativeSpec> alternatives;

  constexpr explicit Enum(std::span<const AlternativeSpec> alts) : alternatives(alts) {
    if (alternatives.size() != std::variant_size_v<V>) throw std::logic_error("json::Enum: one entry per alternative");
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (alternatives[i].owner != &detail::TypeTag<V>::tag || alternatives[i].index != i) {
        throw std::logic_error("json::Enum: alternatives out of order or of another type");
      }
    }
  }
};

}  // namespace vantorel::json
