/*
 * Exercises the pool's fee, nullifier and capacity rules, and the order in which transactions
 * leave it. Transactions go in through insert, which checks signatures, or through the inspector's
 * pooling step, which takes unsigned ones; results are read back with drain, check_admission and
 * the inspector. Draining removes what it returns, so a test looks at the pool's state first or
 * drains again on purpose. Rival transactions come from the fixture: the same seed and the same
 * input value, which is output value plus fee, give the same nullifier.
 */
#include "protocol/mempool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/tests/mempool_internals.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using tx_fixture::make_transaction;
using tx_fixture::TxParams;

// Inserts a fixture transaction, returning its hash.
Hash32 insert_ok(Mempool& pool, const TxParams& params) {
  Transaction tx = make_transaction(params);
  // Taken before the move, because insert takes the transaction over.
  const Hash32 hash = tx.public_inputs.tx_hash();
  const auto refused = pool.insert(std::move(tx));
  // An expectation rather than an assertion, so a refusal is reported while the hash is still
  // returned. The conditional avoids reading an empty optional.
  EXPECT_EQ(refused, std::nullopt) << (refused ? to_text(*refused) : "");
  return hash;
}

// Keeps the input order, so comparing the result with a list of hashes also checks the drain
// order.
std::vector<Hash32> hashes_of(const std::vector<Transaction>& txs) {
  std::vector<Hash32> out;
  for (const Transaction& tx : txs) out.push_back(tx.public_inputs.tx_hash());
  return out;
}

Hash32 nullifier_of(TxParams params) {
  // The nullifier does not depend on the signature, so signing is skipped. The parameters were
  // passed by value, so the caller's copy keeps its own setting.
  params.sign = false;
  return make_transaction(params).public_inputs.nullifier;
}

TEST(MempoolTexts, AreExact) {
  EXPECT_EQ(to_text(AdmissionError::FeeBelowMinimum), "Transaction fee below minimum network threshold");
  EXPECT_EQ(to_text(AdmissionError::NullifierReserved), "Double spend rejected: Nullifier already reserved in mempool");
  EXPECT_EQ(to_text(AdmissionError::PoolFull), "Mempool full: Fee too low for priority admission");
  // An InsertError holds either kind of refusal, and its text must be that of the error inside:
  // one admission case here, one verification case below.
  EXPECT_EQ(to_text(InsertError(AdmissionError::PoolFull)), "Mempool full: Fee too low for priority admission");
  EXPECT_EQ(to_text(InsertError(TxVerifyError::FeeOverflow)), "Fee overflow");
}

TEST(MempoolAdmission, FeeMinimumIsTen) {
  const Mempool pool(MEMPOOL_CAPACITY);
  const Hash32 n{1};
  const std::pair<std::uint64_t, std::optional<AdmissionError>> cases[] = {
      {0, AdmissionError::FeeBelowMinimum},
      {9, AdmissionError::FeeBelowMinimum},
      {10, std::nullopt},
      {11, std::nullopt},
  };
  for (const auto& [fee, expected] : cases) EXPECT_EQ(pool.check_admission({&n, 1}, fee), expected) << fee;
  // With no nullifier at all only the fee rule applies.
  EXPECT_EQ(pool.check_admission({}, 9), AdmissionError::FeeBelowMinimum);
}

// A reserved nullifier with fee 9 breaks two rules at once, so the answer shows which is tested
// first. Raising the fee to 10 leaves just the nullifier rule to refuse it.
TEST(MempoolAdmission, FeeRuleComesFirst) {
  Mempool pool(4);
  const TxParams params{.seed = 1, .fee = 20};
  insert_ok(pool, params);
  const Hash32 reserved = nullifier_of(params);
  EXPECT_EQ(pool.check_admission({&reserved, 1}, 9), AdmissionError::FeeBelowMinimum);
  EXPECT_EQ(pool.check_admission({&reserved, 1}, 10), AdmissionError::NullifierReserved);
}

