#pragma once
// What the node knows about its live peers, keyed by peer address text ("ip:port", "[v6]:port",
// or a configured peer text as given):
// - PeerTable: the tip each peer announced, a score and a ban flag; at most MAX_PEERS entries,
//   never removed.
// - PeerManager: the broadcast registry, one outgoing-queue sending handle per peer address.
// Both are safe to use from any thread. Lock order: the registry's lock before the table's, never
// the reverse; no lock is held while waiting (sends never wait).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "node/outgoing_queue.hpp"
#include "node/p2p_message.hpp"

namespace vantorel {

inline constexpr std::size_t MAX_PEERS = 100;
inline constexpr std::int32_t INITIAL_PEER_SCORE = 100;

struct PeerInfo {
  std::string address;
  std::uint64_t tip_height = 0;
  Hash32 tip_hash{};
  std::int32_t score = INITIAL_PEER_SCORE;
  bool banned = false;
  friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

class PeerTable {
 public:
  explicit PeerTable(std::size_t max_peers = MAX_PEERS) : max_peers_(max_peers) {}

  // Replaces a recorded, unbanned peer's tip; records a new address while the table holds fewer
  // than max_peers entries; otherwise changes nothing (silently).
  void update_peer_tip(const std::string& address, std::uint64_t tip_height, const Hash32& tip_hash);

  // False for an address never recorded.
  bool is_banned(const std::string& address) const;

  std::optional<PeerInfo> find(const std::string& address) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, PeerInfo> peer_infos_;
  const std::size_t max_peers_;
};

class PeerManager {
 public:
  explicit PeerManager(std::shared_ptr<PeerTable> peer_table);

  // Stores the handle under the address, replacing (and dropping) one stored earlier; drops it
  // instead when the address is banned.
  void register_peer(const std::string& address, QueueSender sender);

  // A connection that ends removes its entry, but only while the entry still holds a handle of
  // that connection's own queue: a newer registration under the same address stays.
  void unregister_peer(const std::string& address, const QueueSender& own);

  // Encodes the message once and queues the same immutable frame for every registered, unbanned
  // address, the message's origin included. Entries whose queue has ended (receiving side gone,
  // closed, or overflowed by this send) are removed afterwards. Nothing is reported; a message that
  // cannot be encoded is dropped.
  void broadcast_message(const P2pMessage& message);

  std::size_t registered_count() const;
  // Whether the address's entry holds a handle of the given queue.
  bool holds(const std::string& address, const QueueSender& sender) const;
  const std::shared_ptr<PeerTable>& peer_table() const { return peer_table_; }

 private:
  std::shared_ptr<PeerTable> peer_table_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, QueueSender> queues_;
};

}  // namespace vantorel
