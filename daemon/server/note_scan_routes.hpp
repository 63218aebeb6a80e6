#pragma once
// POST /v1/wallet/notes/scan (chain-wide note figures, the address echoed) and
// POST /v1/wallet/notes/fuzzy-scan (leaf indexes of the commitments whose first two bytes, read
// big-endian, equal a bucket id, padded with decoys to a multiple of 16 entries).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/node_state.hpp"
#include "daemon/server/json_route.hpp"
#include "json/schema.hpp"

namespace vantorel::daemon::server {

inline constexpr std::uint64_t FUZZY_MIN_RESULTS = 16;
inline constexpr std::uint64_t FUZZY_MAX_RESULTS = 1000;
inline constexpr std::uint64_t FUZZY_PAD_BLOCK = 16;

struct NoteScanRequest {
  std::string address;  // any text; echoed, never interpreted
};
inline constexpr json::FieldSpec kNoteScanRequestFields[] = {json::field<&NoteScanRequest::address>("address")};
inline constexpr json::Record<NoteScanRequest> kNoteScanRequest{"struct NoteScanRequest", kNoteScanRequestFields};

struct NoteScanResponse {
  std::string address;
  std::uint64_t total_notes_in_state = 0;
  std::string current_state_root;  // 64 lowercase hex digits
};
inline constexpr json::FieldSpec kNoteScanResponseFields[] = {
    json::field<&NoteScanResponse::address>("address"),
    json::field<&NoteScanResponse::total_notes_in_state>("total_notes_in_state"),
    json::field<&NoteScanResponse::current_state_root>("current_state_root"),
};
inline constexpr json::Record<NoteScanResponse> kNoteScanResponse{"struct NoteScanResponse", kNoteScanResponseFields};

struct FuzzySyncQuery {
  std::uint16_t bucket_id = 0;
  std::uint64_t start_leaf_index = 0;
  std::uint64_t max_results = 0;  // clamped to FUZZY_MIN_RESULTS..FUZZY_MAX_RESULTS
};
inline constexpr json::FieldSpec kFuzzySyncQueryFields[] = {
    json::field<&FuzzySyncQuery::bucket_id>("bucket_id"),
    json::field<&FuzzySyncQuery::start_leaf_index>("start_leaf_index"),
    json::field<&FuzzySyncQuery::max_results>("max_results"),
};
inline constexpr json::Record<FuzzySyncQuery> kFuzzySyncQuery{"struct FuzzySyncQuery", kFuzzySyncQueryFields};

struct FuzzySyncEntry {
  std::uint64_t leaf_index = 0;
  Hash32 commitment{};  // written as an array of 32 numbers
  friend bool operator==(const FuzzySyncEntry&, const FuzzySyncEntry&) = default;
};
inline constexpr json::FieldSpec kFuzzySyncEntryFields[] = {
    json::field<&FuzzySyncEntry::leaf_index>("leaf_index"),
    json::field<&FuzzySyncEntry::commitment>("commitment"),
};
inline constexpr json::Record<FuzzySyncEntry> kFuzzySyncEntry{"struct FuzzySyncEntry", kFuzzySyncEntryFields};

// Reads the note count, then the state root; a store failure answers 500 with its text.
HandlerResult<NoteScanResponse> note_scan_handler(const NodeState& state, NoteScanRequest request);

// Reads the note count N once (a failure answers 500 with the store text), then walks leaves
// start_leaf_index.. N-1 in order in one read transaction, collecting up to the clamped limit of
// matches; a leaf without a stored node is 32 zero bytes. A leaf that cannot be read (a stored
// value that is not 32 bytes, or a failed read: the walk's transaction cannot begin or its
// cursor fails, which ends the walk) is skipped and the request still succeeds. Then decoys:
// d = 0, 1, ... with commitment BLAKE3("TLVN_DECOY_NOTE_V1" || bucket big-endian || d LE) and
// leaf index 2^64 - 1 - d, up to max(1, ceil(k / 16)) x 16 entries in all.
HandlerResult<std::vector<FuzzySyncEntry>> fuzzy_scan_handler(const NodeState& state, const FuzzySyncQuery& query);

// The decoy entry d of a bucket.
FuzzySyncEntry fuzzy_decoy(std::uint16_t bucket_id, std::uint64_t d);

// The reply body: a compact JSON array of entries.
std::string fuzzy_entries_json(const std::vector<FuzzySyncEntry>& entries);

Handler note_scan_route(std::shared_ptr<const NodeState> state);
Handler fuzzy_scan_route(std::shared_ptr<const NodeState> state);

}  // namespace vantorel::daemon::server
