// Load tool: peers that greet a node and then send it large frames at the same moment, to show
// what one connection's frame costs the node. Starts its own daemon (or --daemon PATH); --peers N
// connections each complete the greeting, then all send one frame of about 8 MiB:
//
//   --shape empty-lists  a BlocksResponse whose list holds nothing but empty byte strings
//   --shape zeros        a BroadcastBlock of zero bytes (not a block: refused)
//   --shape stall        half of a BroadcastTx frame, then nothing (held until the node closes it)
//
//   load_peer_frames [--peers 16] [--shape empty-lists] [--daemon PATH]
//
// Prints the daemon's resident memory before, its peak (VmHWM) and after the frames, how many
// connections the node closed and after how long, and how many it kept. Loopback only.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_daemon.hpp"
#include "node/tests/raw_peer.hpp"

namespace {

using namespace std::chrono_literals;
using vantorel::Bytes;
using Clock = std::chrono::steady_clock;

// A line of /proc/PID/status, in KiB.
std::size_t status_kib(long pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1));
  }
  return 0;
}

// The whole frame (header and body) of the shape; for "stall", only its first half.
Bytes frame_of(const std::string& shape) {
  std::string head, unit, tail;
  if (shape == "empty-lists") {
    head = R"({"BlocksResponse":{"blocks_payload":[[])", unit = ",[]", tail = "]}}";
  } else if (shape == "zeros") {
    head = R"({"BroadcastBlock":{"block_bytes":[0)", unit = ",0", tail = "]}}";
  } else if (shape == "stall") {
    head = R"({"BroadcastTx":{"tx_bytes":[0)", unit = ",0", tail = "]}}";
  } else {
    return {};
  }
  std::string body = head;
  while (body.size() + unit.size() + tail.size() <= vantorel::MAX_FRAME_SIZE) body += unit;
  body += tail;
  const auto length = static_cast<std::uint32_t>(body.size());
  Bytes frame = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), body.begin(), body.end());
  if (shape == "stall") frame.resize(frame.size() / 2);
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t peers = 16;
  std::string shape = "empty-lists";
  std::string daemon;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--peers") peers = std::strtoul(argv[i + 1], nullptr, 10);
    else if (k == "--shape") shape = argv[i + 1];
    else if (k == "--daemon") daemon = argv[i + 1];
    else argc = 0;
  }
  const Bytes frame = frame_of(shape);
  if (argc % 2 != 1 || peers == 0 || peers > 64 || frame.empty()) {
    std::fprintf(stderr, "usage: load_peer_frames [--peers 1..64] [--shape empty-lists|zeros|stall] [--daemon PATH]\n");
    return 2;
  }
  vantorel::bench::LocalDaemon local;
  if (!local.start("load_peer_frames", argv[0], daemon)) return 1;
  const long pid = local.process->pid();

  std::vector<std::unique_ptr<vantorel::testing::RawPeer>> connections;
  for (std::size_t i = 0; i < peers; ++i) {
    auto peer = std::make_unique<vantorel::testing::RawPeer>(local.p2p_port);
    if (!peer->read().has_value() || !peer->hello(0)) {
      std::fprintf(stderr, "load_peer_frames: peer %zu was not greeted\n", i);
      return 1;
    }
    connections.push_back(std::move(peer));
  }
  std::this_thread::sleep_for(200ms);
  const std::size_t before_kib = status_kib(pid, "VmRSS");

  const auto start = Clock::now();
  std::vector<std::thread> senders;
  for (auto& peer : connections) senders.emplace_back([&peer, &frame] { (void)peer->send_bytes(frame); });
  for (auto& t : senders) t.join();
  // A whole frame is followed by a probe (GetBlocks for a height nobody has): its answer shows the
  // frame was dealt with and the connection kept. A stalled one waits for the node to close it.
  std::vector<double> closed_after;
  std::size_t still_open = 0;
  for (auto& peer : connections) {
    bool closed = false;
    if (shape == "stall") {
      closed = peer->closed_by_node(120s);
    } else {
      closed = !peer->send(vantorel::GetBlocks{1'000'000'000, 1}) || !peer->read_after_hello(60s).has_value();
    }
    if (closed) {
      closed_after.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    } else {
      ++still_open;
    }
  }
  const std::size_t peak_kib = status_kib(pid, "VmHWM");
  const std::size_t after_kib = status_kib(pid, "VmRSS");
  std::printf("%zu peers, shape %s, frame %zu bytes sent by each\n", peers, shape.c_str(), frame.size());
  const auto mib = [](std::size_t kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("daemon memory: %.1f MiB before, %.1f MiB peak, %.1f MiB after\n", mib(before_kib), mib(peak_kib),
              mib(after_kib));
  std::printf("per connection: %.1f MiB above the start (peak)\n",
              (mib(peak_kib) - mib(before_kib)) / static_cast<double>(peers));
  if (!closed_after.empty())
    std::printf("closed by the node: %zu, the last after %.1f s\n", closed_after.size(), closed_after.back());
  if (still_open > 0) std::printf("still open: %zu\n", still_open);
  return 0;
}
