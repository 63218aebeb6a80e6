// The real vantorel_daemon program on free loopback ports with a temporary database: start-up
// lines, fatal start-up paths, the HTTP interface over real sockets and the shutdown on SIGINT
// or SIGTERM.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "daemon/server/http_types.hpp"
#include "daemon/server/node_event.hpp"
#include "daemon/tests/daemon_process.hpp"
#include "protocol/hex.hpp"
#include "protocol/merkle.hpp"
#include "storage/chain_store.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::HttpConnection;

// Runs the built daemon as a child process and judges it from outside: by its captured output, its
// HTTP replies and its exit status. Most tests build a Node, which picks two free ports and a
// temporary database, then wait for ready() before connecting, because HttpConnection throws when
// nothing listens yet. Output is collected by reader threads, so a test either waits for a line
// with wait_for_output or reads the text after wait_exit, which joins those threads once the child
// has ended. A child still running at the end of a test is killed by the DaemonProcess destructor,
// so tests that only need replies don't stop it themselves.
const std::string kDaemon = VANTOREL_DAEMON_PATH;
using Env = std::map<std::string, std::optional<std::string>>;

// A daemon on 127.0.0.1 with its own ports and database, INFO lines without colour.
class Node {
 public:
  // Starts at once unless `start_now` is false (then call start()).
  explicit Node(std::vector<std::string> extra = {}, Env env = {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}},
                bool start_now = true)
      : rpc_port(testing::free_port()), p2p_port(testing::free_port()), db(dir.file("chain.mdb")),
        extra_(std::move(extra)), env_(std::move(env)) {
    if (start_now) start();
  }
  // Launches the child with the temporary directory as its working directory. emplace destroys a
  // process already held, which kills it, so a second call restarts the daemon on the same ports
  // and database. env_ changes only the variables it names; the rest are inherited from the test.
  void start() {
    std::vector<std::string> args = {"--bind", "127.0.0.1", "--rpc-port", std::to_string(rpc_port),
                                     "--p2p-port", std::to_string(p2p_port), "--db", db};
    // The extra arguments come after the fixed ones, so they add to the ports and database chosen
    // here.
    args.insert(args.end(), extra_.begin(), extra_.end());
    process.emplace(kDaemon, args, env_, dir.path().string());
  }
  // Needs start() to have run, since it dereferences process. False means that the child ended
  // early or that 20 seconds passed without a successful connection.
  bool ready() { return process->wait_for_port(rpc_port); }

  // Declaration order matters: db is built from dir, so dir must be initialised first. Members are
  // destroyed in reverse, so process ends the child before dir is destroyed under it.
  testing::TempDir dir;
  std::uint16_t rpc_port;
  std::uint16_t p2p_port;
  std::string db;
  std::optional<DaemonProcess> process;

 private:
  // Kept as members because a deferred start() reads them after the constructor has returned.
  std::vector<std::string> extra_;
  Env env_;
};

// Index of the first line whose message (after "vantorel_daemon: ") is `message`, or -1.
int line_index(const std::vector<std::string>& lines, const std::string& message) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto at = lines[i].find("vantorel_daemon: ");
    // 17 is the length of "vantorel_daemon: ", so the timestamp and level before it are ignored
    // and the rest must equal the message exactly. Coloured output never matches, because an
    // escape sequence then stands between the colon and the space.
    if (at != std::string::npos && lines[i].substr(at + 17) == message) return static_cast<int>(i);
  }
  return -1;
}

