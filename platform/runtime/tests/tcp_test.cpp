// The TCP facility over real loopback sockets: binding, accepting, chunks,
// order, close semantics, failures, the send cap and object lifetime.
#include "platform/runtime/tcp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/manual_clock_loop.h"
#include "platform/runtime/tests/test_peer.h"

namespace tessivar::runtime {
namespace {

using namespace std::chrono_literals;
using testing::TestPeer;

// Bound for every wait on the loop; a hang fails after it.
constexpr auto kPatience = 20s;

// Takes the chunk's bytes as chars with an explicit size, so a NUL inside does not cut it short.
std::string text(std::span<const std::uint8_t> chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.data()), chunk.size());
}

// listenTcp reports through its callback on the loop, so the loop runs until the result arrives. A
// timeout turns into an Error.
ListenResult listenOn(EventLoop& loop, std::string_view address, std::uint16_t port) {
  std::optional<ListenResult> result;
  listenTcp(loop, address, port, [&](ListenResult r) { result = std::move(r); });
  EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, kPatience));
  return result ? std::move(*result) : ListenResult(Error{ErrorKind::other, "test", "no result"});
}

// Port 0 lets the system pick a free port. ADD_FAILURE records the error without stopping, and
// callers stop on the null with ASSERT_TRUE.
std::shared_ptr<TcpServer> serverOn(EventLoop& loop, std::uint16_t port = 0) {
  ListenResult result = listenOn(loop, "127.0.0.1", port);
  if (const auto* error = std::get_if<Error>(&result)) {
    ADD_FAILURE() << error->call << ": " << error->message;
    return nullptr;
  }
  return std::get<std::shared_ptr<TcpServer>>(result);
}

// A server with one accepted peer, and what the connection's handlers saw.
struct Link {
  // Declared first so it is constructed before, and destroyed after, everything that uses it.
  std::unique_ptr<EventLoop> loop = makeEventLoop();
  std::shared_ptr<TcpServer> server;
  std::shared_ptr<TcpConnection> connection;
  std::unique_ptr<TestPeer> peer;
  std::vector<std::string> chunks;
  std::vector<Error> errors;
  int ends = 0;

  // A small peerReceiveBuffer lets the peer's side fill up. With listen false the connection gets
  // no handlers, so a failure has nowhere to go yet.
  explicit Link(int peerReceiveBuffer = 0, bool listen = true) {
    server = serverOn(*loop);
    // serverOn already recorded the failure; connection stays null, so the test's ASSERT_TRUE
    // stops it.
    if (!server) {
      return;
    }
    server->acceptConnections([this](std::shared_ptr<TcpConnection> c) { connection = c; });
    peer = std::make_unique<TestPeer>(*loop, server->port(), peerReceiveBuffer);
    EXPECT_TRUE(peer->connected());
    // The accept handler fills `connection` only once the loop runs.
    EXPECT_TRUE(loop->runUntil([&] { return connection != nullptr; }, kPatience));
    if (connection && listen) {
      listenToConnection();
    }
  }

  ~Link() {
    // Peers and connections go before the loop they use.
    peer.reset();
    // Closed before the last reference is dropped.
    if (connection) {
      connection->close();
    }
    connection.reset();
    server.reset();
  }

  // Handlers in order: each chunk read, each error, and the end of the far side's sending.
  void listenToConnection() {
    connection->listen([this](std::span<const std::uint8_t> c) { chunks.push_back(text(c)); },
                       [this](const Error& e) { errors.push_back(e); }, [this] { ++ends; });
  }

  // Chunk boundaries depend on how reads fall, so the chunks are joined before comparing.
  std::string receivedByServer() const {
    std::string all;
    for (const auto& c : chunks) {
      all += c;
    }
    return all;
  }

  bool run(const std::function<bool()>& done) { return loop->runUntil(done, kPatience); }
};

TEST(TcpServer, PortZeroPicksAFreePortAndAcceptsWithPeerAddressAndPort) {
  Link link;
  ASSERT_TRUE(link.connection);
  // The 0 asked for is replaced by the port actually bound.
  EXPECT_NE(link.server->port(), 0);
  EXPECT_EQ(link.connection->remoteAddress(), std::optional<std::string>("127.0.0.1"));
  // The remote port seen by the server is the peer's own local port.
  EXPECT_EQ(link.connection->remotePort(), std::optional<std::uint16_t>(link.peer->localPort()));
}

