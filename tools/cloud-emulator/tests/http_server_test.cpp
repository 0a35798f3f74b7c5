// The emulator's HTTP layer in-process, with short deadlines: slow and
// malformed requests, keep-alive, pipelining and "Expect: 100-continue".
#include "tools/cloud-emulator/http_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tools/cloud-emulator/tests/raw_connection.h"

namespace tessivar::emulator::testing {
namespace {

using namespace std::chrono_literals;

// Short deadlines let timeouts be seen within a test's 2 s reads. The byte limits are what the
// refusal cases step over (a 5000-byte header, a Content-Length of 1025), and two workers are far
// fewer than the slow peers.
HttpLimits short_limits() {
  HttpLimits limits;
  limits.head_deadline = 400ms;
  limits.body_deadline = 400ms;
  limits.max_head_bytes = 4096;
  limits.max_body_bytes = 1024;
  limits.workers = 2;
  limits.max_connections = 100;
  return limits;
}

// A server on a thread of its own. It answers "METHOD PATH q=PARAM BODY";
// "/defer" leaves the answer to the test, "/stream" begins a streamed one and
// keeps it open; "/small" takes a body of at most 10 bytes.
class TestServer {
 public:
  // Three callbacks go to the server: the request handler, a refusal formatter whose "refused: "
  // prefix the tests search for, and a per-request body limit chosen from the head, 10 bytes for
  // "/small" and no limit otherwise.
  explicit TestServer(HttpLimits limits)
      : server_(
            limits,
            [this](const httplib::Request& req, httplib::Response& res, Exchange& exchange) {
              handle(req, res, exchange);
            },
            [](int status, const std::string& message, httplib::Response& res) {
              res.status = status;
              res.set_content("refused: " + message, "text/plain");
            },
            [](const httplib::Request& head) -> std::size_t {
              return head.path == "/small" ? 10 : std::numeric_limits<std::size_t>::max();
            }) {
    // Port 0 lets the system choose a free port; binding before the thread starts makes port()
    // valid as soon as construction returns.
    port_ = server_.bind(0);
    thread_ = std::thread([this] { server_.run(); });
  }
  // Stops the server before joining, since run() returns only once it is told to stop.
  ~TestServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // The answer of the last "/defer" request.
  std::shared_ptr<DeferredAnswer> take_deferred() {
    // Waits up to 2 s for a "/defer" request to arrive; on timeout the moved pointer is empty.
    // Moving leaves deferred_ empty, so the next call waits for a new request rather than reusing
    // this one.
    std::unique_lock<std::mutex> lock(mutex_);
    deferred_ready_.wait_for(lock, 2s, [this] { return deferred_ != nullptr; });
    return std::move(deferred_);
  }

 private:
  // "/defer" hands the answer to the test and leaves res unfilled; "/stream" begins a 200 and
  // keeps the answer in streams_ so it stays open. Any other path echoes, e.g. GET /fast?q=%41%20b
  // gives "GET /fast q=A b ", whose trailing space is the empty body.
  void handle(const httplib::Request& req, httplib::Response& res, Exchange& exchange) {
    if (req.path == "/defer") {
      std::lock_guard<std::mutex> lock(mutex_);
      deferred_ = exchange.defer();
      deferred_ready_.notify_all();
      return;
    }
    if (req.path == "/stream") {
      auto answer = exchange.defer();
      httplib::Response head;
      head.status = 200;
      answer->begin(head);
      std::lock_guard<std::mutex> lock(mutex_);
      streams_.push_back(std::move(answer));
      return;
    }
    res.status = 200;
    res.set_content(req.method + " " + req.path + " q=" + req.get_param_value("q") + " " + req.body,
                    "text/plain");
  }

  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
  // After the server, so that an answer left here goes before it.
  std::mutex mutex_;
  std::condition_variable deferred_ready_;
  std::shared_ptr<DeferredAnswer> deferred_;
  std::vector<std::shared_ptr<DeferredAnswer>> streams_;
};

class ServerFixture : public ::testing::Test {
 protected:
  // A port of 0 means binding failed, so no test should run against it.
  void SetUp() override { ASSERT_GT(port_, 0); }

  std::shared_ptr<DeferredAnswer> take_deferred() { return server_.take_deferred(); }

