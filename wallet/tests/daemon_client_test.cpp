// The daemon client: URL rules, request texts, replies by status, and its time and size bounds.
#include <gtest/gtest.h>

#include "wallet/daemon_client.hpp"
#include "wallet/tests/cli_harness.hpp"

namespace vantorel::wallet {
namespace {

// Checks the wallet's HTTP client in two layers. The first tests call the text helpers directly
// and compare exact strings: slash trimming, URL parsing, request building and body extraction.
// The later ones send real requests with http_get and http_post_json to a FakeDaemon, or to a bare
// listening socket, and inspect the HttpResult, whose text holds the body on success and the error
// message on failure. ClientLimits sets the connect, no-data and total times in that order, plus a
// bound on reply size, and each limit is tested by making it the one that is reached first.
TEST(DaemonClient, TrimTrailingSlashes) {
  EXPECT_EQ(trim_trailing_slashes("http://h:1///"), "http://h:1");
  // Only slashes at the very end go. The trailing space here shields the slash before it, so the
  // text comes back unchanged.
  EXPECT_EQ(trim_trailing_slashes("http://h:1/ "), "http://h:1/ ");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes(""), "");
}

TEST(DaemonClient, ParseDaemonUrl) {
  const std::vector<std::pair<std::string, DaemonUrl>> cases = {
      {"http://127.0.0.1:8545/v1/chain/tip", {"127.0.0.1", 8545, "/v1/chain/tip"}},
      {"node.example/v1/chain/tip", {"node.example", 8545, "/v1/chain/tip"}},
      {"http://h:9/base/v1/chain/tip?x=1//y", {"h", 9, "/base/v1/chain/tip?x=1//y"}},
      {"HTTP://h:9/v1", {"HTTP", 8545, "//h:9/v1"}},
      {"https://h/v1", {"https", 8545, "//h/v1"}},
      {"http://h:+80", {"h", 80, "/"}},
      {"http://h:-1/", {"h", 8545, "/"}},
      {"http://h:99999/", {"h", 8545, "/"}},
      {"http://h:80a/", {"h", 8545, "/"}},
      {"http://h:/", {"h", 8545, "/"}},
      {"http://h:+/", {"h", 8545, "/"}},
      {"http://h:80:90/", {"h", 80, "/"}},
      {"http://h:00065535", {"h", 65535, "/"}},
      {"http://[::1]:8545/", {"[", 8545, "/"}},
      {"http://", {"", 8545, "/"}},
      {"", {"", 8545, "/"}},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(parse_daemon_url(url), want) << url;
}

TEST(DaemonClient, RequestTextsAndBody) {
  EXPECT_EQ(get_request_text(parse_daemon_url("http://127.0.0.1:8545/v1/chain/tip")),
            "GET /v1/chain/tip HTTP/1.1\r\nHost: 127.0.0.1:8545\r\nConnection: close\r\n\r\n");
  // Content-Length counts bytes, not characters: the body has 9 characters, but é takes two bytes
  // in UTF-8, which makes 10. The Host line names the port even when the URL left it out.
  EXPECT_EQ(post_request_text(parse_daemon_url("h/v1/wallet/notes/scan"), "{\"a\":\"é\"}"),
            "POST /v1/wallet/notes/scan HTTP/1.1\r\nHost: h:8545\r\nContent-Type: application/json\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\n{\"a\":\"é\"}");
  // The split is at the first blank line, so later blank lines stay in the body.
  EXPECT_EQ(extract_http_body("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore"), "body\r\n\r\nmore");
  // Without a blank line the whole input counts as the body.
  EXPECT_EQ(extract_http_body("no blank line\r\nat all"), "no blank line\r\nat all");
  EXPECT_EQ(extract_http_body(""), "");
}

// A 2xx reply gives its body as it came; any other status, or no status line, is a failure that
// names the status and carries the body.
TEST(DaemonClient, RepliesByStatus) {
  const std::string no_status = "the daemon's reply has no HTTP status line: ";
  // A status line needs a one-digit major and minor version, a single space and exactly three
  // digits; the reason may be absent, as in "HTTP/1.1 299". A failure text adds ": " and the body
  // only when the body is not empty, so the 404 case ends after its reason. Chunk framing is
  // passed through undecoded, and invalid UTF-8 fails even a 200 reply.
  const std::vector<std::pair<std::string, HttpResult>> cases = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", {true, "body"}},
      {"HTTP/1.0 204 No Content\r\n\r\n", {true, ""}},
      {"HTTP/1.1 299\r\n\r\nodd but 2xx", {true, "odd but 2xx"}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", {true, "4\r\nabcd\r\n0\r\n\r\n"}},
      {"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", {false, "the daemon answered 404 Not Found"}},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\nStorage error: disk gone",
       {false, "the daemon answered 500 Internal Server Error: Storage error: disk gone"}},
      {"HTTP/1.1 301\r\nLocation: /x\r\n\r\n", {false, "the daemon answered 301"}},
      {"HTTP/1.1 199 Early\r\n\r\nx", {false, "the daemon answered 199 Early: x"}},
      {"garbage without headers", {false, no_status + "garbage without headers"}},
      {"", {false, no_status}},
      {"http/1.1 200 OK\r\n\r\nx", {false, no_status + "http/1.1 200 OK\r\n\r\nx"}},
      {"HTTP/1.1 20 OK\r\n\r\nx", {false, no_status + "HTTP/1.1 20 OK\r\n\r\nx"}},
      {"HTTP/1.1 2000\r\n\r\nx", {false, no_status + "HTTP/1.1 2000\r\n\r\nx"}},
      {"HTTP/1.1  200 OK\r\n\r\nx", {false, no_status + "HTTP/1.1  200 OK\r\n\r\nx"}},
      {"HTTP/1 200 OK\r\n\r\nx", {false, no_status + "HTTP/1 200 OK\r\n\r\nx"}},
      {"\r\nHTTP/1.1 200 OK\r\n\r\nx", {false, no_status + "\r\nHTTP/1.1 200 OK\r\n\r\nx"}},
      {"HTTP/1.1 200 OK\r\n\r\n\xff", {false, "stream did not contain valid UTF-8"}},
  };
  for (const auto& [reply, want] : cases) {
    testing::FakeDaemon fake(reply);
    const HttpResult r = http_get(fake.url() + "/v1/chain/tip");
    EXPECT_EQ(r.ok, want.ok) << reply;
    EXPECT_EQ(r.text, want.text) << reply;
  }
}

TEST(DaemonClient, ReadingStopsAtTheReplyBound) {
  const std::string reply = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100'000, 'b');
  testing::FakeDaemon fake(reply);
  ClientLimits limits;
  // The bound covers the head as well as the body: 19 + 100,000 = 100,019 bytes. A reply of
  // exactly that size still passes.
  limits.max_reply_bytes = reply.size();
  const HttpResult whole = http_get(fake.url(), limits);
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.text.size(), 100'000u);
  // One byte less, 100,018, turns the same reply into a failure.
  limits.max_reply_bytes = reply.size() - 1;
  const HttpResult over = http_get(fake.url(), limits);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.text, "the daemon's reply is larger than " + std::to_string(reply.size() - 1) + " bytes");