TEST(DaemonProgram, StartUpLinesInOrderThenCleanShutdown) {
  Node node;
  ASSERT_TRUE(node.ready()) << node.process->stderr_text();
  const std::string rpc = "127.0.0.1:" + std::to_string(node.rpc_port);
  const std::string p2p = "127.0.0.1:" + std::to_string(node.p2p_port);
  // The port accepts connections just before its line is written.
  ASSERT_TRUE(node.process->wait_for_output("Vantorel RPC server listening on http://" + rpc + "\n"));
  const std::vector<std::string> expected = {
      "Starting Vantorel Post-Quantum Node Daemon",
      "RPC: http://" + rpc + ", P2P: " + p2p,
      "Opening persistent storage at '" + node.db + "'",
      "Vantorel P2P listening on " + p2p,
      "Vantorel RPC server listening on http://" + rpc,
  };
  auto lines = node.process->stdout_lines();
  // Starting at -1 lets one comparison catch both faults: a missing line has index -1, which is
  // not greater than -1, and a line out of order has an index below the previous one.
  int previous = -1;
  for (const auto& message : expected) {
    const int at = line_index(lines, message);
    EXPECT_GT(at, previous) << message << "\n" << node.process->stdout_text();
    previous = at;
  }
  // The pattern pins a UTC time with six fractional digits and two spaces before INFO. It is
  // anchored at both ends, so a stray line or a colour code in the captured output fails the loop
  // below.
  const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO vantorel_daemon: .+$)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;

  node.process->interrupt();
  const auto status = node.process->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  // Read again because the earlier snapshot predates the signal. After wait_exit the readers are
  // joined, so this one is complete, as is the empty standard error checked below.
  lines = node.process->stdout_lines();
  // previous still holds the index of the RPC listening line, so the shutdown line must come after
  // start-up.
  EXPECT_GT(line_index(lines, "Received shutdown signal, terminating gracefully..."), previous);
  EXPECT_EQ(node.process->stderr_text(), "");
}

TEST(DaemonProgram, PeerListenerAndWorkerLinesInOrder) {
  // Covers both ways to name several peers, a comma-separated list and a repeated flag. The test
  // needs no answer from these peers, only the line written for each worker.
  Node node({"--peer", "127.0.0.1:1,localhost:2", "--peer", "127.0.0.1:1"});
  ASSERT_TRUE(node.ready());
  const std::string rpc = "127.0.0.1:" + std::to_string(node.rpc_port);
  // This is the last of the expected lines, so once it has arrived the earlier ones are in the
  // snapshot too.
  ASSERT_TRUE(node.process->wait_for_output("Vantorel RPC server listening on http://" + rpc + "\n"));
  const std::vector<std::string> expected = {
      "Opening persistent storage at '" + node.db + "'",
      "Vantorel P2P listening on 127.0.0.1:" + std::to_string(node.p2p_port),
      "Spawned outbound P2P worker for peer 127.0.0.1:1",
      "Spawned outbound P2P worker for peer localhost:2",
      "Vantorel RPC server listening on http://" + rpc,
  };
  const auto lines = node.process->stdout_lines();
  int previous = -1;
  for (const auto& message : expected) {
    const int at = line_index(lines, message);
    EXPECT_GT(at, previous) << message << "\n" << node.process->stdout_text();
    previous = at;
  }
  // The duplicate gets its own worker and its own line.
  int workers = 0;
  // line_index stops at the first match and cannot see the duplicate, so the lines are counted:
  // ends_with adds 1 for a match and 0 otherwise.
  for (const auto& l : lines) workers += l.ends_with("Spawned outbound P2P worker for peer 127.0.0.1:1");
  EXPECT_EQ(workers, 2);
}