  TestServer server_{short_limits()};
  // Declared after server_, so the server is built and bound before its port is read.
  int port_ = server_.port();
};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// The text before the first CRLF, or the whole answer if it has none.
std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(ServerFixture, SlowRequestsTimeOutWhileOthersAreServed) {
  // Far more slow peers than workers, each sending a header line at a time.
  std::vector<std::unique_ptr<RawConnection>> slow;
  // 64 peers each send only a request line, so all of them are waiting on their heads.
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->send("POST /slow HTTP/1.1\r\n"));
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(2, 0);
  // Each round every slow peer sends one more header line, yet the fast request must be answered;
  // the query checks that %41%20b decodes to "A b".
  for (int round = 0; round < 3; ++round) {
    for (auto& connection : slow) {
      connection->send("X-Trickle: " + std::to_string(round) + "\r\n");
    }
    auto result = client.Get("/fast?q=%41%20b");
    ASSERT_TRUE(result) << "round " << round;
    EXPECT_EQ(result->body, "GET /fast q=A b ");
    std::this_thread::sleep_for(100ms);
  }
  // A header line every 100 ms or so does not extend the 400 ms head deadline, so every slow peer
  // ends with a 408.
  for (auto& connection : slow) {
    EXPECT_EQ(status_line(connection->read_until_closed(2s)), "HTTP/1.1 408 Request Timeout");
  }

