// The real daemon leaves no request secret in its memory: submissions carrying marker secrets
// take every path a request body can take (accepted, refused by the handler, 401, 422, 400 for
// malformed JSON, secrets written with JSON escapes, a secret quoted in an error text, 413,
// pipelined behind another request, sent past a WebSocket upgrade, dropped mid-body), and
// afterwards the daemon's writable memory is searched for each marker, as someone reading a core
// dump or a swapped-out page would.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "daemon/tests/daemon_process.hpp"
#include "daemon/tests/submit_fixture.hpp"
#include "daemon/tests/ws_client.hpp"
#include "protocol/hex.hpp"
#include "protocol/tests/tx_fixture.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using daemon::server::TxSubmitRequest;
using submit_fixture::fields_for;
using submit_fixture::object_body;
using tx_fixture::make_transaction;

// The markers of `needles` found in the readable and writable mappings of process `pid`.
std::vector<std::string> found_in_memory(pid_t pid, const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) throw std::runtime_error("cannot open the daemon's memory");
  std::size_t overlap = 0;
  for (const auto& n : needles) overlap = std::max(overlap, n.size());
  std::string line;
  std::vector<char> chunk(std::size_t{4} << 20);
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const auto dash = range.find('-');
    const std::uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    for (std::uint64_t at = begin; at < end;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
      const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;  // a mapping that cannot be read (a guard page)
      const std::string_view text(chunk.data(), static_cast<std::size_t>(got));
      for (const auto& n : needles) {
        if (text.find(n) != std::string_view::npos &&
            std::find(found.begin(), found.end(), n) == found.end()) {
          found.push_back(n);
        }
      }
      if (static_cast<std::size_t>(got) < want || at + static_cast<std::uint64_t>(got) >= end) break;
      at += static_cast<std::uint64_t>(got) - overlap;
    }
  }
  ::close(mem);
  return found;
}

// The middle 32 digits of a 64-digit secret: a freed block's first bytes are overwritten by the
// allocator's own fields, so the marker is looked for away from where a buffer could start.
std::string marker_of(const std::string& secret_hex) { return secret_hex.substr(16, 32); }

// `body` with digit 32 of each of `secrets_hex` (inside its marker) written as a \u escape: the
// marker is then whole only where the daemon decoded the text.
std::string with_escapes(std::string body, const std::vector<std::string>& secrets_hex) {
  for (const std::string& secret : secrets_hex) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(secret[32]));
    const std::size_t at = body.find(secret);
    if (at == std::string::npos) throw std::logic_error("secret not in the body");
    body.replace(at + 32, 1, escape);
  }
  return body;
}

std::string request_text(const std::string& body, std::optional<std::size_t> declared = std::nullopt) {
  return "POST /v1/tx/submit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(declared.value_or(body.size())) + "\r\n\r\n" + body;
}

