#pragma once
// Test helper: valid, signed transactions on demand.
//
//   #include "protocol/tests/tx_fixture.hpp"
//   Transaction tx = vantorel::tx_fixture::make_transaction({.seed = 7, .output_value = 90, .fee = 10});
//   // tx.verify() == std::nullopt
//
// Every transaction is signed by one MAYO-3 key pair, generated once per test binary from a fixed
// seed (fixture_key()). The transaction's own `seed` fixes its blindings, spending secret and
// output owner, so different seeds give different nullifiers and hashes, and equal parameters
// give the identical transaction. The input note belongs to the fixture key, holds
// output_value + fee, and sits at `leaf_index` in an otherwise empty tree: the siblings are the
// empty-subtree hashes of levels 0..31 and the anchor is their fold.
//
// To build a deliberately inconsistent transaction, change its witness and call seal() (recompute
// the public anchor, nullifier and output commitment from the witness, then re-sign), or change
// the public inputs and call sign() (re-sign only). With `.sign = false` no MAYO-3 signing is done
// (the signature stays all zero): cheap transactions for code paths that never verify.
#include <array>
#include <cstdint>
#include <string_view>

#include "mayo/mayo3.hpp"
#include "protocol/keys.hpp"
#include "protocol/merkle.hpp"
#include "protocol/tagged_hash.hpp"
#include "protocol/transaction.hpp"

namespace vantorel::tx_fixture {

struct FixtureKey {
  std::array<std::uint8_t, mayo3::kSecretKeyBytes> secret_key{};
  Mayo3PublicKey public_key;
  AccountAddress address{};
};

// The one key pair of this test binary (keygen from a fixed seed, on first use; thread-safe).
inline const FixtureKey& fixture_key() {
  static const FixtureKey key = [] {
    FixtureKey k;
    for (std::size_t i = 0; i < k.secret_key.size(); ++i) k.secret_key[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    std::array<std::uint8_t, mayo3::kPublicKeyBytes> pk{};
    mayo3::keygen(k.secret_key, pk);
    k.public_key = Mayo3PublicKey::from_bytes(pk);
    k.address = derive_address(k.public_key);
    return k;
  }();
  return key;
}

// A test value derived from a label and a seed (not a protocol hash).
inline Hash32 derive_test_bytes(std::string_view label, std::uint64_t seed) {
  Bytes input(label.begin(), label.end());
  const auto seed_le = u64_le(seed);
  input.insert(input.end(), seed_le.begin(), seed_le.end());
  return blake3_plain(input);
}

// Signs the transaction hash of tx's public inputs with the fixture key (deterministic
// randomness, so equal inputs give equal signatures).
inline void sign(Transaction& tx) {
  const Hash32 message = tx.public_inputs.tx_hash();
  const Hash32 randomness = blake3_plain(message);
  std::array<std::uint8_t, mayo3::kSignatureBytes> sig{};
  mayo3::sign(fixture_key().secret_key, message, randomness, sig);
  tx.signature = Mayo3Signature::from_bytes(sig);
}

// Recomputes anchor, nullifier and output commitment from tx's witness (no signing).
inline void derive_public_inputs(Transaction& tx) {
  const Hash32 input_commitment = tx.input_note.commitment();
  tx.public_inputs.anchor = merkle_fold(input_commitment, tx.merkle_siblings, tx.merkle_leaf_index);
  tx.public_inputs.nullifier = derive_nullifier(tx.spending_secret, input_commitment);
  tx.public_inputs.output_commitment = tx.output_note.commitment();
}

// derive_public_inputs, then sign.
inline void seal(Transaction& tx) {
  derive_public_inputs(tx);
  sign(tx);
}

struct TxParams {
  std::uint64_t seed = 0;            // fixes blindings, spending secret and output owner
  std::uint64_t output_value = 100;  // the input note holds output_value + fee
  std::uint64_t fee = 10;
  std::uint64_t flags = 0;
  std::uint64_t leaf_index = 0;
  bool sign = true;  // false: leave the signature empty (for tests that never verify it)
};

// A transaction that passes Transaction::verify. Two transactions share a nullifier exactly when
// they have the same seed and the same output_value + fee; flags, leaf_index and how that total
// splits into output value and fee then change only the transaction hash.
inline Transaction make_transaction(const TxParams& p) {
  Transaction tx;
  tx.input_note = Note(fixture_key().address, p.output_value + p.fee, derive_test_bytes("tx_fixture/in", p.seed));
  tx.spending_secret = derive_test_bytes("tx_fixture/secret", p.seed);
  const MerkleZeroHashes empty = merkle_zero_hashes();
  for (unsigned level = 0; level < MERKLE_DEPTH; ++level) tx.merkle_siblings[level] = empty[level];
  tx.merkle_leaf_index = p.leaf_index;
  tx.output_note = Note(derive_test_bytes("tx_fixture/owner", p.seed), p.output_value,
                        derive_test_bytes("tx_fixture/out", p.seed));
  tx.sender_public_key = fixture_key().public_key;
  tx.public_inputs.fee = p.fee;
  tx.public_inputs.flags = p.flags;
  derive_public_inputs(tx);
  if (p.sign) sign(tx);
  return tx;
}

}  // namespace vantorel::tx_fixture
