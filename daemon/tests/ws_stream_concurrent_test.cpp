// GET /v1/ws against the real daemon with a plain socket client: the 101 reply byte for byte,
// each refused upgrade, events only from after the upgrade, pings and close frames left
// unanswered, tx_accepted and new_block messages, a client that stops reading dropped while a
// reading one receives everything, and the graceful stop with streams open.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/server/http_server.hpp"
#include "daemon/tests/connection_flood.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "daemon/tests/tiered_fixture.hpp"
#include "daemon/tests/ws_client.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::Frame;
using testing::kGoodHeaders;
using testing::kSampleKey;
using testing::WsClient;
using testing::client_frame;
using testing::upgrade_request;
using testing::Tiered;
using testing::submit;
using testing::tx_accepted_json;
using testing::wait_subscribed;

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

struct Daemon {
  explicit Daemon(std::vector<std::string> extra = {}, const testing::ChildSetup& setup = {}) {
    std::vector<std::string> args = {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port),
                                     "--p2p-port", std::to_string(p2p_port), "--db", dir.file("chain.mdb")};
    args.insert(args.end(), extra.begin(), extra.end());
    process.emplace(VANTOREL_DAEMON_PATH, args,
                    std::map<std::string, std::optional<std::string>>{{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}},
                    dir.path().string(), setup);
    if (!process->wait_for_port(rpc_port)) throw std::runtime_error("daemon did not start: " + process->stderr_text());
  }
  testing::TempDir dir;
  std::uint16_t rpc_port = testing::free_port();
  std::uint16_t p2p_port = testing::free_port();
  std::optional<testing::DaemonProcess> process;
};