TEST(TcpServer, PeersThatConnectBeforeAcceptingStartWaitInTheBacklog) {
  auto loop = makeEventLoop();
  auto server = serverOn(*loop);
  ASSERT_TRUE(server);
  // Both peers connect before any accept handler exists; the handler later gets them in connect
  // order.
  TestPeer first(*loop, server->port());
  TestPeer second(*loop, server->port());
  std::vector<std::optional<std::uint16_t>> ports;
  server->acceptConnections([&](std::shared_ptr<TcpConnection> c) {
    ports.push_back(c->remotePort());
    c->close();
  });
  EXPECT_TRUE(loop->runUntil([&] { return ports.size() == 2; }, kPatience));
  EXPECT_EQ(ports,
            (std::vector<std::optional<std::uint16_t>>{first.localPort(), second.localPort()}));
}

// One row of the table: the address to listen on, whether a first server already holds the port,
// and the error kind and failing call expected.
struct BindFailureCase {
  const char* name;
  const char* address;
  bool portTaken;
  ErrorKind kind;
  const char* call;
};

// Lets failures name the row instead of dumping its bytes.
void PrintTo(const BindFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class BindFailures : public ::testing::TestWithParam<BindFailureCase> {};

TEST_P(BindFailures, FailWithKindAndCall) {
  const BindFailureCase& c = GetParam();
  auto loop = makeEventLoop();
  std::shared_ptr<TcpServer> holder;
  std::uint16_t port = 0;
  // A first server takes a free port, and the second listen asks for that same port.
  if (c.portTaken) {
    holder = serverOn(*loop);
    ASSERT_TRUE(holder);
    port = holder->port();
  }
  ListenResult result = listenOn(*loop, c.address, port);
  const auto* error = std::get_if<Error>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, c.kind) << error->call << ": " << error->message;
  EXPECT_EQ(error->call, c.call);
  EXPECT_FALSE(error->message.empty());
  // Checks afterwards that the holder still accepts on its port.
  if (holder) {
    // The port stays with its owner: not shared, not stolen.
    bool accepted = false;
    holder->acceptConnections([&](std::shared_ptr<TcpConnection> connection) {
      accepted = true;
      connection->close();
    });
    TestPeer peer(*loop, port);
    EXPECT_TRUE(loop->runUntil([&] { return accepted; }, kPatience));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, BindFailures,
    ::testing::Values(
        BindFailureCase{"PortAlreadyInUse", "127.0.0.1", true, ErrorKind::addressInUse, "bind"},
        BindFailureCase{"AddressNotOfThisMachine", "192.0.2.1", false,
                        ErrorKind::addressNotAvailable, "bind"},
        BindFailureCase{"HostNameIsNotAnAddress", "localhost", false, ErrorKind::invalidArgument,
                        "inet_pton"},
        BindFailureCase{"Ipv6Text", "::1", false, ErrorKind::invalidArgument, "inet_pton"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TcpServer, LoopWithoutSocketsReportsAFailure) {
  // The manual-clock loop has no sockets, yet listenTcp must still answer through its callback,
  // with invalidArgument.
  auto loop = makeManualClockLoop();
  ListenResult result = listenOn(*loop, "127.0.0.1", 0);
  const auto* error = std::get_if<Error>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, ErrorKind::invalidArgument);
}

TEST(TcpServer, CloseCompletesAndLeavesAcceptedConnectionsOpen) {
  Link link;
  ASSERT_TRUE(link.connection);
  const std::uint16_t port = link.server->port();
  bool closed = false;
  // Closing the server must complete, and the already accepted connection must keep working both
  // ways.
  link.server->close([&] { closed = true; });
  EXPECT_TRUE(link.run([&] { return closed; }));
  link.server.reset();
  link.peer->startReading();
  link.connection->write("still here");
  EXPECT_TRUE(link.run([&] { return link.peer->received() == "still here"; }));
  link.peer->send("and back");
  EXPECT_TRUE(link.run([&] { return link.receivedByServer() == "and back"; }));

  // Connecting to the old port must now fail.
  TestPeer late(*link.loop, port);
  EXPECT_FALSE(late.connected()) << "nothing listens on the port any more";
}

TEST(TcpServer, ServerDroppedByItsOwnerKeepsAccepting) {
  auto loop = makeEventLoop();
  int accepted = 0;
  std::uint16_t port = 0;
  {
    auto server = serverOn(*loop);
    ASSERT_TRUE(server);
    port = server->port();
    // The only outside reference is dropped at the end of this block; accepting must still go on.
    server->acceptConnections([&](std::shared_ptr<TcpConnection> c) {
      ++accepted;
      c->close();
    });
  }
  TestPeer peer(*loop, port);
  EXPECT_TRUE(loop->runUntil([&] { return accepted == 1; }, kPatience));
}

TEST(TcpConnection, EachChunkArrivesAsTheBytesOfOneRead) {
  Link link;
  ASSERT_TRUE(link.connection);
  // Tab and CR LF, then NUL, 0xff and 0x01, then one byte. Each piece is sent and awaited before
  // the next, so each arrives as one chunk, byte for byte.
  const std::vector<std::string> pieces = {"#RT  12  1\t\r\n", std::string("\0\xff\x01", 3), "x"};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_TRUE(link.peer->send(pieces[i]));
    EXPECT_TRUE(link.run([&] { return link.chunks.size() == i + 1; }));
  }
  EXPECT_EQ(link.chunks, pieces);
  EXPECT_TRUE(link.errors.empty());
  EXPECT_EQ(link.ends, 0);
}

TEST(TcpConnection, ManyWritesArriveWholeAndInOrder) {
  Link link;
  ASSERT_TRUE(link.connection);
  link.peer->startReading();
  std::string expected;
  // All 5000 frames are queued before the loop runs. After the peer has everything, the queue must
  // be empty.
  for (int i = 0; i < 5000; ++i) {
    const std::string frame = "TN " + std::to_string(i) + " frame\t\r\n";
    link.connection->write(frame);
    expected += frame;
  }
  EXPECT_TRUE(link.run([&] { return link.peer->receivedSize() >= expected.size(); }));
  EXPECT_EQ(link.peer->received(), expected);
  EXPECT_EQ(link.connection->queuedBytes(), 0u);
}

TEST(TcpConnection, CloseSendsWhatWasWrittenThenEndsSendingAndWaitsForTheFarSide) {
  Link link;
  ASSERT_TRUE(link.connection);
  link.peer->startReading();
  // 1 << 20 is 1 MiB, more than one send can take. The write after close is dropped, so the peer
  // gets only big + "tail" and then the end.
  const std::string big(1 << 20, 'b');
  link.connection->write(big);
  link.connection->write("tail");
  link.connection->close();
  link.connection->write("after close");
  EXPECT_TRUE(link.run([&] { return link.peer->sawEnd(); }));
  EXPECT_EQ(link.peer->received(), big + "tail");
  // Receiving goes on until the far side closes too.
  EXPECT_EQ(link.ends, 0);
  link.peer->send("last words");
  EXPECT_TRUE(link.run([&] { return link.receivedByServer() == "last words"; }));
  // The peer ending its own side is what runs the end handler, once.
  link.peer->shutdownSending();
  EXPECT_TRUE(link.run([&] { return link.ends == 1; }));
  EXPECT_TRUE(link.errors.empty());
}

TEST(TcpConnection, FarSideClosingFirstRunsTheEndHandlerAndSendingStillWorks) {
  Link link;
  ASSERT_TRUE(link.connection);
  link.peer->startReading();
  link.peer->send("bye");
  link.peer->shutdownSending();
  EXPECT_TRUE(link.run([&] { return link.ends == 1; }));
  EXPECT_EQ(link.receivedByServer(), "bye");
  link.connection->write("answer");
  link.connection->close();
  EXPECT_TRUE(link.run([&] { return link.peer->sawEnd(); }));
  EXPECT_EQ(link.peer->received(), "answer");
  EXPECT_EQ(link.ends, 1);
  EXPECT_TRUE(link.errors.empty());
}

TEST(TcpConnection, PeerThatResetsMidWriteEndsTheConnectionWithAnError) {
  // The peer has a 4096-byte receive buffer and never reads, so most of the 4 MiB stays queued
  // here.
  Link link(4096);
  ASSERT_TRUE(link.connection);
  link.connection->write(std::string(4 << 20, 'w'));
  ASSERT_GT(link.connection->queuedBytes(), 0u);
  // The reset gives exactly one connectionReset error and empties the queue; later writes and
  // close leave it at 0.
  link.peer->closeWithReset();
  EXPECT_TRUE(link.run([&] { return !link.errors.empty(); }));
  ASSERT_EQ(link.errors.size(), 1u);
  EXPECT_EQ(link.errors[0].kind, ErrorKind::connectionReset)
      << link.errors[0].call << ": " << link.errors[0].message;
  EXPECT_EQ(link.connection->queuedBytes(), 0u);
  link.connection->write("ignored");
  link.connection->close();
  EXPECT_EQ(link.connection->queuedBytes(), 0u);
}

TEST(TcpConnection, PeerThatNeverReadsHitsTheCapWithBoundedMemory) {
  Link link(4096);
  ASSERT_TRUE(link.connection);
  const std::string block(64 * 1024, 'q');
  std::size_t mostQueued = 0;
  std::size_t written = 0;
  // Stops at the first error or after four times the cap. The 1ms run lets the loop send until the
  // peer's buffer is full.
  while (link.errors.empty() && written < 4 * kMaxQueuedBytes) {
    link.connection->write(block);
    written += block.size();
    mostQueued = std::max(mostQueued, link.connection->queuedBytes());
    link.loop->runUntil([&] { return !link.errors.empty(); }, 1ms);
  }
  ASSERT_EQ(link.errors.size(), 1u);
  EXPECT_EQ(link.errors[0].kind, ErrorKind::queueFull);
  EXPECT_EQ(link.errors[0].call, "write");
  // The queue never exceeded the cap, and it came within one block of it, so the failure came at
  // the cap and not earlier.
  EXPECT_LE(mostQueued, kMaxQueuedBytes);
  EXPECT_GT(mostQueued, kMaxQueuedBytes - block.size());
  // After queueFull the queue is dropped. It is an error, not an end, so `ends` stays 0.
  EXPECT_EQ(link.connection->queuedBytes(), 0u);
  EXPECT_EQ(link.ends, 0);
}

TEST(TcpConnection, FailureBeforeListeningIsReportedWhenListeningStarts) {
  Link link(4096, false);
  ASSERT_TRUE(link.connection);
  const std::string block(1 << 20, 'f');
  // More than twice the cap is written in 1 MiB blocks while no handlers exist; the error must
  // wait until listen is called.
  for (std::size_t written = 0; written <= 2 * kMaxQueuedBytes; written += block.size()) {
    link.connection->write(block);
  }
  link.listenToConnection();
  EXPECT_TRUE(link.run([&] { return !link.errors.empty(); }));
  EXPECT_EQ(link.errors[0].kind, ErrorKind::queueFull);
}

TEST(TcpConnection, HandlerMayCloseAndDropItsConnection) {
  Link link;
  ASSERT_TRUE(link.connection);
  link.peer->startReading();
  bool handled = false;
  // This listen's chunk handler is the one the test waits on.
  link.connection->listen(
      [&](std::span<const std::uint8_t>) {
        link.connection->write("closing");
        link.connection->close();
        // The handler drops the test's last reference during its own call. The connection must
        // survive that and still send "closing" and the end.
        link.connection.reset();
        handled = true;
      },
      [](const Error&) {}, [] {});
  link.peer->send("go");
  EXPECT_TRUE(link.run([&] { return handled && link.peer->sawEnd(); }));
  EXPECT_EQ(link.peer->received(), "closing");
}

TEST(TcpConnection, DroppedConnectionStillDeliversWhatWasWritten) {
  Link link;
  ASSERT_TRUE(link.connection);
  link.peer->startReading();
  // 2 << 20 is 2 MiB. After close and with the last reference dropped, every byte must still reach
  // the peer before it sees the end.
  const std::string big(2 << 20, 'd');
  link.connection->write(big);
  link.connection->close();
  link.connection.reset();
  EXPECT_TRUE(link.run([&] { return link.peer->sawEnd(); }));
  EXPECT_EQ(link.peer->receivedSize(), big.size());
}

}  // namespace
}  // namespace tessivar::runtime