TEST(RequestWipeProgram, NoRequestSecretIsLeftInTheDaemonsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their allocators and shadow memory reserve terabytes of writable address space: too much to
  // read through, and a heap that keeps freed blocks aside anyway.
  GTEST_SKIP() << "the daemon's memory cannot be searched under a sanitizer";
#endif
  testing::TempDir dir;
  const std::uint16_t rpc_port = testing::free_port();
  testing::DaemonProcess process(VANTOREL_DAEMON_PATH,
                                 {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port), "--p2p-port",
                                  std::to_string(testing::free_port()), "--db", dir.file("chain.mdb")},
                                 {{"VANTOREL_LOG", "error"}});
  ASSERT_TRUE(process.wait_for_port(rpc_port)) << process.stderr_text();

  struct Case {
    const char* path;
    std::uint64_t seed;
    std::function<std::string(TxSubmitRequest&)> body;  // spoils the request, gives the body
    int status;
  };
  const auto secrets = [](const TxSubmitRequest& r) {
    return std::vector<std::string>{r.input_blinding_hex, r.spending_secret_hex};
  };
  const auto siblings_not_a_list = [](std::string body) {
    const std::string list = "\"merkle_siblings_hex\":[";
    body.replace(body.find(list), list.size(), "\"merkle_siblings_hex\":7,\"x\":[");
    return body;
  };
  const std::vector<Case> cases = {
      {"accepted", 31, [](TxSubmitRequest& r) { return object_body(r); }, 200},
      {"handler refusal", 32,
       [](TxSubmitRequest& r) {
         r.output_blinding_hex.resize(62);
         return object_body(r);
       },
       400},
      {"bad signature", 33,
       [](TxSubmitRequest& r) {
         r.signature_hex[10] = r.signature_hex[10] == '0' ? '1' : '0';
         return object_body(r);
       },
       401},
      {"does not fit the type", 34, [&](TxSubmitRequest& r) { return siblings_not_a_list(object_body(r)); }, 422},
      {"malformed JSON", 35,
       [](TxSubmitRequest& r) {
         std::string body = object_body(r);
         body.pop_back();
         return body;
       },
       400},
      {"escapes, bad signature", 41,
       [&](TxSubmitRequest& r) {
         r.signature_hex[10] = r.signature_hex[10] == '0' ? '1' : '0';
         return with_escapes(object_body(r), secrets(r));
       },
       401},
      {"escapes, does not fit the type", 42,
       [&](TxSubmitRequest& r) { return with_escapes(siblings_not_a_list(object_body(r)), secrets(r)); }, 422},
      {"escapes, malformed JSON", 43,
       [&](TxSubmitRequest& r) {
         std::string body = with_escapes(object_body(r), secrets(r));
         body.pop_back();
         return body;
       },
       400},
      {"quoted in the error text", 44,
       [](TxSubmitRequest& r) {
         std::string body = object_body(r);
         const std::string index = "\"merkle_leaf_index\":" + std::to_string(r.merkle_leaf_index);
         body.replace(body.find(index), index.size(), "\"merkle_leaf_index\":\"" + r.spending_secret_hex + "\"");
         return body;
       },
       422},
  };
  std::vector<std::string> markers;
  testing::HttpConnection conn(rpc_port);
  for (const Case& c : cases) {
    TxSubmitRequest r = fields_for(make_transaction({.seed = c.seed}));
    markers.push_back(marker_of(r.spending_secret_hex));
    markers.push_back(marker_of(r.input_blinding_hex));
    const std::string body = c.body(r);
    const auto reply = conn.request("POST", "/v1/tx/submit", body, {{"Content-Type", "application/json"}});
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << ": " << reply->body;
  }

  // Two requests in one write: the second waits in the read buffer while the first is handled.
  {
    const std::string a = hex::encode(make_transaction({.seed = 36}).spending_secret);
    const std::string b = hex::encode(make_transaction({.seed = 37}).spending_secret);
    markers.push_back(marker_of(a));
    markers.push_back(marker_of(b));
    testing::HttpConnection pipelined(rpc_port);
    ASSERT_TRUE(pipelined.send_raw(request_text("{\"spending_secret_hex\":\"" + a + "\"}") +
                                   request_text("{\"spending_secret_hex\":\"" + b + "\"}")));
    for (int i = 0; i < 2; ++i) {
      const auto reply = pipelined.read_response();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 422);
    }
  }
  // A body over the limit: refused unread, then what follows is read and discarded.
  {
    const std::string secret = hex::encode(make_transaction({.seed = 38}).spending_secret);
    markers.push_back(marker_of(secret));
    testing::HttpConnection big(rpc_port);
    ASSERT_TRUE(big.send_raw(request_text("", 5'000'000)));
    ASSERT_TRUE(big.send_raw("{\"spending_secret_hex\":\"" + secret + "\"," + std::string(8000, ' ')));
    const auto reply = big.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
  }
  // Bytes sent past a WebSocket upgrade request, in the same write: read with the request, then
  // handed to the upgraded connection.
  {
    const std::string secret = hex::encode(make_transaction({.seed = 45}).spending_secret);
    markers.push_back(marker_of(secret));
    testing::HttpConnection upgraded(rpc_port);
    ASSERT_TRUE(upgraded.send_raw(testing::upgrade_request(testing::kGoodHeaders) + request_text("{\"spending_secret_hex\":\"" + secret + "\"}")));
    const auto reply = upgraded.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 101);
  }
  // A connection dropped mid-body, past the secrets.
  {
    TxSubmitRequest r = fields_for(make_transaction({.seed = 39}));
    markers.push_back(marker_of(r.spending_secret_hex));
    const std::string body = object_body(r);
    const std::size_t cut = body.find("\"merkle_siblings_hex\"");
    testing::HttpConnection dropped(rpc_port);
    ASSERT_TRUE(dropped.send_raw(request_text(body.substr(0, cut), body.size())));
  }

  // The dropped and the lingering connections end a moment after their clients close them.
  std::vector<std::string> left;
  for (const auto deadline = testing::Clock::now() + 20s; testing::Clock::now() < deadline;) {
    left = found_in_memory(process.pid(), markers);
    if (left.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  std::string which;  // the paths, as indexes into `markers`
  for (const auto& m : left) which += " " + std::to_string(std::find(markers.begin(), markers.end(), m) - markers.begin());
  EXPECT_TRUE(left.empty()) << left.size() << " of " << markers.size() << " markers left:" << which;

  // The search itself finds what is there: a marker the daemon still holds (the body of a
  // request whose connection is open and whose body has not ended).
  const std::string held = hex::encode(make_transaction({.seed = 40}).spending_secret);
  testing::HttpConnection holding(rpc_port);
  ASSERT_TRUE(holding.send_raw(request_text("{\"spending_secret_hex\":\"" + held + "\"", 200)));
  bool seen = false;
  for (const auto deadline = testing::Clock::now() + 20s; !seen && testing::Clock::now() < deadline;) {
    seen = !found_in_memory(process.pid(), {marker_of(held)}).empty();
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vantorel
