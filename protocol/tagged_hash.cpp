#include "protocol/tagged_hash.hpp"

namespace vantorel {

TaggedHasher::TaggedHasher(std::string_view tag) {
  blake3_hasher_init(&state_);
  blake3_hasher_update(&state_, tag.data(), tag.size());
}

TaggedHasher& TaggedHasher::bytes(ByteView field) {
  blake3_hasher_update(&state_, field.data(), field.size());
  return *this;
}

TaggedHasher& TaggedHasher::u64(std::uint64_t v) {
  const auto b = u64_le(v);
  return bytes(b);
}

TaggedHasher& TaggedHasher::u32(std::uint32_t v) {
  std::uint8_t b[4];
  put_u32_le(b, v);
  return bytes(b);
}

Hash32 TaggedHasher::finish() const {
  Hash32 out{};
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

Hash32 tagged_hash(std::string_view tag, std::initializer_list<ByteView> fields) {
  TaggedHasher h(tag);
  for (ByteView f : fields) h.bytes(f);
  return h.finish();
}

Hash32 blake3_plain(ByteView data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  Hash32 out{};
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

namespace {
// BLAKE3 picks its SIMD kernels the first time it hashes and keeps the choice in a plain global.
// Hashing once while the program loads makes that choice before any thread starts, so threads
// only ever read it.
[[maybe_unused]] const Hash32 kFirstHash = blake3_plain({});
}  // namespace

}  // namespace vantorel
