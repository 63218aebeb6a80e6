/*
 * Exercises Transaction::verify and the wiping of a transaction's secrets. The tests start from
 * valid, signed fixture transactions and edit fields, so a reported error can be traced to the
 * edit. After a change to the witness, seal() derives the public inputs again and signs, which
 * lets the earlier checks pass and a later one be reached. The wipe and move tests look at the raw
 * bytes of the secret fields, while comparisons and verify() show that the other data survived.
 */
#include "protocol/transaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using tx_fixture::make_transaction;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Looks at the object's bytes rather than its values, so padding inside a Note has to be zero as
// well. An n of 0 gives true.
bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST(TransactionVerify, FixtureTransactionPasses) {
  EXPECT_EQ(make_transaction({.seed = 1}).verify(), std::nullopt);
}

TEST(TransactionVerify, FailureTexts) {
  const std::pair<TxVerifyError, std::string> cases[] = {
      {TxVerifyError::OwnerMismatch, "Input note owner does not match sender public key address"},
      {TxVerifyError::InvalidMembershipProof, "Invalid Merkle membership proof for input note commitment"},
      {TxVerifyError::NullifierMismatch, "Public nullifier does not match derived nullifier"},
      {TxVerifyError::OutputCommitmentMismatch, "Public output commitment does not match output note"},
      {TxVerifyError::FeeOverflow, "Fee overflow"},
      {TxVerifyError::BalanceViolation, "Balance conservation violation: input != output + fee"},
      {TxVerifyError::InvalidSignature, "Invalid MAYO-3 signature for transaction"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_text(error), text);
}

// One fault per check, each applied to an otherwise valid transaction. Applied cumulatively from
// the last check backwards, the first remaining fault must always be the one reported.
struct Fault {
  const char* name;
  TxVerifyError expected;
  // Edits the transaction in place and does not sign again, so a fault in the public inputs also
  // leaves the signature stale. The expected error is still the earlier one, because the signature
  // is checked last.
  std::function<void(Transaction&)> apply;
};

// Entries must stay in the order in which verify() runs its checks, because FirstFailingCheckWins
// walks this table backwards and expects each newly added fault to hide those already applied. For
// the overflow entry, the fixture's output value of 100 plus kMax wraps to 99.
const Fault kFaults[] = {
    {"owner", TxVerifyError::OwnerMismatch, [](Transaction& tx) { tx.input_note.owner[0] ^= 1; }},
    {"siblings swapped", TxVerifyError::InvalidMembershipProof,
     [](Transaction& tx) { std::swap(tx.merkle_siblings[3], tx.merkle_siblings[4]); }},
    {"spending secret", TxVerifyError::NullifierMismatch, [](Transaction& tx) { tx.spending_secret[31] ^= 1; }},
    {"output blinding", TxVerifyError::OutputCommitmentMismatch, [](Transaction& tx) { tx.output_note.blinding[0] ^= 1; }},
    {"fee overflow", TxVerifyError::FeeOverflow, [](Transaction& tx) { tx.public_inputs.fee = kMax; }},
    {"balance", TxVerifyError::BalanceViolation, [](Transaction& tx) { tx.public_inputs.fee += 1; }},
    {"flags after signing", TxVerifyError::InvalidSignature, [](Transaction& tx) { tx.public_inputs.flags ^= 1; }},
};

TEST(TransactionVerify, EachFaultAloneGivesItsOwnText) {
  for (const Fault& fault : kFaults) {
    Transaction tx = make_transaction({.seed = 2});
    fault.apply(tx);
    EXPECT_EQ(tx.verify(), fault.expected) << fault.name;
  }
}

TEST(TransactionVerify, FirstFailingCheckWins) {
  // Fault k..7 together: check k reports, whatever the later ones would say.
  Transaction tx = make_transaction({.seed = 3});
  // The condition compares k before lowering it, so the body sees 6 down to 0 and the unsigned
  // index is not used after wrapping. The transaction is built outside the loop on purpose, as the
  // faults have to pile up.
  for (std::size_t k = std::size(kFaults); k-- > 0;) {
    kFaults[k].apply(tx);
    EXPECT_EQ(tx.verify(), kFaults[k].expected) << kFaults[k].name;
  }
}

TEST(TransactionVerify, LeafIndexHighBitsAreIgnored) {
  Transaction tx = make_transaction({.seed = 4, .leaf_index = 5});
  ASSERT_EQ(tx.verify(), std::nullopt);
  // 2^32 + 5 has the same low 32 bits as 5, and a path of 32 levels uses one bit per level, so the
  // fold takes the same turns.
  tx.merkle_leaf_index = (std::uint64_t{1} << 32) + 5;
  EXPECT_EQ(tx.verify(), std::nullopt);
}

TEST(TransactionVerify, FlippingLeafIndexBitZeroBreaksMembership) {
  Transaction tx = make_transaction({.seed = 5, .leaf_index = 6});
  // Bit 0 decides on which side the leaf is hashed with its first sibling. Were the two equal,
  // trading sides would give the same parent and the test would prove nothing.
  ASSERT_NE(tx.merkle_siblings[0], tx.input_note.commitment());
  tx.merkle_leaf_index ^= 1;
  EXPECT_EQ(tx.verify(), TxVerifyError::InvalidMembershipProof);
}

TEST(TransactionVerify, FeeOverflowIsReportedBeforeBalance) {
  // Checks 1 to 4 pass (the public inputs are derived from the witness and signed).
  Transaction tx = make_transaction({.seed = 6});
  // The output value plus a fee of 1 wraps to 0, while the input note still holds 110, so the
  // balance is wrong too and only the order of the checks decides the error. Without seal() the
  // stale output commitment would be reported first.
  tx.output_note.value = kMax;
  tx.public_inputs.fee = 1;
  tx_fixture::seal(tx);
  EXPECT_EQ(tx.verify(), TxVerifyError::FeeOverflow);
}

TEST(TransactionVerify, BalanceAtTheTopOfTheRangePasses) {
  // The sum (kMax - 1) + 1 is exactly kMax, the largest total that does not wrap.
  Transaction tx = make_transaction({.seed = 7, .output_value = kMax - 1, .fee = 1});
  ASSERT_EQ(tx.input_note.value, kMax);
  EXPECT_EQ(tx.verify(), std::nullopt);
}

TEST(TransactionVerify, ZeroFeePasses) {
  Transaction tx = make_transaction({.seed = 8, .output_value = 1234, .fee = 0});
  EXPECT_EQ(tx.input_note.value, tx.output_note.value);
  EXPECT_EQ(tx.verify(), std::nullopt);
}

TEST(TransactionVerify, SignatureOverOtherFlagsFails) {
  // Equal seeds give both transactions the same witness, so the signed messages differ only
  // through the flags.
  Transaction a = make_transaction({.seed = 9, .flags = 1});
  const Transaction b = make_transaction({.seed = 9, .flags = 2});
  ASSERT_EQ(b.verify(), std::nullopt);
  a.signature = b.signature;  // a valid signature, but of flags 2
  EXPECT_EQ(a.verify(), TxVerifyError::InvalidSignature);
}

TEST(TransactionWipe, DestructionLeavesZerosWhereTheSecretsWere) {
  alignas(Transaction) unsigned char storage[sizeof(Transaction)];
  // Placement new puts the object into storage that outlives it, so its bytes can still be
  // examined once the destructor has run.
  auto* tx = new (storage) Transaction(make_transaction({.seed = 10}));
  const auto offset = [&](const void* field) {
    return static_cast<std::size_t>(static_cast<const unsigned char*>(field) - storage);
  };
  // Offsets are taken while the object is alive, since its members may not be named through tx
  // after destruction.
  const std::size_t input_at = offset(&tx->input_note), secret_at = offset(&tx->spending_secret),
                    output_at = offset(&tx->output_note);
  // Without these checks, a field that was zero from the start would pass the later ones without
  // any wiping.
  ASSERT_FALSE(all_zero(storage + input_at, sizeof(Note)));
  ASSERT_FALSE(all_zero(storage + secret_at, sizeof(Hash32)));
  ASSERT_FALSE(all_zero(storage + output_at, sizeof(Note)));

  // Ends the object's lifetime without releasing memory. The storage is a local array, so no
  // delete may follow.
  tx->~Transaction();

  EXPECT_TRUE(all_zero(storage + input_at, sizeof(Note)));
  EXPECT_TRUE(all_zero(storage + secret_at, sizeof(Hash32)));
  EXPECT_TRUE(all_zero(storage + output_at, sizeof(Note)));
}

TEST(TransactionWipe, WipeSecretsZeroesNotesAndSecretOnly) {
  Transaction tx = make_transaction({.seed = 11});
  const PublicInputs public_inputs = tx.public_inputs;
  tx.wipe_secrets();
  EXPECT_TRUE(all_zero(&tx.input_note, sizeof tx.input_note));
  EXPECT_TRUE(all_zero(&tx.spending_secret, sizeof tx.spending_secret));
  EXPECT_TRUE(all_zero(&tx.output_note, sizeof tx.output_note));
  EXPECT_EQ(tx.public_inputs, public_inputs);
  EXPECT_EQ(tx.sender_public_key, tx_fixture::fixture_key().public_key);
}

TEST(TransactionMove, LeavesNoSecretInTheSource) {
  Transaction source = make_transaction({.seed = 12});
  Transaction moved(std::move(source));
  EXPECT_EQ(moved.verify(), std::nullopt);
  // The source is still a live object after the move, so its fields may be read. The move has to
  // clear them itself, because the destructor runs only at the end of the test.
  EXPECT_TRUE(all_zero(&source.input_note, sizeof source.input_note));
  EXPECT_TRUE(all_zero(&source.spending_secret, sizeof source.spending_secret));
  EXPECT_TRUE(all_zero(&source.output_note, sizeof source.output_note));

  Transaction target = make_transaction({.seed = 13});
  target = std::move(moved);
  EXPECT_EQ(target.verify(), std::nullopt);
  // Equal parameters rebuild the same transaction, so a match with seed 12 shows that the
  // assignment replaced the contents of seed 13.
  EXPECT_EQ(target.public_inputs.nullifier, make_transaction({.seed = 12}).public_inputs.nullifier);
  EXPECT_TRUE(all_zero(&moved.input_note, sizeof moved.input_note));
  EXPECT_TRUE(all_zero(&moved.spending_secret, sizeof moved.spending_secret));
  EXPECT_TRUE(all_zero(&moved.output_note, sizeof moved.output_note));
}

}  // namespace
}  // namespace vantorel