  RawConnection slow_body(port_);
  // Only 5 of the 10 announced body bytes arrive, so the body deadline ends it with a 408 naming
  // the missing body.
  slow_body.send("POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
  const std::string answer = slow_body.read_until_closed(2s);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_NE(answer.find("body did not arrive"), std::string::npos) << answer;
}

TEST_F(ServerFixture, PeersThatConnectAndSayNothingGiveWayAtTheCap) {
  std::vector<std::unique_ptr<RawConnection>> silent;
  // 120 connections that send nothing exceed the cap of 100; the ordinary requests must still be
  // answered, so idle connections are the ones that give way.
  for (int i = 0; i < 120; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port_));
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(2, 0);
  for (int i = 0; i < 3; ++i) {
    auto result = client.Get("/after");
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(result->body, "GET /after q= ");
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(ServerFixture, UnreadableHeadsAreAnsweredAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  // Each case breaks one rule of the head: chunked bodies need a length, 1025 bytes exceeds the
  // 1024 limit, 11 exceeds /small's 10, 5000 bytes exceeds the 4096 head limit, and 101 fields is
  // one past the 100 the next test accepts.
  const Case cases[] = {
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"body over the route's limit", "POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'x') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"HTTP/2", "GET / HTTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"header without colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"target not a path", "GET * HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"2,001 query parameters", "GET /?" + repeated("a&", 2001) + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      // 64 KiB of tiny fields once cost 1.8 MB per connection while its body
      // was awaited.
      {"101 header fields", "GET / HTTP/1.1\r\n" + repeated("a:b\r\n", 101) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  // Each case uses a fresh connection, which must get its refusal through the formatter and then
  // be closed.
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send(c.request);
    const std::string answer = connection.read_until_closed(2s);
    EXPECT_EQ(status_line(answer), c.status) << c.name;
    EXPECT_NE(answer.find("refused: "), std::string::npos) << c.name;
  }
}

TEST_F(ServerFixture, AHeadOfAHundredFieldsIsServed) {
  RawConnection connection(port_);
  // Exactly 100 fields is still served, which fixes where the 431 begins.
  connection.send("GET /hundred HTTP/1.1\r\n" + repeated("a:b\r\n", 100) + "\r\n");
  EXPECT_EQ(status_line(connection.read_until("/hundred", 2s)), "HTTP/1.1 200 OK");
}

TEST_F(ServerFixture, KeptAliveConnectionsAnswerPipelinedRequestsInOrder) {
  RawConnection connection(port_);
  // Four requests in one send. /small with exactly 10 bytes shows the route limit is inclusive;
  // the last uses an absolute URL, answered as path /three; its Connection: close ends the stream
  // so read_until_closed returns.
  connection.send(
      "POST /one HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
      "POST /small HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"
      "GET /two?q=2 HTTP/1.1\r\n\r\n"
      "GET http://127.0.0.1/three HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string answers = connection.read_until_closed(2s);
  const auto one = answers.find("POST /one q= abc");
  const auto small = answers.find("POST /small q= 0123456789");
  const auto two = answers.find("GET /two q=2 ");
  const auto three = answers.find("GET /three q= ");
  ASSERT_NE(one, std::string::npos) << answers;
  ASSERT_NE(small, std::string::npos) << answers;
  ASSERT_NE(two, std::string::npos) << answers;
  ASSERT_NE(three, std::string::npos) << answers;
  // The answers must appear in the order the requests were sent.
  EXPECT_LT(one, small);
  EXPECT_LT(small, two);
  EXPECT_LT(two, three);
}

TEST_F(ServerFixture, ExpectContinueGetsAGoAheadBeforeTheBody) {
  RawConnection connection(port_);
  // The head alone is sent; the server must answer 100 Continue before the body is written.
  connection.send("POST /e HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(status_line(connection.read_until("\r\n\r\n", 2s)), "HTTP/1.1 100 Continue");
  connection.send("body");
  EXPECT_NE(connection.read_until("POST /e q= body", 2s).find("POST /e q= body"),
            std::string::npos);
}

TEST_F(ServerFixture, DeferredAnswersStreamInPiecesThenTheConnectionServesOn) {
  RawConnection connection(port_);
  connection.send("GET /defer HTTP/1.1\r\n\r\n");
  auto answer = take_deferred();
  ASSERT_TRUE(answer);
  httplib::Response head;
  head.status = 200;
  head.set_header("X-Kind", "stream");
  // begin() sends the head and opens a chunked body; each send() becomes one chunk, e.g. "hello "
  // is sent as "6\r\nhello \r\n", the size in hex.
  answer->begin(head);
  answer->send("hello ");
  const std::string start = connection.read_until("hello \r\n", 2s);
  EXPECT_EQ(status_line(start), "HTTP/1.1 200 OK");
  EXPECT_NE(start.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << start;
  EXPECT_NE(start.find("X-Kind: stream\r\n"), std::string::npos) << start;
  EXPECT_EQ(start.find("Content-Length"), std::string::npos) << start;
  EXPECT_NE(start.find("\r\n\r\n6\r\nhello \r\n"), std::string::npos) << start;
  // An empty send succeeds but must write nothing: a zero-length chunk would end the body early,
  // and the next check requires "world" to follow directly.
  EXPECT_TRUE(answer->send(""));
  answer->send("world");
  answer->end();
  EXPECT_NE(connection.read_until("0\r\n\r\n", 2s).find("5\r\nworld\r\n0\r\n\r\n"),
            std::string::npos);
  // After end() the answer is closed: sends fail and open() is false, while the connection goes on
  // to serve the next request.
  EXPECT_FALSE(answer->send("late"));
  EXPECT_FALSE(answer->open());
  connection.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(connection.read_until_closed(2s).find("GET /next q= "), std::string::npos);
}

// What follows a streamed answer was held whole, up to a head and a body's
// limit per connection (a connection was closed past it): now a head's worth
// is read and the rest waits with the peer.
TEST_F(ServerFixture, RequestsPipelinedBehindAStreamAreAnsweredAfterIt) {
  RawConnection connection(port_);
  std::string behind;
  // Ten requests of 1000-byte bodies, each under the 1024 limit, pipelined while the stream is
  // open.
  for (int i = 0; i < 10; ++i) {
    behind += "POST /p" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" +
              std::string(1000, 'b');
  }
  connection.send("GET /defer HTTP/1.1\r\n\r\n");
  auto answer = take_deferred();
  ASSERT_TRUE(answer);
  httplib::Response head;
  head.status = 200;
  answer->begin(head);
  connection.send(behind);
  // The server has read what was sent before this piece by the time it comes.
  answer->send("streamed");
  EXPECT_NE(connection.read_until("streamed\r\n", 2s).find("streamed"), std::string::npos);
  answer->end();
  // Reading until the last echo is enough, since answers come in request order.
  const std::string answers = connection.read_until("POST /p9 q= ", 2s);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(answers.find("POST /p" + std::to_string(i) + " q= bbb"), std::string::npos) << i;
  }
}

TEST_F(ServerFixture, DeferredAnswersComeWholeOrBrokenOff) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<DeferredAnswer>&)> finish;
    std::string ending;  // what the connection carries last before it closes
  };
  // "whole" must carry a Content-Length and honour the request's Connection: close; "cut"
  // announces a 6-byte chunk but sends 3 bytes before closing; dropping the last reference must
  // still close the connection. An empty ending matches whatever arrived.
  const Case cases[] = {
      {"whole",
       [](std::shared_ptr<DeferredAnswer>& answer) {
         httplib::Response whole;
         whole.status = 200;
         whole.set_content("ok", "text/plain");
         answer->reply(whole);
       },
       "Content-Length: 2\r\nConnection: close\r\n\r\nok"},
      {"cut inside a piece",
       [](std::shared_ptr<DeferredAnswer>& answer) { answer->cut("abcdef", 3); },
       "\r\n\r\n6\r\nabc"},
      {"let go unfinished", [](std::shared_ptr<DeferredAnswer>& answer) { answer.reset(); }, ""},
  };
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send("GET /defer HTTP/1.1\r\nConnection: close\r\n\r\n");
    auto answer = take_deferred();
    ASSERT_TRUE(answer) << c.name;
    c.finish(answer);
    const std::string received = connection.read_until_closed(2s);
    // Checks that the received bytes end with the case's ending.
    EXPECT_TRUE(received.size() >= c.ending.size() &&
                received.compare(received.size() - c.ending.size(), c.ending.size(), c.ending) == 0)
        << c.name << ": " << received;
  }
}

TEST_F(ServerFixture, AStreamedAnswerNoticesThePeerLeaving) {
  auto connection = std::make_unique<RawConnection>(port_);
  connection->send("GET /defer HTTP/1.1\r\n\r\n");
  auto answer = take_deferred();
  ASSERT_TRUE(answer);
  httplib::Response head;
  head.status = 200;
  answer->begin(head);
  connection->read_until("\r\n\r\n", 2s);
  // Destroying the connection makes the peer leave while the stream is open.
  connection.reset();
  // Polls for up to 2 s (200 steps of 10 ms) for the answer to notice the closed peer.
  for (int i = 0; i < 200 && answer->open(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(answer->open());
  EXPECT_FALSE(answer->send("after"));
}

// At most `connections` at once, and heads that may take their time: only the
// cap decides who gives way.
HttpLimits capped_limits(std::size_t connections) {
  HttpLimits limits = short_limits();
  limits.max_connections = connections;
  // A 30 s head deadline keeps deadlines from freeing any connection during the test, so only the
  // cap can.
  limits.head_deadline = 30s;
  return limits;
}

// A request on a connection of its own, as an ordinary client makes it; its
// body, or "" when no answer came within 2 s.
std::string answered(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  auto result = client.Get(path);
  // A failed or timed-out request gives "", which never equals an expected echo.
  return result ? result->body : "";
}

// 800 peers trickling a header byte every 2 s at the emulator's 256 once left
// 0 of 15 ordinary requests answered: each new connection was closed as the
// next one came, before it had been read.
TEST(ConnectionCap, PeersTricklingHeadsGiveWayToOrdinaryRequests) {
  TestServer server(capped_limits(32));
  std::vector<std::unique_ptr<RawConnection>> tricklers;
  // Three times the cap of 32, each peer keeping its head unfinished.
  for (int i = 0; i < 3 * 32; ++i) {
    tricklers.push_back(std::make_unique<RawConnection>(server.port()));
    tricklers.back()->send("POST /slow HTTP/1.1\r\n");
  }
  for (int round = 0; round < 15; ++round) {
    // One byte per peer per round keeps every trickler active, so recent activity alone does not
    // keep a connection.
    for (auto& trickler : tricklers) {
      trickler->send("X");
    }
    EXPECT_EQ(answered(server.port(), "/fast?q=" + std::to_string(round)),
              "GET /fast q=" + std::to_string(round) + " ")
        << "round " << round;
  }
}

TEST(ConnectionCap, ARequestStillArrivingGivesWayBeforeAKeptAliveConnection) {
  // A cap of 4: three kept-alive connections that have been served plus one more reach it.
  TestServer server(capped_limits(4));
  std::vector<std::unique_ptr<RawConnection>> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(std::make_unique<RawConnection>(server.port()));
    kept.back()->send("GET /first HTTP/1.1\r\n\r\n");
    ASSERT_NE(kept.back()->read_until("GET /first q= ", 2s).find("GET /first q= "),
              std::string::npos);
  }
  // Its head has been read once the go-ahead comes; the body never follows.
  RawConnection trickler(server.port());
  // After 100 Continue the head is read but the 5-byte body never comes, so this is a request
  // still arriving.
  trickler.send("POST /slow HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_EQ(status_line(trickler.read_until("\r\n\r\n", 2s)), "HTTP/1.1 100 Continue");
  // This fifth connection must be served, and the trickler, not a kept-alive connection, is closed
  // to make room.
  EXPECT_EQ(answered(server.port(), "/new"), "GET /new q= ");
  trickler.read_until_closed(2s);
  EXPECT_TRUE(trickler.closed()) << "the trickler gave way";
  for (auto& connection : kept) {
    connection->send("GET /again HTTP/1.1\r\n\r\n");
    EXPECT_NE(connection->read_until("GET /again q= ", 2s).find("GET /again q= "),
              std::string::npos)
        << "a kept-alive connection stayed";
  }
}

// 300 open streaming GETs once held every one of the emulator's connections.
TEST(ConnectionCap, StreamedAnswersLeaveConnectionsForOtherRequests) {
  HttpLimits limits = capped_limits(8);
  // At most 4 streams at once, within a cap of 8 connections.
  limits.max_streams = 4;
  TestServer server(limits);
  std::vector<std::unique_ptr<RawConnection>> streams;
  int streaming = 0;
  int refused = 0;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<RawConnection>(server.port()));
    streams.back()->send("GET /stream HTTP/1.1\r\n\r\n");
    const std::string head = streams.back()->read_until("\r\n\r\n", 2s);
    // The first four stream requests get a 200, the next four a 503 naming the stream limit.
    if (status_line(head) == "HTTP/1.1 200 OK") {
      ++streaming;
    } else if (status_line(head) == "HTTP/1.1 503 Service Unavailable") {
      ++refused;
      EXPECT_NE((head + streams.back()->read_until_closed(2s)).find("4 answers are streamed"),
                std::string::npos);
    }
  }
  EXPECT_EQ(streaming, 4);
  EXPECT_EQ(refused, 4);
  // With streams at their limit, an ordinary request must still be answered.
  EXPECT_EQ(answered(server.port(), "/other"), "GET /other q= ");
  // A stream whose peer leaves makes room for another.
  streams.front().reset();
  std::string head;
  // Retries up to 50 times, since noticing the departed peer takes a moment.
  for (int attempt = 0; attempt < 50 && status_line(head) != "HTTP/1.1 200 OK"; ++attempt) {
    RawConnection next(server.port());
    next.send("GET /stream HTTP/1.1\r\n\r\n");
    head = next.read_until("\r\n\r\n", 2s);
  }
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
}

// User plus system CPU of the whole process, which includes the server's thread running
// in-process.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Takes every descriptor this process may open, until released.
class ScarceDescriptors {
 public:
  // Opens /dev/null as the base that dup() copies; the saved limit is restored on release.
  ScarceDescriptors() : base_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit scarce = saved_;
    // The lowest free descriptor and every one above it up to the new limit
    // become fillers; those below are taken already.
    const int lowest_free = ::dup(base_);
    ::close(lowest_free);
    // Allows eight descriptors from the lowest free one: if 5 is the lowest free, the limit
    // becomes 13 and the dups fill 5 to 12.
    scarce.rlim_cur = static_cast<rlim_t>(lowest_free) + 8;
    ::setrlimit(RLIMIT_NOFILE, &scarce);
    for (int fd = ::dup(base_); fd >= 0; fd = ::dup(base_)) {
      fillers_.push_back(fd);
    }
    // The dup loop stops at its first failure; only EMFILE means the limit, not something else,
    // ended it.
    exhausted_ = errno == EMFILE;
  }
  ~ScarceDescriptors() {
    release();
    ::close(base_);
  }