TEST(MempoolAdmission, AnyReservedNullifierOfSeveralRefuses) {
  Mempool pool(4);
  const TxParams params{.seed = 2, .fee = 20};
  insert_ok(pool, params);
  // The reserved nullifier sits third of four, so looking at just the first or last entry would
  // miss it. Fee 1000 and the free slots rule out other refusals.
  const std::vector<Hash32> with_reserved = {Hash32{7}, Hash32{8}, nullifier_of(params), Hash32{9}};
  const std::vector<Hash32> without = {Hash32{7}, Hash32{8}, Hash32{9}};
  EXPECT_EQ(pool.check_admission(with_reserved, 1000), AdmissionError::NullifierReserved);
  EXPECT_EQ(pool.check_admission(without, 1000), std::nullopt);
}

TEST(MempoolInsert, DoubleSpendIsRefusedWhateverTheFeeOrHash) {
  Mempool pool(8);
  insert_ok(pool, {.seed = 3, .output_value = 100, .fee = 20});
  // Same seed and same input value: same nullifier, other hash (flags, fee split).
  for (const TxParams& params : {TxParams{.seed = 3, .output_value = 100, .fee = 20, .flags = 1},
                                 TxParams{.seed = 3, .output_value = 20, .fee = 100}}) {
    // Both variants spend an input of 120: 100 + 20 with other flags, then 20 + 100. The second
    // offers five times the pooled fee and is still refused, so a higher fee does not replace a
    // pooled spend.
    Transaction tx = make_transaction(params);
    EXPECT_EQ(pool.insert(std::move(tx)), InsertError(AdmissionError::NullifierReserved));
  }
  EXPECT_EQ(MempoolInspector::pooled(pool), 1u);
  EXPECT_TRUE(MempoolInspector::consistent(pool));
}

TEST(MempoolInsert, VerifyFailureLeavesThePoolUnchanged) {
  Mempool pool(8);
  insert_ok(pool, {.seed = 4, .fee = 15});
  Transaction bad = make_transaction({.seed = 5, .fee = 40});
  bad.public_inputs.flags = 99;  // no longer what was signed
  // Copied out now because the transaction is about to be moved into insert.
  const Hash32 bad_nullifier = bad.public_inputs.nullifier;
  EXPECT_EQ(pool.insert(std::move(bad)), InsertError(TxVerifyError::InvalidSignature));
  // The next three checks cover the pool's three parts in turn: the stored transactions, the fee
  // index, where a leak would show as 40, and the reserved nullifiers.
  EXPECT_EQ(MempoolInspector::pooled(pool), 1u);
  EXPECT_EQ(MempoolInspector::fees(pool), std::vector<std::uint64_t>{15});
  EXPECT_EQ(pool.check_admission({&bad_nullifier, 1}, 40), std::nullopt);
}

TEST(MempoolInsert, TakesTheTransactionOverAndLeavesTheCallerNoSecret) {
  Mempool pool(8);
  for (std::uint64_t fee : {std::uint64_t{50}, std::uint64_t{5}}) {  // pooled, then refused
    Transaction tx = make_transaction({.seed = 6 + fee, .fee = fee});
    (void)pool.insert(std::move(tx));
    // Reading after the move is deliberate. Insert must leave the source zeroed whether it pooled
    // the transaction (fee 50) or refused it (fee 5, below the minimum of 10).
    EXPECT_EQ(tx.input_note.owner, Hash32{}) << fee;
    EXPECT_EQ(tx.input_note.value, 0u) << fee;
    EXPECT_EQ(tx.spending_secret, Hash32{}) << fee;
    EXPECT_EQ(tx.output_note.blinding, Hash32{}) << fee;
  }
}

TEST(MempoolInsert, BelowCapacityAnyAdmissibleFeeIsPooled) {
  Mempool pool(4);
  insert_ok(pool, {.seed = 10, .fee = 100});
  insert_ok(pool, {.seed = 11, .fee = 100});
  insert_ok(pool, {.seed = 12, .fee = 10});
  // The index has one entry per distinct fee, so three pooled transactions show two fees. Fee 10
  // got in below the others because one of the four slots was still free.
  EXPECT_EQ(MempoolInspector::fees(pool), (std::vector<std::uint64_t>{10, 100}));
}

