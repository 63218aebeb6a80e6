/*
 * Answers the two note routes from the store. The fuzzy scan reads the note count, walks the
 * leaves into Matches until that is full or the leaves end, then pads the result with decoys. A
 * failure to read the count or the root becomes a 500 reply, whereas a failure during the walk
 * only leaves matches out, with decoys filling the last block.
 */
#include "daemon/server/note_scan_routes.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "json/writer.hpp"
#include "protocol/hex.hpp"
#include "protocol/tagged_hash.hpp"

namespace vantorel::daemon::server {
namespace {

RpcError store_failure(const StoreError& e) { return RpcError{500, e.fmt_display()}; }

// Bytes 0x12, 0x34 give bucket 0x1234, that is 4660.
std::uint16_t bucket_of(const Hash32& commitment) {
  return static_cast<std::uint16_t>((commitment[0] << 8) | commitment[1]);
}

// Collects the matches of one scan in leaf order, up to its limit.
class Matches {
 public:
  // Reserves room for the whole limit at once, so the limit must be clamped before it gets here.
  Matches(std::uint16_t bucket, std::uint64_t limit) : bucket_(bucket), limit_(limit) { entries_.reserve(limit); }

  bool full() const { return entries_.size() >= limit_; }

  void stored_leaf(std::uint64_t index, const Hash32& commitment) {
    if (!full() && bucket_of(commitment) == bucket_) entries_.push_back({index, commitment});
  }

  // Leaves [from, to) have no stored node: each is 32 zero bytes, a match for bucket 0 only.
  void empty_leaves(std::uint64_t from, std::uint64_t to) {
    if (bucket_ != 0) return;
    // Testing full() on each step bounds the work by the limit, however long the gap is.
    for (std::uint64_t i = from; i < to && !full(); ++i) entries_.push_back({i, Hash32{}});
  }

  // Callable only on an expiring object, because it empties the collection.
  std::vector<FuzzySyncEntry> take() && { return std::move(entries_); }

 private:
  std::uint16_t bucket_;
  std::uint64_t limit_;
  std::vector<FuzzySyncEntry> entries_;
};

}  // namespace

HandlerResult<NoteScanResponse> note_scan_handler(const NodeState& state, NoteScanRequest request) {
  const auto count = state.store.read_note_count();
  if (!count.ok()) return store_failure(count.error());
  const auto root = state.store.read_state_root();
  if (!root.ok()) return store_failure(root.error());
  return NoteScanResponse{std::move(request.address), count.value(), hex::encode(root.value())};
}

// Depends on its arguments alone, so the same bucket and d give the same entry on every call.
// Indexes count down from the top of the range: d = 0 gives 18446744073709551615, d = 1 one less.
FuzzySyncEntry fuzzy_decoy(std::uint16_t bucket_id, std::uint64_t d) {
  const std::array<std::uint8_t, 2> bucket_be = {static_cast<std::uint8_t>(bucket_id >> 8),
                                                 static_cast<std::uint8_t>(bucket_id & 0xFF)};
  const auto d_le = u64_le(d);
  return FuzzySyncEntry{std::numeric_limits<std::uint64_t>::max() - d, tagged_hash(tags::kDecoyNote, {bucket_be, d_le})};
}

HandlerResult<std::vector<FuzzySyncEntry>> fuzzy_scan_handler(const NodeState& state, const FuzzySyncQuery& query) {
  const auto count = state.store.read_note_count();
  if (!count.ok()) return store_failure(count.error());
  const std::uint64_t note_count = count.value();
  // A request for 0 results is raised to 16 and one for 5000 lowered to 1000.
  const std::uint64_t limit = std::clamp(query.max_results, FUZZY_MIN_RESULTS, FUZZY_MAX_RESULTS);

  // Leaves never change once written, so one read transaction and one cursor give the same
  // answer as a lookup per leaf. When the transaction cannot begin, every leaf counts as unread.
  Matches matches(query.bucket_id, limit);
  // A start at or past the count skips the walk, and the reply then holds decoys only.
  if (query.start_leaf_index < note_count) {
    if (auto txn = state.store.begin_read(); txn.ok()) {
      const MerkleNodeTable nodes = state.store.open_merkle_nodes(txn.value());
      std::uint64_t next = query.start_leaf_index;  // first leaf not yet accounted for
      const auto walked = nodes.walk_leaves(next, note_count, [&](std::uint64_t index, const Hash32* commitment) {
        // Fills the gap before this leaf first, which keeps the entries in leaf order: with next
        // at 5 and index 8, leaves 5, 6 and 7 are taken as empty.
        matches.empty_leaves(next, index);
        if (commitment != nullptr) matches.stored_leaf(index, *commitment);  // else: unreadable, skipped
        // Advances past an unreadable leaf too; otherwise the next gap would include it and report
        // it as an empty leaf.
        next = index + 1;
        return !matches.full();
      });
      // After a cursor failure the leaves not reached count as unread.
      if (walked.ok()) matches.empty_leaves(next, note_count);
    }
  }

  std::vector<FuzzySyncEntry> entries = std::move(matches).take();
  const std::uint64_t found = entries.size();
  // Rounds up to whole blocks, with at least one: 0 found gives 16, 16 stays 16 and 17 gives 32.
  const std::uint64_t total = std::max<std::uint64_t>(1, (found + FUZZY_PAD_BLOCK - 1) / FUZZY_PAD_BLOCK) * FUZZY_PAD_BLOCK;
  entries.reserve(total);
  for (std::uint64_t d = 0; d < total - found; ++d) entries.push_back(fuzzy_decoy(query.bucket_id, d));
  return entries;
}

std::string fuzzy_entries_json(const std::vector<FuzzySyncEntry>& entries) {
  std::string out;
  // 140 is a starting size, not a bound: an entry with a 20-digit index and all three-digit bytes
  // takes 178 characters, and the string then grows.
  out.reserve(entries.size() * 140 + 2);
  json::Writer w(out);
  w.begin_array();
  for (const FuzzySyncEntry& e : entries) json::write(w, e, kFuzzySyncEntry);
  w.end_array();
  return out;
}

Handler note_scan_route(std::shared_ptr<const NodeState> state) {
  // Takes the request by non-const reference so that the address can be moved into the response
  // instead of copied.
  return json_route(kNoteScanRequest, [state = std::move(state)](NoteScanRequest& request) {
    return reply_from(note_scan_handler(*state, std::move(request)), kNoteScanResponse);
  });
}

Handler fuzzy_scan_route(std::shared_ptr<const NodeState> state) {
  // The captured pointer keeps the node state alive for as long as the handler exists.
  return json_route(kFuzzySyncQuery, [state = std::move(state)](const FuzzySyncQuery& query) {
    const auto result = fuzzy_scan_handler(*state, query);
    // reply_from needs a record table for the success type; the result here is a bare list, so
    // both outcomes are handled by hand.
    if (const auto* e = std::get_if<RpcError>(&result)) return error_reply(*e);
    return json_reply(fuzzy_entries_json(std::get<std::vector<FuzzySyncEntry>>(result)));
  });
}

}  // namespace vantorel::daemon::server
