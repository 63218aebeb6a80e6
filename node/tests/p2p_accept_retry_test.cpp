// A listener that runs out of descriptors keeps listening: the failed accept is retried after a
// pause, and the waiting connection is served once a descriptor is free again. (Its own test
// program: it lowers the process's descriptor limit.)
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <thread>

#include "node/p2p_node.hpp"
#include "node/tests/raw_peer.hpp"

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(P2pAcceptRetry, AListenerOutOfDescriptorsAcceptsAgainOnceOneIsFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime opens descriptors of its own while checking (UBSan's type checks
  // probe memory through a pipe), so without any left it reports false errors.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  NodeHooks hooks;
  hooks.tip_hook = [] { return NodeTip{}; };
  P2pOptions options;
  options.accept_retry_delay = 200ms;
  P2pNode node(io.get_executor(), "n", std::make_shared<PeerManager>(std::make_shared<PeerTable>()), hooks, options);
  std::promise<ListenResult> listened;
  asio::co_spawn(io, node.listen("127.0.0.1:0"), [&](std::exception_ptr, ListenResult r) { listened.set_value(r); });
  std::thread runner([&] { io.run(); });
  const ListenResult r = listened.get_future().get();
  ASSERT_FALSE(r.error);

  {
    // One whole connection first, so that everything the accept path sets up once exists before
    // the descriptors run out.
    testing::RawPeer warm_up(r.local.port());
    ASSERT_TRUE(warm_up.read().has_value());
  }
  ASSERT_TRUE(testing::eventually([&] { return node.inbound_connections() == 0; }));  // its socket is closed

  // The client's socket exists before the descriptors run out; only the node's accept lacks one.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = static_cast<rlim_t>(client) + 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(client)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(r.local.port());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // queued by the kernel
  // While no descriptor is free the node cannot take the connection, so no greeting comes.
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 1500), 0);

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  // The listener is still there: the queued connection is accepted and greeted.
  EXPECT_GT(::poll(&p, 1, 20'000), 0);
  std::uint8_t header[4];
  EXPECT_EQ(::recv(client, header, sizeof header, MSG_WAITALL), 4);
  ::close(client);
  // And so is a new one.
  testing::RawPeer later(r.local.port());
  const auto hello = later.read();
  ASSERT_TRUE(hello.has_value());
  EXPECT_TRUE(std::holds_alternative<Hello>(*hello));

  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace vantorel
