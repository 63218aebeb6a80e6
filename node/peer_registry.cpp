#include "node/peer_registry.hpp"

#include <mutex>
#include <vector>

namespace vantorel {

// ---- PeerTable

void PeerTable::update_peer_tip(const std::string& address, std::uint64_t tip_height, const Hash32& tip_hash) {
  std::unique_lock lock(mutex_);
  if (auto it = peer_infos_.find(address); it != peer_infos_.end()) {
    if (!it->second.banned) {
      it->second.tip_height = tip_height;
      it->second.tip_hash = tip_hash;
    }
    return;
  }
  if (peer_infos_.size() >= max_peers_) return;
  peer_infos_.emplace(address, PeerInfo{address, tip_height, tip_hash, INITIAL_PEER_SCORE, false});
}

bool PeerTable::is_banned(const std::string& address) const {
  std::shared_lock lock(mutex_);
  auto it = peer_infos_.find(address);
  return it != peer_infos_.end() && it->second.banned;
}

std::optional<PeerInfo> PeerTable::find(const std::string& address) const {
  std::shared_lock lock(mutex_);
  auto it = peer_infos_.find(address);
  if (it == peer_infos_.end()) return std::nullopt;
  return it->second;
}

std::size_t PeerTable::size() const {
  std::shared_lock lock(mutex_);
  return peer_infos_.size();
}

// ---- PeerManager

PeerManager::PeerManager(std::shared_ptr<PeerTable> peer_table) : peer_table_(std::move(peer_table)) {}

void PeerManager::register_peer(const std::string& address, QueueSender sender) {
  if (peer_table_->is_banned(address)) return;  // the table's lock is released before ours is taken
  std::unique_lock lock(mutex_);
  auto [it, inserted] = queues_.try_emplace(address, sender);
  if (!inserted) std::swap(it->second, sender);
  lock.unlock();
  // `sender` (the caller's handle, or the replaced one) is dropped here, outside the lock: when it
  // was the last handle of its queue, that queue's writer is woken to end.
}

void PeerManager::unregister_peer(const std::string& address, const QueueSender& own) {
  std::optional<QueueSender> removed;
  {
    std::unique_lock lock(mutex_);
    auto it = queues_.find(address);
    if (it == queues_.end() || !it->second.same_queue(own)) return;
    removed.emplace(std::move(it->second));
    queues_.erase(it);
  }
}

void PeerManager::broadcast_message(const P2pMessage& message) {
  auto encoded = encode_shared_frame(message);
  if (!std::holds_alternative<SharedFrame>(encoded)) return;
  const SharedFrame& frame = std::get<SharedFrame>(encoded);

  std::vector<std::pair<std::string, QueueSender>> ended;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [address, sender] : queues_) {
      if (peer_table_->is_banned(address)) continue;  // registry lock, then table lock
      if (sender.send(frame) != SendResult::Queued) ended.emplace_back(address, sender);
    }
  }
  if (ended.empty()) return;
  std::unique_lock lock(mutex_);
  for (const auto& [address, sender] : ended) {
    auto it = queues_.find(address);
    // Only the very queue that ended: a registration that replaced it meanwhile stays.
    if (it != queues_.end() && it->second.same_queue(sender)) queues_.erase(it);
  }
  lock.unlock();
  // `ended` (handles of dead queues) is dropped after unlocking.
}

std::size_t PeerManager::registered_count() const {
  std::shared_lock lock(mutex_);
  return queues_.size();
}

bool PeerManager::holds(const std::string& address, const QueueSender& sender) const {
  std::shared_lock lock(mutex_);
  auto it = queues_.find(address);
  return it != queues_.end() && it->second.same_queue(sender);
}

}  // namespace vantorel
