// The emulator's HTTP layer in-process, with short deadlines: slow and
// malformed requests, keep-alive, pipelining and "Expect: 100-continue".
#include "tools/cloud-emulator/http_server.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/raw_connection.h"

namespace tessivar::emulator::testing {
namespace {

using namespace std::chrono_literals;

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

// Answers "METHOD PATH q=PARAM BODY".
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.bind(0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.run(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  // The answer of the last "/defer" request, left to the test.
  std::shared_ptr<DeferredAnswer> take_deferred() {
    std::unique_lock<std::mutex> lock(mutex_);
    deferred_ready_.wait_for(lock, 2s, [this] { return deferred_ != nullptr; });
    return std::move(deferred_);
  }

  HttpServer server_{
      short_limits(),
      [this](const httplib::Request& req, httplib::Response& res, Exchange& exchange) {
        if (req.path == "/defer") {
          std::lock_guard<std::mutex> lock(mutex_);
          deferred_ = exchange.defer();
          deferred_ready_.notify_all();
          return;
        }
        res.status = 200;
        res.set_content(
            req.method + " " + req.path + " q=" + req.get_param_value("q") + " " + req.body,
            "text/plain");
      },
      [](int status, const std::string& message, httplib::Response& res) {
        res.status = status;
        res.set_content("refused: " + message, "text/plain");
      },
      [](const httplib::Request& head) -> std::size_t {
        return head.path == "/small" ? 10 : std::numeric_limits<std::size_t>::max();
      }};
  int port_ = 0;
  std::thread thread_;
  // After the server, so that an answer left here goes before it.
  std::mutex mutex_;
  std::condition_variable deferred_ready_;
  std::shared_ptr<DeferredAnswer> deferred_;
};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(ServerFixture, SlowRequestsTimeOutWhileOthersAreServed) {
  // Far more slow peers than workers, each sending a header line at a time.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->send("POST /slow HTTP/1.1\r\n"));
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(2, 0);
  for (int round = 0; round < 3; ++round) {
    for (auto& connection : slow) {
      connection->send("X-Trickle: " + std::to_string(round) + "\r\n");
    }
    auto result = client.Get("/fast?q=%41%20b");
    ASSERT_TRUE(result) << "round " << round;
    EXPECT_EQ(result->body, "GET /fast q=A b ");
    std::this_thread::sleep_for(100ms);
  }
  for (auto& connection : slow) {
    EXPECT_EQ(status_line(connection->read_until_closed(2s)), "HTTP/1.1 408 Request Timeout");
  }

  RawConnection slow_body(port_);
  slow_body.send("POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
  const std::string answer = slow_body.read_until_closed(2s);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_NE(answer.find("body did not arrive"), std::string::npos) << answer;
}

TEST_F(ServerFixture, PeersThatConnectAndSayNothingGiveWayAtTheCap) {
  std::vector<std::unique_ptr<RawConnection>> silent;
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
  };
  for (const auto& c : cases) {
    RawConnection connection(port_);
    connection.send(c.request);
    const std::string answer = connection.read_until_closed(2s);
    EXPECT_EQ(status_line(answer), c.status) << c.name;
    EXPECT_NE(answer.find("refused: "), std::string::npos) << c.name;
  }
}

TEST_F(ServerFixture, KeptAliveConnectionsAnswerPipelinedRequestsInOrder) {
  RawConnection connection(port_);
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
  EXPECT_LT(one, small);
  EXPECT_LT(small, two);
  EXPECT_LT(two, three);
}

TEST_F(ServerFixture, ExpectContinueGetsAGoAheadBeforeTheBody) {
  RawConnection connection(port_);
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
  answer->begin(head);
  answer->send("hello ");
  const std::string start = connection.read_until("hello \r\n", 2s);
  EXPECT_EQ(status_line(start), "HTTP/1.1 200 OK");
  EXPECT_NE(start.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << start;
  EXPECT_NE(start.find("X-Kind: stream\r\n"), std::string::npos) << start;
  EXPECT_EQ(start.find("Content-Length"), std::string::npos) << start;
  EXPECT_NE(start.find("\r\n\r\n6\r\nhello \r\n"), std::string::npos) << start;
  EXPECT_TRUE(answer->send(""));
  answer->send("world");
  answer->end();
  EXPECT_NE(connection.read_until("0\r\n\r\n", 2s).find("5\r\nworld\r\n0\r\n\r\n"),
            std::string::npos);
  EXPECT_FALSE(answer->send("late"));
  EXPECT_FALSE(answer->open());
  connection.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(connection.read_until_closed(2s).find("GET /next q= "), std::string::npos);
}

TEST_F(ServerFixture, DeferredAnswersComeWholeOrBrokenOff) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<DeferredAnswer>&)> finish;
    std::string ending;  // what the connection carries last before it closes
  };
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
  connection.reset();
  for (int i = 0; i < 200 && answer->open(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(answer->open());
  EXPECT_FALSE(answer->send("after"));
}

}  // namespace
}  // namespace tessivar::emulator::testing