  bool exhausted() const { return exhausted_; }
  // Closes the fillers and restores the saved limit; clearing the vector makes the destructor's
  // second call close nothing.
  void release() {
    for (int fd : fillers_) {
      ::close(fd);
    }
    fillers_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  int base_;
  rlimit saved_{};
  std::vector<int> fillers_;
  bool exhausted_ = false;
};

// Out of descriptors, the accept loop waits without spinning (it once took a
// whole core) and accepts again once descriptors are free, even with no
// connection of its own to close.
TEST(OutOfDescriptors, AcceptingPausesAndResumesOnItsOwn) {
  TestServer server(short_limits());
  // The client's socket is made before descriptors run out, so only the server lacks one
  // afterwards.
  RawConnection client;
  ASSERT_TRUE(client.connected());
  ScarceDescriptors scarce;
  ASSERT_TRUE(scarce.exhausted());
  // The kernel completes the handshake into the listen queue, so connecting succeeds while the
  // server cannot accept.
  ASSERT_TRUE(client.connect(server.port())) << "the handshake takes no descriptor of the server";
  client.send("GET /late HTTP/1.1\r\nConnection: close\r\n\r\n");
  const double cpu_before = process_cpu_seconds();
  const auto paused = 500ms;
  std::this_thread::sleep_for(paused);
  const double cpu_used = process_cpu_seconds() - cpu_before;
  scarce.release();
  // In the 500 ms without descriptors the process may use under 250 ms of CPU, so the accept loop
  // must wait rather than retry at once.
  EXPECT_LT(cpu_used, 0.5 * std::chrono::duration<double>(paused).count());
  // Once descriptors are released the server must accept and answer the waiting request by itself.
  EXPECT_NE(client.read_until_closed(3s).find("GET /late q= "), std::string::npos);
}

}  // namespace
}  // namespace tessivar::emulator::testing