TEST(DaemonProgram, LogFilterAndColour) {
  {  // no filter: only errors pass, so a normal start writes nothing
    // nullopt removes the variable from the child's environment, so a filter set in the shell that
    // runs the tests cannot change the result.
    Node node({}, {{"VANTOREL_LOG", std::nullopt}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(node.ready());
    node.process->interrupt();
    ASSERT_TRUE(node.process->wait_exit());
    EXPECT_EQ(node.process->stdout_text(), "");
  }
  {  // a bad piece is noted on standard error and ERROR applies
    Node node({}, {{"VANTOREL_LOG", "nonsense=loud"}});
    ASSERT_TRUE(node.ready());
    node.process->interrupt();
    ASSERT_TRUE(node.process->wait_exit());
    EXPECT_EQ(node.process->stdout_text(), "");
    // Only the start is compared; the reason that follows the colon is left open.
    EXPECT_TRUE(node.process->stderr_text().starts_with("ignoring `nonsense=loud`: ")) << node.process->stderr_text();
  }
  {  // a filter that is not valid UTF-8 counts as empty: ERROR only, and no note
    // The byte 0xff never occurs in valid UTF-8. The readable "info," before it doesn't survive
    // either: the whole value is dropped, so the INFO start-up lines are missing from the output.
    Node node({}, {{"VANTOREL_LOG", "info,\xff"}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(node.ready());
    node.process->interrupt();
    ASSERT_TRUE(node.process->wait_exit());
    EXPECT_EQ(node.process->stdout_text(), "");
    EXPECT_EQ(node.process->stderr_text(), "");
  }
  {  // NO_COLOR that is not valid UTF-8 leaves colour on
    Node node({}, {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "\xff"}});
    ASSERT_TRUE(node.ready());
    ASSERT_TRUE(node.process->wait_for_output("Vantorel RPC server listening on http://"));
    // ESC[2m is the ANSI code for dim text; here it opens the first line, before the timestamp.
    EXPECT_TRUE(node.process->stdout_text().starts_with("\x1b[2m")) << node.process->stdout_text();
  }
  {  // the daemon's own target at INFO; NO_COLOR empty keeps colour on
    Node node({}, {{"VANTOREL_LOG", "vantorel_daemon=info"}, {"NO_COLOR", ""}});
    ASSERT_TRUE(node.ready());
    ASSERT_TRUE(node.process->wait_for_output("Vantorel RPC server listening on http://"));
    const std::string out = node.process->stdout_text();
    // The level is green and the target dim, each followed by a reset, while the message itself is
    // plain. That is why wait_for_output can still find message text in coloured output.
    EXPECT_NE(out.find("\x1b[32m INFO\x1b[0m \x1b[2mvantorel_daemon:\x1b[0m Starting Vantorel Post-Quantum Node Daemon\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.starts_with("\x1b[2m")) << out;
  }
}

TEST(DaemonProgram, FatalStartUpPaths) {
  testing::TempDir dir;
  // A port held by this test, so the daemon cannot bind it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one; getsockname reads it back below.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  // The holder keeps listening until the loop over the cases is done, so this port stays occupied
  // for each case that names it.
  const std::string taken = std::to_string(ntohs(addr.sin_port));
  const std::string db = dir.file("chain.mdb");
  // Several cases share this port and the database path. That works because the cases run one
  // after another, each waiting for its daemon to exit before the next starts.
  const std::string p2p = std::to_string(testing::free_port());

  const std::string rpc = std::to_string(testing::free_port());
  // A file that is not a chain database, named by mistake.
  const auto readme = dir.file("README.md");
  const std::string readme_text = "# Notes\n\nNot a chain database.\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a daemon opens it.
  std::ofstream(readme, std::ios::binary) << readme_text;

  struct Case {
    std::vector<std::string> args;
    std::string stderr_start;
    std::string p2p_line;  // "Vantorel P2P listening on ..." when the daemon got that far, else empty
  };
  const std::string local_p2p = "Vantorel P2P listening on 127.0.0.1:" + p2p;
  // The cases follow the start-up order: storage, then the P2P listener, then the RPC listener. A
  // storage failure therefore leaves no P2P line, while an RPC failure comes after one. With p2p
  // given for both ports, the P2P listener takes it first and the RPC bind fails. "localhost" is
  // accepted for P2P but refused for RPC, which wants a literal address. Code 98 is EADDRINUSE on
  // Linux, and names under .invalid are reserved so that they never resolve.
  const Case cases[] = {
      {{"--db", dir.path().string(), "--rpc-port", std::to_string(testing::free_port())},
       "Failed to open persistent storage: Db(", ""},
      {{"--db", "README.md", "--rpc-port", std::to_string(testing::free_port())},
       "Failed to open persistent storage: Db(", ""},
      {{"--db", db, "--bind", "localhost", "--p2p-port", p2p, "--peer", "127.0.0.1:1"},
       "Invalid RPC bind address: AddrParseError", "Vantorel P2P listening on localhost:" + p2p},
      {{"--db", db, "--bind", "127.0.0.1", "--p2p-port", p2p, "--rpc-port", taken},
       "Failed to bind RPC TCP port: Error { category: \"system\", code: 98, message: \"Address already in use\" }",
       local_p2p},
      {{"--db", db, "--bind", "127.0.0.1", "--p2p-port", p2p, "--rpc-port", p2p},
       "Failed to bind RPC TCP port: Error { category: \"system\", code: 98, message: \"Address already in use\" }",
       local_p2p},
      {{"--db", db, "--bind", "127.0.0.1", "--p2p-port", taken, "--rpc-port", rpc},
       "Failed to bind P2P port: Error { category: \"system\", code: 98, message: \"Address already in use\" }", ""},
      {{"--db", db, "--bind", "no-such-host.invalid", "--p2p-port", p2p, "--rpc-port", rpc},
       "Failed to bind P2P port: Error { category: ", ""},
      {{"--db", db, "--bind", "127.0.0.1", "--p2p-port", p2p, "--mine", "--assemble-interval", "0"},
       "`period` must be non-zero.\n", local_p2p},
  };
  for (const auto& c : cases) {
    // Started directly, not through Node, because Node always passes its own ports and database.
    // The working directory makes the relative "README.md" name the file written above.
    DaemonProcess p(kDaemon, c.args, {{"VANTOREL_LOG", "info"}, {"NO_COLOR", "1"}}, dir.path().string());
    const auto status = p.wait_exit(60s);
    ASSERT_TRUE(status) << c.stderr_start;
    // A fatal path must end by exit with a non-zero code; death by a signal, such as from an
    // abort, fails here.
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0) << c.stderr_start;
    EXPECT_TRUE(p.stderr_text().starts_with(c.stderr_start)) << p.stderr_text();
    // The first line feed must be the last byte, which means exactly one line. Empty text would
    // also pass, since both sides become npos, but the starts_with check above rules that out.
    EXPECT_EQ(p.stderr_text().find('\n'), p.stderr_text().size() - 1) << "one line: " << p.stderr_text();
    EXPECT_EQ(p.stdout_text().find("RPC server listening"), std::string::npos);
    EXPECT_NE(p.stdout_text().find("Starting Vantorel Post-Quantum Node Daemon"), std::string::npos);
    if (c.p2p_line.empty()) {
      EXPECT_EQ(p.stdout_text().find("P2P listening"), std::string::npos) << p.stdout_text();
    } else {
      EXPECT_GE(line_index(p.stdout_lines(), c.p2p_line), 0) << p.stdout_text();
    }
  }
  ::close(holder);
  // The refused README.md is as it was, and its open left no "-lock" file behind.
  std::ifstream in(readme, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), readme_text);
  EXPECT_FALSE(std::filesystem::exists(readme.string() + "-lock"));
}

TEST(DaemonProgram, TipOfANewStoreAndHead) {
  Node node;
  ASSERT_TRUE(node.ready());
  HttpConnection c(node.rpc_port);
  auto tip = c.request("GET", "/v1/chain/tip");
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->status, 200);
  EXPECT_EQ(tip->header("content-type"), "application/json");
  // A store without blocks reports height 0, a tip hash of 32 zero bytes (64 hex digits) and, as
  // state root, entry 32 of the zero-hash table.
  EXPECT_EQ(tip->body, "{\"height\":0,\"tip_hash\":\"" + std::string(64, '0') + "\",\"state_root\":\"" +
                           hex::encode(merkle_zero_hashes()[32]) + "\",\"note_count\":0}");
  auto head = c.request("HEAD", "/v1/chain/tip");  // same connection: kept alive
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD announces the length that GET would send, yet carries no body.
  EXPECT_EQ(head->header("content-length"), std::to_string(tip->body.size()));
  EXPECT_EQ(head->body, "");
  // A third request on the same connection also shows that HEAD sent no stray body: such bytes
  // would stay in the client's buffer and spoil the parsing of this reply.
  EXPECT_EQ(c.request("GET", "/v1/chain/tip")->body, tip->body);
}

TEST(DaemonProgram, BlockRoutes) {
  // The start is deferred so that the test can fill the database first.
  Node node({}, {}, false);
  Block block;
  // The store gets block 5 alone, so heights 0 and 4 below are valid numbers with no block behind
  // them.
  block.header.height = 5;
  block.header.timestamp = 1700000000;
  block.header.transactions_count = 1;
  PublicInputs p;
  p.nullifier.fill(0x42);
  p.fee = 10;
  block.public_inputs.push_back(p);
  block.aggregate_proof = {9, 9, 9};
  {  // the database holds block 5 before the daemon opens it
    // The braces close the store before the daemon opens the same database.
    auto store = ChainStore::open(node.db);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store.value().apply_block(block).ok());
  }
  node.start();
  ASSERT_TRUE(node.ready()) << node.process->stderr_text();
  // The expected body comes from the server's own functions, run in the test process, so replies
  // are compared byte for byte. The assertions below keep that from being circular by pinning some
  // fields as literal text.
  const std::string view = daemon::server::block_view_json(daemon::server::block_view_from_block(block));
  // The view's own form is pinned by the node-event tests; here a few fields of this block.
  ASSERT_TRUE(view.starts_with("{\"height\":5,\"previous_hash\":\"" + std::string(64, '0') + "\",\"timestamp\":1700000000,"));
  ASSERT_NE(view.find(",\"transactions_count\":1,"), std::string::npos);
  ASSERT_NE(view.find(",\"total_size_bytes\":243,\"public_inputs\":[{\"anchor\":"), std::string::npos);
  ASSERT_NE(view.find(",\"nullifier\":\"" + hex::encode(p.nullifier) + "\","), std::string::npos) << view;
  ASSERT_EQ(hex::encode(p.nullifier).substr(0, 4), "4242");
  // The segment is percent-decoded and then parsed as an unsigned 64-bit number: "%35" decodes to
  // "5", and a plus sign or leading zeros are accepted. 18446744073709551615 is the largest such
  // number, so it parses and only misses a block (404); one more overflows and is a bad request
  // (400), like "-1".
  const struct {
    const char* segment;
    int status;
    std::string body;
  } cases[] = {
      {"5", 200, view},
      {"+5", 200, view},
      {"005", 200, view},
      {"%35", 200, view},
      {"4", 404, "Block at height 4 not found"},
      {"0", 404, "Block at height 0 not found"},
      {"-1", 400, "Invalid URL: Cannot parse `-1` to a `u64`"},
      {"18446744073709551616", 400, "Invalid URL: Cannot parse `18446744073709551616` to a `u64`"},
      {"18446744073709551615", 404, "Block at height 18446744073709551615 not found"},
  };
  // One connection serves the whole loop, so the 400 and 404 replies must leave it open; otherwise
  // the next request would return nothing and fail.
  HttpConnection c(node.rpc_port);
  for (const auto& k : cases) {
    auto r = c.request("GET", std::string("/v1/chain/block/") + k.segment);
    ASSERT_TRUE(r) << k.segment;
    EXPECT_EQ(r->status, k.status) << k.segment;
    EXPECT_EQ(r->body, k.body) << k.segment;
  }
  auto tip = c.request("GET", "/v1/chain/tip");
  EXPECT_NE(tip->body.find("\"height\":5,\"tip_hash\":\"" + hex::encode(block.header.hash()) + "\""), std::string::npos);
}

TEST(DaemonProgram, ServerLayerAnswers) {
  Node node;
  ASSERT_TRUE(node.ready());
  const auto r404 = testing::http_request(node.rpc_port, "GET", "/v1/nothing");
  EXPECT_EQ(r404->status, 404);
  EXPECT_EQ(r404->body, "");
  EXPECT_EQ(r404->header("content-length"), "0");
  // A trailing slash makes a different path; it is neither redirected nor ignored.
  EXPECT_EQ(testing::http_request(node.rpc_port, "GET", "/v1/chain/tip/")->status, 404);
  const auto r405 = testing::http_request(node.rpc_port, "POST", "/v1/chain/tip", "{}");
  EXPECT_EQ(r405->status, 405);
  EXPECT_EQ(r405->header("allow"), "GET,HEAD");
  EXPECT_EQ(r405->body, "");

  // The JSON rules, on the plain submission route.
  const auto probe = testing::http_request(node.rpc_port, "GET", "/v1/tx/submit");
  // A 405 rather than a 404 proves that the route exists and takes POST, so the cases below test
  // its body rules and not a missing route.
  ASSERT_EQ(probe->status, 405);
  EXPECT_EQ(probe->header("allow"), "POST");
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  // The replies show the order of the checks. A wrong or absent content type gives 415 even for
  // valid JSON, text that doesn't parse gives 400, and "{}" parses but lacks a field, which gives
  // 422 at column 2, its last character. A charset parameter doesn't spoil the content type.
  const struct {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string reply;
  } cases[] = {
      {"{}", {{"Content-Type", "text/plain"}}, 415, "Expected request with `Content-Type: application/json`"},
      {"{}", {}, 415, "Expected request with `Content-Type: application/json`"},
      {"", json, 400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"{}", json, 422,
       "Failed to deserialize the JSON body into the target type: missing field `public_inputs_hex` at line 1 column 2"},
      {"{}", {{"Content-Type", "application/json; charset=utf-8"}}, 422,
       "Failed to deserialize the JSON body into the target type: missing field `public_inputs_hex` at line 1 column 2"},
      {std::string(daemon::server::MAX_REQUEST_BODY + 1, ' '), json, 413, "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& k : cases) {
    // Each case has a fresh connection, so one that the server closes cannot affect the next. The
    // client gives no result unless the whole body was written, so the oversized case also needs
    // the connection to take every byte.
    const auto r = testing::http_request(node.rpc_port, "POST", "/v1/tx/submit", k.body, k.headers);
    ASSERT_TRUE(r) << k.reply;
    EXPECT_EQ(r->status, k.status) << k.reply;
    EXPECT_EQ(r->body, k.reply);
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  }
  // Exactly the limit is read in full and reaches JSON decoding (white space only: early end).
  const auto at_limit = testing::http_request(node.rpc_port, "POST", "/v1/tx/submit", std::string(daemon::server::MAX_REQUEST_BODY, ' '), json);
  EXPECT_EQ(at_limit->status, 400);
  EXPECT_TRUE(at_limit->body.starts_with("Failed to parse the request body as JSON: EOF while parsing a value"));
}

TEST(DaemonProgram, MalformedRequestCostsOnlyItsConnection) {
  Node node;
  ASSERT_TRUE(node.ready());
  // Opened and used before the bad request, so the last check proves that an established
  // connection survives it, not merely that new ones are accepted.
  HttpConnection good(node.rpc_port);
  ASSERT_EQ(good.request("GET", "/v1/chain/tip")->status, 200);
  HttpConnection bad(node.rpc_port);
  bad.send_raw("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(bad.read_response()->status, 400);
  // The server must end this connection after its 400 reply, since the start of a next request
  // cannot be told apart in such input.
  EXPECT_TRUE(bad.closed_by_peer());
  EXPECT_EQ(good.request("GET", "/v1/chain/tip")->status, 200);
}

TEST(DaemonProgram, MineFlagParsesAndServes) {
  Node node({"--mine"});
  ASSERT_TRUE(node.ready()) << node.process->stderr_text();
  EXPECT_EQ(testing::http_request(node.rpc_port, "GET", "/v1/chain/tip")->status, 200);
  node.process->interrupt();
  const auto status = node.process->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// SIGTERM (a service manager's stop) is handled exactly like SIGINT.
const std::pair<int, const char*> kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

TEST(DaemonProgram, ShutdownLetsTheExchangeInProgressFinish) {
  for (const auto& [sig, name] : kStopSignals) {
    SCOPED_TRACE(name);
    Node node;
    ASSERT_TRUE(node.ready());
    HttpConnection idle(node.rpc_port);
    // A completed exchange leaves this connection kept alive between requests, the state that
    // shutdown is expected to close at once.
    ASSERT_EQ(idle.request("GET", "/v1/chain/tip")->status, 200);
    HttpConnection busy(node.rpc_port);
    // The blank line that ends the request head is held back, so the server has begun a request it
    // cannot answer yet.
    busy.send_raw("GET /v1/chain/tip HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(busy.wait_until_read_by_server());  // the request is under way
    node.process->send_signal(sig);
    ASSERT_TRUE(node.process->wait_for_output("Received shutdown signal, terminating gracefully..."));
    EXPECT_TRUE(idle.closed_by_peer());
    // An empty result means the process was still running after 300 ms: the unfinished request
    // holds up the exit.
    EXPECT_FALSE(node.process->wait_exit(300ms));  // still draining
    // Completes the head, so the server can answer and finish draining.
    busy.send_raw("\r\n");
    const auto r = busy.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Tells the client that no further request will be served on this connection.
    EXPECT_EQ(r->header("connection"), "close");
    const auto status = node.process->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    const auto lines = node.process->stdout_lines();
    // Needed for the next check: with no lines, line_index gives -1 and size minus one is also -1,
    // so the comparison would pass.
    ASSERT_FALSE(lines.empty());
    // The shutdown line must be the last one, so nothing is logged while draining or on exit.
    EXPECT_EQ(line_index(lines, "Received shutdown signal, terminating gracefully..."),
              static_cast<int>(lines.size()) - 1);
    EXPECT_EQ(node.process->stderr_text(), "");
  }
}

TEST(DaemonProgram, SecondSignalWhileDrainingEndsAtOnce) {
  for (const auto& [first, first_name] : kStopSignals) {
    // Runs the four ordered pairs of the two signals, since the second need not be the same as the
    // first.
    for (const auto& [second, second_name] : kStopSignals) {
      SCOPED_TRACE(std::string(first_name) + " then " + second_name);
      Node node;
      ASSERT_TRUE(node.ready());
      HttpConnection busy(node.rpc_port);
      // An unfinished head, never completed here. Without it the daemon could drain and exit with
      // code 0 before the second signal arrived.
      busy.send_raw("GET /v1/chain/tip HTTP/1.1\r\n");
      ASSERT_TRUE(busy.wait_until_read_by_server());  // draining will wait for this exchange
      node.process->send_signal(first);
      // The line is written after the default effect of both signals is back.
      ASSERT_TRUE(node.process->wait_for_output("Received shutdown signal, terminating gracefully..."));
      node.process->send_signal(second);
      const auto status = node.process->wait_exit();
      ASSERT_TRUE(status);
      // The second signal must kill the process by its default action, not lead to a normal exit.
      // The code is then the signal number: SIGINT followed by SIGTERM ends with exited false and
      // code 15.
      EXPECT_FALSE(status->exited);
      EXPECT_EQ(status->code, second);
    }
  }
}

}  // namespace
}  // namespace vantorel
