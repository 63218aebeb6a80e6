#pragma once
// The block assembler of a mining node. miner_task ticks on a fixed schedule; each tick drains up
// to MAX_BLOCK_TXS transactions from the pool (highest fee first), assembles them into a block,
// commits it, announces it on the event channel, logs it and sends it to every registered peer.
//
// assemble_block re-checks every drained transaction as the block circuit would, builds the
// fixed-size placeholder aggregate proof, and commits through the store's conditional apply: the
// block is committed only if the chain tip is still the one it was built on, so no other commit
// (a peer's block) can come between the tip read and this commit. Store calls block the calling
// thread. No failure ends the task: a failed tick logs one error line and the next starts afresh.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "daemon/asio.hpp"

#include <boost/asio/redirect_error.hpp>

#include "daemon/node_state.hpp"
#include "protocol/block.hpp"
#include "protocol/transaction.hpp"
#include "storage/chain_store.hpp"

namespace vantorel {
class PeerManager;
}

namespace vantorel::daemon {

inline constexpr std::size_t MAX_BLOCK_TXS = 1000;
inline constexpr std::uint64_t KOALABEAR_MODULUS = 0x7F000001;  // the KoalaBear prime
inline constexpr std::size_t AGGREGATE_PROOF_LEN = 150'000;
inline constexpr std::uint8_t AGGREGATE_PROOF_FILL = 0xAB;
inline constexpr std::uint32_t ASSEMBLED_DIFFICULTY_BITS = 0x1F07FFFF;
inline constexpr std::uint64_t ASSEMBLED_NONCE = 0;

// Nothing left to put in a block (every transaction was already spent on chain).
struct NoBlock {
  friend bool operator==(const NoBlock&, const NoBlock&) = default;
};
// Why an assembly failed; the text follows "Mining assembler error: " in the log. `unused`: the
// transactions handed in that the failure did not rule out (all but those found spent on chain
// and one that failed a circuit check), in their order, for the pool to take back.
struct AssemblyError {
  std::string text;
  std::vector<Transaction> unused;
};
// NoBlock, the committed block, or the error.
using AssemblyOutcome = std::variant<NoBlock, Block, AssemblyError>;

// Takes the drained transactions (in drain order); a block or NoBlock consumes them, an error
// hands back the unused ones:
//  1 drops those whose nullifier the chain has spent ("Storage query failed: {}" on a store
//    error); 2 none left: NoBlock; 3 reads the tip (height = tip + 1, or 1 with a zero previous
//    hash; a tip at the largest height is an error); 4 reads the clock; 5 circuit checks, first
//    failure "Circuit proof generation error: {}"; 6-7 proof digest and aggregate proof;
//    8-10 records, state root (read before the commit), header; 11 commits only on the tip read
//    in step 3 ("Failed to commit block to storage: {}"); 12 sends NewBlock; 13 the block.
// It is build_block followed by commit_built_block.
AssemblyOutcome assemble_block(const ChainStore& store, const server::EventSender& events,
                               std::vector<Transaction> transactions);

// A block built but not yet committed, with the tip it was built on (nullopt: the empty chain)
// and the transactions it holds, in block order (handed back if the commit fails).
struct BuiltBlock {
  Block block;
  std::optional<ChainTip> built_on;
  std::vector<Transaction> transactions;
};

// Steps 1-10 of assemble_block: the block, NoBlock or the error; nothing is written.
std::variant<NoBlock, BuiltBlock, AssemblyError> build_block(const ChainStore& store,
                                                             std::vector<Transaction> transactions);

// Steps 11-13: commits the block only while the stored tip is still `built.built_on` (else
// "Failed to commit block to storage: Chain tip moved while the block was being assembled"),
// then sends NewBlock and gives the block; a failed commit hands back `built.transactions`.
AssemblyOutcome commit_built_block(const ChainStore& store, const server::EventSender& events, BuiltBlock built);

// The AGGREGATE_PROOF_LEN bytes of a block at `height` holding these transactions, in block
// order: the aggregate tag, the digest over height, records and signatures, then filler.
Bytes build_aggregate_proof(std::uint64_t height, std::span<const Transaction> transactions);

// What one tick did.
enum class TickResult {
  Idle,     // nothing drained: no store access, no line, no event
  NoBlock,  // everything drained was already spent on chain
  Failed,   // one ERROR line "Mining assembler error: {}"
  Mined,    // committed, announced, logged ("Mined Block #..."), broadcast
};

// One tick: drain up to MAX_BLOCK_TXS from the pool, then finish_tick.
TickResult miner_tick(const NodeState& state, PeerManager& peers);

// The part of a tick after the drain: assemble, then log, and on success broadcast the block. A
// failed tick puts the unused transactions back into the pool (Mempool::put_back), so that an
// accepted transaction is not lost with a block that could not be made or committed.
TickResult finish_tick(const NodeState& state, PeerManager& peers, std::vector<Transaction> drained);

// Tick k is due at start + k * period (the first at once). The arithmetic saturates: a due time
// past the clock's range is the clock's largest time point, so a huge period never overflows.
template <class TimePoint>
class TickSchedule {
 public:
  using Duration = typename TimePoint::duration;
  TickSchedule(TimePoint start, Duration period) : start_(start), period_(period) {}

  TimePoint due(std::uint64_t k) const {
    using Rep = typename Duration::rep;
    const Rep period = period_.count();
    const Rep room = (TimePoint::max() - start_).count();
    if (period <= 0 || k == 0) return start_;
    if (k > static_cast<std::uint64_t>(room / period)) return TimePoint::max();
    return start_ + Duration(static_cast<Rep>(k) * period);
  }

 private:
  TimePoint start_;
  Duration period_;
};

// The tick period of an interval in whole seconds, saturated to the largest steady duration.
std::chrono::steady_clock::duration tick_period(std::uint64_t seconds);

// Runs tick() for k = 0, 1, 2, ... each at its due time of TickSchedule(now, period). A tick that
// is already due when the previous one ends runs at once, so after a slow tick every overdue tick
// runs back to back until the schedule is caught up; none is skipped. Never returns on its own.
template <class Timer, class Tick>
asio::awaitable<void> run_tick_schedule(Timer& timer, typename Timer::duration period, Tick tick) {
  const TickSchedule<typename Timer::time_point> schedule(Timer::clock_type::now(), period);
  for (std::uint64_t k = 0;; ++k) {
    timer.expires_at(schedule.due(k));
    error_code ec;
    // Named, so that no temporary lives across the suspension: GCC 12 destroys such temporaries
    // twice when the coroutine is destroyed while suspended (as it is at shutdown).
    auto wait = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    tick();
  }
}

// Logs "Mining node active: assembling blocks every {}s", then runs miner_tick on the schedule of
// `assemble_interval` seconds until the runtime is dropped. Precondition: assemble_interval > 0
// (start-up refuses 0).
asio::awaitable<void> miner_task(std::shared_ptr<const NodeState> state, std::shared_ptr<PeerManager> peers,
                                 std::uint64_t assemble_interval);

}  // namespace vantorel::daemon