TEST(WsStream, UpgradeReplyIsExactlyThreeHeaders) {
  Daemon d;
  for (const auto& variant : std::vector<std::vector<std::string>>{
           kGoodHeaders,
           {"Connection: keep-alive, Upgrade", "Upgrade: WebSocket", "Sec-WebSocket-Key: " + std::string(kSampleKey),
            "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: chat"}}) {
    WsClient ws(d.rpc_port);
    EXPECT_EQ(ws.upgrade(variant),
              "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  }
}

TEST(WsStream, RefusedUpgrades) {
  Daemon d;
  auto without = [](const std::string& prefix) {
    std::vector<std::string> h;
    for (const auto& line : kGoodHeaders)
      if (line.rfind(prefix, 0) != 0) h.push_back(line);
    return h;
  };
  auto replacing = [&](const std::string& prefix, const std::string& line) {
    auto h = without(prefix);
    h.push_back(line);
    return h;
  };
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {upgrade_request(without("Connection")), 400, "Connection header did not include 'upgrade'"},
      {upgrade_request(replacing("Connection", "Connection: keep-alive")), 400,
       "Connection header did not include 'upgrade'"},
      {upgrade_request(without("Upgrade")), 400, "`Upgrade` header did not include 'websocket'"},
      {upgrade_request(replacing("Upgrade", "Upgrade: h2c")), 400, "`Upgrade` header did not include 'websocket'"},
      {upgrade_request(without("Sec-WebSocket-Key")), 400, "`Sec-WebSocket-Key` header missing"},
      {upgrade_request(without("Sec-WebSocket-Version")), 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {upgrade_request(replacing("Sec-WebSocket-Version", "Sec-WebSocket-Version: 8")), 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {upgrade_request(kGoodHeaders, "GET /v1/ws HTTP/1.0"), 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
  };
  for (const Case& c : cases) {
    testing::HttpConnection conn(d.rpc_port);
    ASSERT_TRUE(conn.send_raw(c.request));
    const auto r = conn.read_response();
    ASSERT_TRUE(r.has_value()) << c.request;
    EXPECT_EQ(r->status, c.status) << c.request;
    EXPECT_EQ(r->body, c.body) << c.request;
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  }
  // HEAD reaches the handler (405 with the handler's text, sent without its body); POST does not.
  testing::HttpConnection head(d.rpc_port);
  ASSERT_TRUE(head.send_raw(upgrade_request(kGoodHeaders, "HEAD /v1/ws HTTP/1.1")));
  const auto h = head.read_response(true);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->status, 405);
  EXPECT_EQ(h->header("content-length"), std::to_string(std::string("Request method must be `GET`").size()));
  testing::HttpConnection post(d.rpc_port);
  ASSERT_TRUE(post.send_raw(upgrade_request(kGoodHeaders, "POST /v1/ws HTTP/1.1")));
  const auto p = post.read_response();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->status, 405);
  EXPECT_EQ(p->header("allow"), "GET,HEAD");
  EXPECT_EQ(p->body, "");
}

TEST(WsStream, OnlyEventsAfterTheUpgradeAndNoAnswerToPingOrClose) {
  Daemon d;
  const Tiered before(1, 20), probe(2, 30), after(3, 40);
  testing::HttpConnection http(d.rpc_port);
  ASSERT_TRUE(submit(http, before));  // nobody subscribed: lost

  WsClient ws(d.rpc_port);
  ASSERT_EQ(ws.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(wait_subscribed(d.rpc_port, probe, {&ws}));  // fails on any frame but the probe: `before` never arrives

  // A ping and a close frame are neither read nor answered: the next frame is the next event.
  ASSERT_TRUE(ws.send(client_frame(0x9, "are you there")));
  ASSERT_TRUE(ws.send(client_frame(0x8, "\x03\xe8")));
  ASSERT_TRUE(submit(http, after));
  Frame f;
  ASSERT_EQ(ws.read_frame(f), WsClient::Read::frame);
  EXPECT_EQ(f.opcode, 0x81);  // FIN, text
  EXPECT_EQ(f.payload, after.event);
  ASSERT_TRUE(submit(http, after));
  ASSERT_EQ(ws.read_frame(f), WsClient::Read::frame);
  EXPECT_EQ(f.payload, after.event);
}

TEST(WsStream, TxAcceptedAndNewBlockFromTheMiner) {
  Daemon d({"--mine", "--assemble-interval", "1"});
  WsClient ws(d.rpc_port);
  ASSERT_EQ(ws.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(wait_subscribed(d.rpc_port, Tiered(4, 30), {&ws}));

  const Transaction tx = tx_fixture::make_transaction({.seed = 5, .fee = 25});
  testing::HttpConnection http(d.rpc_port);
  const auto r = http.request("POST", "/v1/tx/submit", submit_fixture::object_body(submit_fixture::fields_for(tx)), kJson);
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
  Frame f;
  ASSERT_EQ(ws.read_frame(f), WsClient::Read::frame);
  EXPECT_EQ(f.payload, tx_accepted_json(hex::encode(tx.public_inputs.tx_hash()), 25));
  ASSERT_EQ(ws.read_frame(f, 30s), WsClient::Read::frame);
  EXPECT_EQ(f.opcode, 0x81);
  EXPECT_EQ(f.payload.rfind("{\"event\":\"new_block\",\"data\":{\"height\":1,\"previous_hash\":\"" + std::string(64, '0') +
                                "\",\"timestamp\":",
                            0),
            0u)
      << f.payload;
  EXPECT_NE(f.payload.find("\"public_inputs\":[{\"anchor\":\"" + hex::encode(tx.public_inputs.anchor) +
                           "\",\"nullifier\":\"" + hex::encode(tx.public_inputs.nullifier) + "\",\"output_commitment\":\"" +
                           hex::encode(tx.public_inputs.output_commitment) + "\",\"fee\":25,\"flags\":0}]}}"),
            std::string::npos)
      << f.payload;
  // The block route serves the same view.
  const auto block = http.request("GET", "/v1/chain/block/1");
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(f.payload, "{\"event\":\"new_block\",\"data\":" + block->body + "}");
}

TEST(WsStream, ClientThatStopsReadingIsDroppedWhileAReaderGetsEverything) {
  Daemon d;
  const Tiered probe(6, 30), load(7, 50);
  WsClient reader(d.rpc_port);
  WsClient stalled(d.rpc_port, 4096);
  ASSERT_EQ(reader.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_EQ(stalled.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(wait_subscribed(d.rpc_port, probe, {&reader, &stalled}));

  // More events than the stalled client's buffers hold (its 4 KiB receive buffer and the
  // server's 64 KiB send buffer take about 1,300 of these) plus the channel's 1,024.
  constexpr unsigned kEvents = 4000;
  std::atomic<unsigned> reader_got{0};
  std::atomic<bool> reader_ok{true};
  std::thread reading([&] {
    Frame f;
    while (reader_got < kEvents) {
      if (reader.read_frame(f, 60s) != WsClient::Read::frame) break;
      if (f.payload == probe.event) continue;  // late probes
      if (f.payload != load.event) reader_ok = false;
      ++reader_got;
    }
  });
  std::atomic<unsigned> accepted{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      testing::HttpConnection http(d.rpc_port);
      for (unsigned i = static_cast<unsigned>(t); i < kEvents; i += 4)
        if (submit(http, load)) ++accepted;
    });
  }
  for (auto& s : senders) s.join();
  reading.join();
  ASSERT_EQ(accepted.load(), kEvents);
  EXPECT_EQ(reader_got.load(), kEvents);
  EXPECT_TRUE(reader_ok.load());

  // The stalled client reads again: what was written before it fell behind, then the end of the
  // connection (no close frame).
  unsigned stalled_got = 0;
  Frame f;
  WsClient::Read last;
  while ((last = stalled.read_frame(f, 30s)) == WsClient::Read::frame) {
    ASSERT_EQ(f.opcode, 0x81);
    if (f.payload == load.event) ++stalled_got;
  }
  EXPECT_EQ(last, WsClient::Read::closed);
  EXPECT_LT(stalled_got + 1024, kEvents);
}

// Too few events for the client to fall 1,024 behind, but enough to fill its buffers: the write
// that cannot finish ends after WS_WRITE_TIMEOUT (10 s) and the connection is closed. The client
// sent a frame the server never read, so the close is a reset, seen without reading.
TEST(WsStream, WriteToAClientThatStopsReadingIsBoundedInTime) {
  Daemon d;
  const Tiered probe(8, 30), load(9, 50);
  WsClient stalled(d.rpc_port, 4096);
  ASSERT_EQ(stalled.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(wait_subscribed(d.rpc_port, probe, {&stalled}));
  ASSERT_TRUE(stalled.send(client_frame(0x9, "unread")));
  testing::HttpConnection http(d.rpc_port);
  for (int i = 0; i < 1500; ++i) ASSERT_TRUE(submit(http, load));
  EXPECT_TRUE(stalled.reset_within(60s));
}

bool tip_served(std::uint16_t port) {
  try {
    const auto r = testing::http_request(port, "GET", "/v1/chain/tip");
    return r && r->status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// Upgrades new clients until `count` hold a stream or one is refused (closed at the connection
// cap); returns those holding one.
std::vector<std::unique_ptr<WsClient>> upgrade_up_to(std::uint16_t port, std::size_t count) {
  std::vector<std::unique_ptr<WsClient>> held;
  while (held.size() < count) {
    auto c = std::make_unique<WsClient>(port);
    if (c->upgrade().rfind("HTTP/1.1 101 ", 0) != 0) break;
    held.push_back(std::move(c));
  }
  return held;
}

// Subscribers fill every connection slot, so the node answers nothing; they then leave (a FIN, a
// reset, or a FIN after a frame the stream never read) while no event is sent. Their slots are
// freed without an event: the tip is answered again and as many new subscribers fit as before.
TEST(WsStream, ClientsThatHangUpFreeTheirSlotsWithoutAnEvent) {
  const std::size_t cap = daemon::server::ServerLimits::connections_for_descriptors(1024);
  if (testing::raise_own_descriptor_limit() < 2 * cap + 100) GTEST_SKIP() << "too few descriptors for this test";
  Daemon d({}, testing::ChildSetup::limited({{RLIMIT_NOFILE, rlimit{1024, 1024}}}));
  auto clients = upgrade_up_to(d.rpc_port, cap);
  const auto filling = Clock::now();
  while (clients.size() < cap && Clock::now() - filling < 30s) {  // every slot, once the probe's is back
    for (auto& c : upgrade_up_to(d.rpc_port, cap - clients.size())) clients.push_back(std::move(c));
  }
  ASSERT_EQ(clients.size(), cap);
  EXPECT_FALSE(tip_served(d.rpc_port));

  for (std::size_t i = 0; i < clients.size(); ++i) {
    switch (i % 3) {
      case 0: clients[i]->hang_up(false); break;
      case 1: clients[i]->hang_up(true); break;
      default:
        ASSERT_TRUE(clients[i]->send(client_frame(0x9, "unread")));
        clients[i]->hang_up(false);
    }
  }
  const auto left = Clock::now();
  while (!tip_served(d.rpc_port) && Clock::now() - left < 60s) std::this_thread::sleep_for(100ms);
  const auto answered_after = Clock::now() - left;
  EXPECT_LT(answered_after, 60s);
  std::printf("tip answered %.1f s after %zu subscribers hung up\n",
              std::chrono::duration<double>(answered_after).count(), clients.size());
  // Every slot is free again (the daemon's own probes aside).
  clients.clear();
  std::vector<std::unique_ptr<WsClient>> again;
  while (again.size() + 2 < cap && Clock::now() - left < 90s) {
    auto more = upgrade_up_to(d.rpc_port, cap - 2 - again.size());
    for (auto& c : more) again.push_back(std::move(c));
  }
  EXPECT_GE(again.size() + 2, cap);
}

TEST(WsStream, OpenStreamsDoNotDelayTheGracefulStop) {
  Daemon d;
  WsClient a(d.rpc_port), b(d.rpc_port);
  ASSERT_EQ(a.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_EQ(b.upgrade().rfind("HTTP/1.1 101 ", 0), 0u);
  d.process->interrupt();
  const auto status = d.process->wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  Frame f;
  EXPECT_EQ(a.read_frame(f), WsClient::Read::closed);
}

}  // namespace
}  // namespace vantorel