TEST(MempoolInsert, FullPoolEvictsTheNewestLowestFeeForAStrictlyHigherFee) {
  // 10,000 pooled, lowest fee 50. The fillers (fees 60..159) go in unsigned through the
  // write-locked step; the transactions the test looks at go through insert.
  Mempool pool(MEMPOOL_CAPACITY);
  // Leaves exactly two free slots for the fee-50 pair. Seeds from 100,000 up keep the fillers'
  // nullifiers apart from those of the small seeds used below.
  for (std::uint64_t i = 0; i < MEMPOOL_CAPACITY - 2; ++i) {
    ASSERT_EQ(MempoolInspector::pool_verified(pool, make_transaction({.seed = 100'000 + i, .fee = 60 + i % 100, .sign = false})),
              std::nullopt);
  }
  // Pooling order matters here: of two equal fees, the one pooled second must be the one evicted.
  const Hash32 older50 = insert_ok(pool, {.seed = 21, .fee = 50});
  const TxParams newer50_params{.seed = 22, .fee = 50};
  const Hash32 newer50 = insert_ok(pool, newer50_params);
  ASSERT_EQ(MempoolInspector::pooled(pool), MEMPOOL_CAPACITY);

  // Equal to the lowest fee: refused, by the check and by insert.
  const Hash32 fresh{0x42};
  // Uses a nullifier that is not in the pool, so the fee comparison alone decides the answer.
  EXPECT_EQ(pool.check_admission({&fresh, 1}, 50), AdmissionError::PoolFull);
  EXPECT_EQ(pool.insert(make_transaction({.seed = 24, .fee = 50})), InsertError(AdmissionError::PoolFull));
  EXPECT_EQ(MempoolInspector::pooled(pool), MEMPOOL_CAPACITY);

  // One more: admitted, and the most recently pooled fee-50 transaction leaves.
  EXPECT_EQ(pool.check_admission({&fresh, 1}, 51), std::nullopt);
  const Hash32 admitted = insert_ok(pool, {.seed = 25, .fee = 51});
  EXPECT_EQ(MempoolInspector::pooled(pool), MEMPOOL_CAPACITY);
  EXPECT_TRUE(MempoolInspector::consistent(pool));

  // The evicted transaction's nullifier is free again.
  const Hash32 evicted_nullifier = nullifier_of(newer50_params);
  // The pool is full and its lowest fee is still 50, held by the older transaction. Fee 52 beats
  // that, so a nullifier left reserved is what would make this fail.
  EXPECT_EQ(pool.check_admission({&evicted_nullifier, 1}, 52), std::nullopt);

  // Asks for one more than capacity, so a surplus transaction would show up in the size check.
  const auto drained = hashes_of(pool.drain(MEMPOOL_CAPACITY + 1));
  EXPECT_EQ(drained.size(), MEMPOOL_CAPACITY);
  EXPECT_EQ(std::count(drained.begin(), drained.end(), newer50), 0);
  EXPECT_EQ(std::count(drained.begin(), drained.end(), older50), 1);
  EXPECT_EQ(std::count(drained.begin(), drained.end(), admitted), 1);
  // Lowest fees come last: ..., the 51 that came in, then the fee-50 survivor.
  EXPECT_EQ(drained[drained.size() - 2], admitted);
  // With fee 50 evicted once and 51 admitted, the lowest two left are 51 and 50, in that order.
  EXPECT_EQ(drained.back(), older50);
}

// With capacity 0 the pool is full and empty at once: there is no lowest fee to beat and nothing
// to evict, so even fee 1000 must be refused.
TEST(MempoolInsert, ZeroCapacityRefusesEverything) {
  Mempool pool(0);
  const Hash32 n{3};
  EXPECT_EQ(pool.check_admission({&n, 1}, 1000), AdmissionError::PoolFull);
  EXPECT_EQ(pool.insert(make_transaction({.seed = 30, .fee = 1000})), InsertError(AdmissionError::PoolFull));
  EXPECT_TRUE(pool.drain(10).empty());
}

TEST(MempoolDrain, HighestFeeFirstNewestFirstWithinAFee) {
  Mempool pool(8);
  const Hash32 a = insert_ok(pool, {.seed = 40, .fee = 30});
  const Hash32 b = insert_ok(pool, {.seed = 41, .fee = 70});
  const Hash32 c = insert_ok(pool, {.seed = 42, .fee = 70});

  // Both have fee 70 and c was pooled after b, so c leaves first.
  EXPECT_EQ(hashes_of(pool.drain(2)), (std::vector<Hash32>{c, b}));
  // Fee 70 must vanish from the index with its last transaction; an empty list left behind would
  // also fail the consistency check.
  EXPECT_EQ(MempoolInspector::fees(pool), std::vector<std::uint64_t>{30});
  EXPECT_EQ(MempoolInspector::pooled(pool), 1u);
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  // Asking for more than is left returns what there is.
  EXPECT_EQ(hashes_of(pool.drain(2)), std::vector<Hash32>{a});
}

TEST(MempoolDrain, StopsAtMaxAndKeepsTheRestOfAFee) {
  Mempool pool(8);
  const Hash32 a = insert_ok(pool, {.seed = 43, .fee = 20});
  const Hash32 b = insert_ok(pool, {.seed = 44, .fee = 20});
  const Hash32 c = insert_ok(pool, {.seed = 45, .fee = 20});
  EXPECT_EQ(hashes_of(pool.drain(1)), std::vector<Hash32>{c});
  EXPECT_TRUE(pool.drain(0).empty());
  // Fee 20 stays indexed because a and b still carry it; taking one transaction must not drop the
  // whole list.
  EXPECT_EQ(MempoolInspector::fees(pool), std::vector<std::uint64_t>{20});
  EXPECT_EQ(hashes_of(pool.drain(5)), (std::vector<Hash32>{b, a}));
  EXPECT_TRUE(MempoolInspector::fees(pool).empty());
}

TEST(MempoolDrain, ReleasesNullifiersSoTheSameTransactionCanBePooledAgain) {
  Mempool pool(8);
  const TxParams params{.seed = 46, .fee = 25};
  insert_ok(pool, params);
  ASSERT_EQ(pool.drain(1).size(), 1u);
  const Hash32 n = nullifier_of(params);
  // Checked before pooling again, so a nullifier still held after the drain is reported here
  // directly.
  EXPECT_EQ(pool.check_admission({&n, 1}, 25), std::nullopt);
  insert_ok(pool, params);
  EXPECT_EQ(MempoolInspector::pooled(pool), 1u);
}

TEST(MempoolDrain, EmptyPoolGivesNothing) {
  Mempool pool(8);
  EXPECT_TRUE(pool.drain(1000).empty());
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  EXPECT_TRUE(MempoolInspector::fees(pool).empty());
}

TEST(MempoolDrain, ThousandOfFifteenHundredTakesTheHighestFees) {
  // Unsigned transactions pooled through the write-locked step: this is about ordering only.
  Mempool pool(MEMPOOL_CAPACITY);
  for (std::uint64_t i = 0; i < 1500; ++i) {
    // 7919 shares no factor with 400, so any 400 consecutive values of i give each fee from 10 to
    // 409 once. Over 1500 transactions a fee therefore occurs three or four times. The first ones
    // are 10, 329 and 248.
    const std::uint64_t fee = 10 + (i * 7919) % 400;  // repeated fees, in scrambled order
    ASSERT_EQ(MempoolInspector::pool_verified(pool, make_transaction({.seed = 1000 + i, .fee = fee, .sign = false})),
              std::nullopt);
  }
  const std::vector<Transaction> drained = pool.drain(1000);
  ASSERT_EQ(drained.size(), 1000u);
  // With this comparison the check fails when a later fee is higher than the one before it; equal
  // neighbours pass.
  EXPECT_TRUE(std::is_sorted(drained.begin(), drained.end(), [](const Transaction& x, const Transaction& y) {
    return x.public_inputs.fee > y.public_inputs.fee;
  }));
  const std::uint64_t lowest_drained = drained.back().public_inputs.fee;
  const std::vector<Transaction> rest = pool.drain(1000);
  ASSERT_EQ(rest.size(), 500u);
  // Equality is allowed because the cut at 1000 may fall between transactions of the same fee.
  for (const Transaction& tx : rest) EXPECT_LE(tx.public_inputs.fee, lowest_drained);
}

TEST(MempoolPutBack, UnusedDrainLeavesThePoolAsIfNeverDrained) {
  Mempool pool(8);
  const Hash32 a = insert_ok(pool, {.seed = 50, .fee = 30});
  const Hash32 b = insert_ok(pool, {.seed = 51, .fee = 70});
  const Hash32 c = insert_ok(pool, {.seed = 52, .fee = 70});
  const Hash32 d = insert_ok(pool, {.seed = 53, .fee = 70});
  std::vector<Transaction> drained = pool.drain(3);
  // The drained list runs from newest to oldest within fee 70. Pooling it again front to back
  // would make b the newest and reverse the three, so the final check depends on put_back
  // restoring their relative age.
  ASSERT_EQ(hashes_of(drained), (std::vector<Hash32>{d, c, b}));

  EXPECT_EQ(pool.put_back(std::move(drained)), 3u);
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  // Same order as before the first drain: by fee, then newest first within a fee.
  EXPECT_EQ(hashes_of(pool.drain(8)), (std::vector<Hash32>{d, c, b, a}));
}

TEST(MempoolPutBack, AppliesTheAdmissionRulesAsTheyStandNow) {
  // Capacity 3. Drained: b (fee 40), e (fee 25), a (fee 15). While they are out, a transaction
  // with e's nullifier and two others fill the pool.
  Mempool pool(3);
  insert_ok(pool, {.seed = 60, .fee = 15});
  const Hash32 b = insert_ok(pool, {.seed = 61, .fee = 40});
  // Spends an input of 100 + 25 = 125. The later transaction with seed 62 spends 95 + 30 = 125,
  // which is why the two share a nullifier.
  insert_ok(pool, {.seed = 62, .output_value = 100, .fee = 25});
  std::vector<Transaction> drained = pool.drain(3);
  ASSERT_EQ(drained.size(), 3u);
  const Hash32 e_again = insert_ok(pool, {.seed = 62, .output_value = 95, .fee = 30});  // e's nullifier
  insert_ok(pool, {.seed = 63, .fee = 20});
  const Hash32 d = insert_ok(pool, {.seed = 64, .fee = 35});

  // b beats the lowest fee (c, 20) and evicts it; e's nullifier is reserved; a (15) is then
  // below the lowest pooled fee (30).
  EXPECT_EQ(pool.put_back(std::move(drained)), 1u);
  // The returned 1 counts what was pooled, not what was handed in. The pool went from fees 35, 30,
  // 20 to 40, 35, 30.
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  EXPECT_EQ(hashes_of(pool.drain(8)), (std::vector<Hash32>{b, d, e_again}));
}

// More records at once than the pool's slab has slots (capacity + 64): the rest live on the heap,
// and every record, wherever it lives, is pooled, refused or evicted and freed in its own way
// (the address sanitizer build checks the freeing).
TEST(MempoolPutBack, MoreRecordsThanTheSlabHoldsArePooledOrDroppedAlike) {
  constexpr std::uint64_t kCapacity = 3;
  // 3 + 64 + 20 = 87 records with fees 10 to 96, so the last one built has the highest fee.
  constexpr std::uint64_t kRecords = kCapacity + 64 + 20;
  Mempool pool(kCapacity);
  std::vector<Transaction> many;
  for (std::uint64_t i = 0; i < kRecords; ++i) many.push_back(make_transaction({.seed = 500 + i, .fee = 10 + i}));
  const Hash32 top = many.back().public_inputs.tx_hash();
  EXPECT_EQ(pool.put_back(std::move(many)), kCapacity);
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  // Evictions and new arrivals keep reusing places.
  for (std::uint64_t i = 0; i < 10; ++i) insert_ok(pool, {.seed = 700 + i, .fee = 1000 + i});
  EXPECT_TRUE(MempoolInspector::consistent(pool));
  const std::vector<Transaction> drained = pool.drain(8);
  ASSERT_EQ(drained.size(), kCapacity);
  // The ten arrivals paid 1000 to 1009 and three places exist, so 1009, 1008 and 1007 remain.
  EXPECT_EQ(drained.front().public_inputs.fee, 1009u);
  // The best of the first batch paid 96, so it must have been evicted by the arrivals. If it had
  // survived, it would be the lowest fee and come last.
  EXPECT_NE(hashes_of(drained).back(), top);
}

TEST(MempoolPutBack, NothingToPutBack) {
  Mempool pool(2);
  // An empty list counts zero and must not leave a fee entry behind.
  EXPECT_EQ(pool.put_back({}), 0u);
  EXPECT_TRUE(MempoolInspector::fees(pool).empty());
}

}  // namespace
}  // namespace vantorel