  // A reply without end is cut off at the bound, not read for ever.
  testing::FakeDaemon endless("HTTP/1.1 200 OK\r\n\r\n", testing::FakeMode::Endless);
  // 3 << 20 is 3,145,728, the number the message must show.
  limits.max_reply_bytes = std::size_t{3} << 20;
  const HttpResult cut = http_post_json(endless.url(), "{}", limits);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.text, "the daemon's reply is larger than 3145728 bytes");
}

TEST(DaemonClient, AStalledDaemonTimesOut) {
  testing::FakeDaemon stalled("", testing::FakeMode::Stall);
  // The no-data limit of 300 ms is far below the 60 s total, so it must be the one that ends the
  // wait and is named in the message.
  const ClientLimits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(300),
                            std::chrono::milliseconds(60'000)};
  const HttpResult r = http_get(stalled.url() + "/v1/chain/tip", limits);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "timed out waiting for the daemon's reply (no data for 300 ms)");
  // The request did arrive, so the time ran out while waiting for the reply and not while
  // connecting.
  ASSERT_EQ(stalled.requests().size(), 1u);

  // The two limits are swapped here, so the total runs out first and the message changes with it.
  const ClientLimits total{std::chrono::milliseconds(2000), std::chrono::milliseconds(60'000),
                           std::chrono::milliseconds(300)};
  const HttpResult t = http_post_json(stalled.url() + "/v1/wallet/notes/scan", "{}", total);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.text, "timed out waiting for the daemon's reply (300 ms in all)");
}

TEST(DaemonClient, AConnectThatHangsTimesOut) {
  // A listener whose accept queue is full: further connection attempts get no answer.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  // No port was set before bind, so the kernel chose one; getsockname writes it into addr, which
  // the fillers then use as their target.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  // Fill the queue with connections nobody accepts, until one does not complete at once.
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers.push_back(c);
    // A connection completed at once means the queue still had room.
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    pollfd p{c, POLLOUT, 0};
    // poll returns 0 only when 200 ms pass without an event, meaning the connection is still
    // pending and the queue is full.
    full = ::poll(&p, 1, 200) == 0;
  }
  ASSERT_TRUE(full) << "the accept queue never filled";
  // The connect limit is the shortest of the three, so neither of the others can end the attempt
  // first.
  const ClientLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(1000),
                            std::chrono::milliseconds(1000)};
  const HttpResult r = http_get("http://127.0.0.1:" + std::to_string(port) + "/v1/chain/tip", limits);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Connection to daemon failed: connection timed out after 300 ms");
  // The fillers stay open until the request is over, so they keep their places in the queue while
  // http_get tries to connect.
  for (int c : fillers) ::close(c);
  ::close(fd);
}

}  // namespace
}  // namespace vantorel::wallet
