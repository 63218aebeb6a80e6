#include "daemon/assembler.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "daemon/format.hpp"
#include "daemon/logging.hpp"
#include "daemon/server/node_event.hpp"
#include "node/p2p_message.hpp"
#include "node/peer_registry.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel::daemon {
namespace {

constexpr std::string_view kStorageQueryFailed = "Storage query failed: ";
constexpr std::string_view kCircuitError = "Circuit proof generation error: ";
constexpr std::string_view kCommitFailed = "Failed to commit block to storage: ";
constexpr std::string_view kSemanticFailure = "Transaction failed semantic integrity or MAYO-3 signature check";
constexpr std::string_view kBalanceFailure = "AIR balance conservation violation in KoalaBear field";
constexpr std::string_view kZeroFeeFailure = "Zero-fee transactions only allowed for coinbase at index 0";
// The store refused nothing, but the tip was no longer the one the block was built on.
constexpr std::string_view kTipMoved = "Chain tip moved while the block was being assembled";

// The error `prefix` + `text`, handing back `unused`.
AssemblyError error(std::string_view prefix, std::string_view text, std::vector<Transaction>&& unused) {
  std::string out;
  out.reserve(prefix.size() + text.size());
  out.append(prefix).append(text);
  return AssemblyError{std::move(out), std::move(unused)};
}

// The circuit's three constraints for the transaction at block index j; the first violated
// rule's text, or nothing.
std::optional<std::string_view> circuit_violation(const Transaction& tx, std::size_t j) {
  if (tx.verify().has_value()) return kSemanticFailure;
  const std::uint64_t p = KOALABEAR_MODULUS;
  const std::uint64_t input = tx.input_note.value % p;
  const std::uint64_t output = tx.output_note.value % p;
  const std::uint64_t fee = tx.public_inputs.fee % p;
  if (input != (output + fee) % p) return kBalanceFailure;  // both terms < 2^31: no overflow
  if (j > 0 && tx.public_inputs.fee == 0) return kZeroFeeFailure;
  return std::nullopt;
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

Bytes build_aggregate_proof(std::uint64_t height, std::span<const Transaction> transactions) {
  TaggedHasher digest(tags::kAggregateProof);
  digest.u64(height);
  for (const Transaction& tx : transactions) {
    digest.bytes(tx.public_inputs.to_bytes());
    digest.bytes(tx.signature.bytes());
  }
  const Hash32 d = digest.finish();

  Bytes proof(AGGREGATE_PROOF_LEN, AGGREGATE_PROOF_FILL);
  const auto tag = tags::kAggregateProof;
  std::copy(tag.begin(), tag.end(), proof.begin());
  std::copy(d.begin(), d.end(), proof.begin() + static_cast<std::ptrdiff_t>(tag.size()));
  return proof;
}

std::variant<NoBlock, BuiltBlock, AssemblyError> build_block(const ChainStore& store,
                                                             std::vector<Transaction> transactions) {
  // 1. Spent filter: a transaction whose nullifier the chain has spent leaves without a word.
  std::vector<Transaction> included;
  included.reserve(transactions.size());
  for (auto it = transactions.begin(); it != transactions.end(); ++it) {
    const auto spent = store.is_nullifier_spent(it->public_inputs.nullifier);
    if (!spent.ok()) {
      // Not known to be spent: this one and every one not yet looked at.
      std::move(it, transactions.end(), std::back_inserter(included));
      return error(kStorageQueryFailed, spent.error().fmt_display(), std::move(included));
    }
    if (!spent.value()) included.push_back(std::move(*it));
  }
  transactions.clear();  // the spent ones (and the moved-from shells) are wiped here

  // 2. Nothing left.
  if (included.empty()) return NoBlock{};

  // 3. Tip.
  const auto tip = store.read_tip();
  if (!tip.ok()) return AssemblyError{tip.error().fmt_display(), std::move(included)};
  const std::optional<ChainTip> built_on = tip.value();
  BlockHeader header;
  if (built_on) {
    if (built_on->height == std::numeric_limits<std::uint64_t>::max()) {
      return AssemblyError{format("Chain tip height {} leaves no height for a next block", built_on->height),
                           std::move(included)};
    }
    header.height = built_on->height + 1;
    header.previous_hash = built_on->hash;
  } else {
    header.height = 1;
  }

  // 4. Timestamp, read once.
  header.timestamp = unix_seconds_now();

  // 5. Circuit checks, in block order; the first failure ends the assembly.
  for (std::size_t j = 0; j < included.size(); ++j) {
    if (const auto violation = circuit_violation(included[j], j)) {
      included.erase(included.begin() + static_cast<std::ptrdiff_t>(j));  // the one that failed goes
      return error(kCircuitError, *violation, std::move(included));
    }
  }

  // 6-7. Proof digest and aggregate proof.
  Block block;
  block.aggregate_proof = build_aggregate_proof(header.height, included);
  header.aggregate_proof_hash = blake3_plain(block.aggregate_proof);

  // 8. Records, in block order.
  block.public_inputs.reserve(included.size());
  for (const Transaction& tx : included) block.public_inputs.push_back(tx.public_inputs);

  // 9. State root before this block's commitments.
  const auto root = store.read_state_root();
  if (!root.ok()) return AssemblyError{root.error().fmt_display(), std::move(included)};
  header.state_root = root.value();

  // 10. Header.
  header.transactions_count = static_cast<std::uint32_t>(included.size());  // at most MAX_BLOCK_TXS
  header.difficulty_bits = ASSEMBLED_DIFFICULTY_BITS;
  header.nonce = ASSEMBLED_NONCE;
  block.header = header;
  return BuiltBlock{std::move(block), built_on, std::move(included)};
}

AssemblyOutcome commit_built_block(const ChainStore& store, const server::EventSender& events, BuiltBlock built) {
  // 11. Commit, only while the stored tip is still the one read in step 3 (tested inside the
  // commit's own write transaction, so no other block can be committed in between).
  const auto applied = store.apply_block_if(
      built.block, [&built](const std::optional<ChainTip>& stored) { return stored == built.built_on; });
  if (!applied.ok()) return error(kCommitFailed, applied.error().fmt_display(), std::move(built.transactions));
  if (applied.value() == ApplyOutcome::TipMoved) {
    return error(kCommitFailed, kTipMoved, std::move(built.transactions));
  }

  // 12. Announce; nobody listening is fine.
  (void)events.send(server::NewBlock{server::block_view_from_block(built.block)});

  // 13.
  return std::move(built.block);
}

AssemblyOutcome assemble_block(const ChainStore& store, const server::EventSender& events,
                               std::vector<Transaction> transactions) {
  auto built = build_block(store, std::move(transactions));
  if (auto* b = std::get_if<BuiltBlock>(&built)) return commit_built_block(store, events, std::move(*b));
  if (auto* e = std::get_if<AssemblyError>(&built)) return std::move(*e);
  return NoBlock{};
}

TickResult finish_tick(const NodeState& state, PeerManager& peers, std::vector<Transaction> drained) {
  AssemblyOutcome outcome = assemble_block(state.store, state.events, std::move(drained));
  if (std::holds_alternative<NoBlock>(outcome)) return TickResult::NoBlock;
  if (auto* e = std::get_if<AssemblyError>(&outcome)) {
    VANTOREL_ERROR("Mining assembler error: {}", e->text);
    // Those still admissible wait for the next tick; nothing else is said about them.
    state.mempool->put_back(std::move(e->unused));
    return TickResult::Failed;
  }
  const Block& block = std::get<Block>(outcome);
  VANTOREL_INFO("Mined Block #{} with {} transactions ({} bytes)", block.header.height,
                block.header.transactions_count, block.reported_size_bytes());
  peers.broadcast_message(P2pMessage{BroadcastBlock{block.to_bytes()}});
  return TickResult::Mined;
}

TickResult miner_tick(const NodeState& state, PeerManager& peers) {
  std::vector<Transaction> drained = state.mempool->drain(MAX_BLOCK_TXS);
  if (drained.empty()) return TickResult::Idle;
  return finish_tick(state, peers, std::move(drained));
}

std::chrono::steady_clock::duration tick_period(std::uint64_t seconds) {
  using Duration = std::chrono::steady_clock::duration;
  constexpr auto max_seconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  if (seconds > static_cast<std::uint64_t>(max_seconds)) return Duration::max();
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

asio::awaitable<void> miner_task(std::shared_ptr<const NodeState> state, std::shared_ptr<PeerManager> peers,
                                 std::uint64_t assemble_interval) {
  VANTOREL_INFO("Mining node active: assembling blocks every {}s", assemble_interval);
  // An interval of 0 never gets here (start-up refuses it); should it, tick once a second
  // rather than spin.
  const auto period = tick_period(std::max<std::uint64_t>(assemble_interval, 1));
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto tick = [&state, &peers] { miner_tick(*state, *peers); };
  auto ticks = run_tick_schedule(timer, period, tick);  // named: see run_tick_schedule
  co_await std::move(ticks);
}

}  // namespace vantorel::daemon
