// The WinHTTP transport's own hazards: requests in flight while the transport
// goes or their deadline passes, a proxy lookup that hangs, compressed and
// oversized answers, a streamed chunk that the next one is late for. Against the native emulator,
// and a canned server on a loopback socket where the emulator cannot answer as needed.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/cloud/tests/canned_server.h"
#include "platform/cloud/tests/emulator_support.h"
#include "platform/cloud/win32/winhttp_transport.h"

namespace tessivar::cloud::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string documentUrl(const std::string& base, const std::string& relative) {
  return base + "/v1/projects/" + kProject + "/databases/(default)/documents/" + relative;
}

class WinHttpTransportTest : public EmulatorTest {};

// Each request reads a document of its own, so an answer that reached the
// wrong request shows in its name.
TEST_F(WinHttpTransportTest, RequestsInFlightSurviveTheTransportGoingAndTheirDeadlines) {
  constexpr int kRequests = 8;
  // Large enough that reading one takes many callbacks.
  for (int i = 0; i < kRequests; ++i) {
    createDocument(
        "c", "d" + std::to_string(i),
        {{"n", {{"integerValue", std::to_string(i)}}},
         {"text", {{"stringValue", std::string(300 * 1024, static_cast<char>('a' + i))}}}});
  }
  delayAnswers("firestore", 100);

  struct Round {
    bool destroyed = false;
    int completions[kRequests] = {};
    int answered = 0;
  };
  constexpr int kRounds = 60;
  std::vector<Round> rounds(kRounds);
  int misdelivered = 0;
  int lateCompletions = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto roundTransport = makeHttpTransport(*loop);
    Round& round = rounds[r];
    for (int i = 0; i < kRequests; ++i) {
      HttpRequest request;
      request.url = documentUrl(url, "c/d" + std::to_string(i));
      request.headers = {{"Authorization", std::string("Bearer ") + kAdminToken}};
      // Every other request's deadline falls about when its answer is read.
      request.timeout = i % 2 == 0 ? std::chrono::milliseconds(100 + 5 * ((r + i) % 8)) : 5000ms;
      roundTransport->send(request, [&, i](HttpResult result) {
        lateCompletions += round.destroyed ? 1 : 0;
        ++round.completions[i];
        ++round.answered;
        if (result.response && result.response->status == 200) {
          json body = json::parse(result.response->body, nullptr, false);
          const std::string name = body.is_object() ? body.value("name", "") : "";
          const std::string own = "/c/d" + std::to_string(i);
          if (name.size() < own.size() || name.compare(name.size() - own.size(), own.size(), own))
            ++misdelivered;
        }
      });
    }
    if (r % 2 == 0) {
      runUntil([&] { return round.answered == kRequests; });
    } else {
      // Gone with answers on the way, at different points of their course.
      loop->runUntil([] { return false; }, std::chrono::milliseconds(20 + 10 * (r % 10)));
    }
    roundTransport.reset();
    round.destroyed = true;
  }
  // Whatever WinHTTP still had to say about the destroyed ones.
  loop->runUntil([] { return false; }, 500ms);
  delayAnswers("firestore", 0);

  EXPECT_EQ(misdelivered, 0);
  EXPECT_EQ(lateCompletions, 0);
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kRequests; ++i)
      EXPECT_LE(rounds[r].completions[i], 1) << "round " << r << ", request " << i;
    if (r % 2 == 0) {
      EXPECT_EQ(rounds[r].answered, kRequests) << "round " << r;
    }
  }
}

// A lookup that never ends while the request waits: WPAD or a PAC script on
// a network that does not answer.
class HangingLookup {
 public:
  ProxySettings::Lookup lookup() {
    return [this](const ProxyConfig&, const std::wstring&) {
      ++calls_;
      released_.wait();
      return ProxyLookupOutcome{true, std::nullopt};
    };
  }
  int calls() const { return calls_; }
  void release() { release_.set_value(); }

 private:
  std::atomic<int> calls_ = 0;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(WinHttpTransportTest, AProxyLookupThatHangsHoldsNeitherTheLoopNorTheRequests) {
  HangingLookup hanging;
  ProxyConfig config;
  config.autoDetect = true;
  auto proxied = makeWinHttpTransport(
      *loop, std::make_unique<ProxySettings>(*loop, config, hanging.lookup(), 200ms));
  auto get = [&] {
    HttpRequest request;
    request.url = documentUrl(url, "c/missing");
    request.headers = {{"Authorization", std::string("Bearer ") + kAdminToken}};
    return await<HttpResult>(
        [&](std::function<void(HttpResult)> done) { proxied->send(request, std::move(done)); });
  };
  // Both go direct after the deadline; the second waits for the same lookup.
  for (int i = 0; i < 2; ++i) {
    HttpResult result = get();
    ASSERT_TRUE(result.response) << result.transportError;
    EXPECT_EQ(result.response->status, 404);
  }
  EXPECT_EQ(hanging.calls(), 1);
  hanging.release();
  // Once the lookup has answered, its choice (direct) is kept.
  HttpResult after = get();
  ASSERT_TRUE(after.response) << after.transportError;
  EXPECT_EQ(hanging.calls(), 1);
  proxied.reset();
}

// The emulator reads requests in proxy form too, so it can stand in for the
// proxy that the lookup chose: a host nobody resolves is reached through it.
TEST_F(WinHttpTransportTest, TheProxyALookupChoseCarriesTheRequests) {
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine's WinHTTP accepts a request's WINHTTP_OPTION_PROXY but does not use it";
  const std::string authority = url.substr(url.find("://") + 3);
  int lookups = 0;
  ProxyConfig config;
  config.autoConfigUrl = L"http://127.0.0.1:1/proxy.pac";
  auto proxied = makeWinHttpTransport(
      *loop,
      std::make_unique<ProxySettings>(*loop, config,
                                      [&, proxy = std::wstring(authority.begin(), authority.end())](
                                          const ProxyConfig&, const std::wstring&) {
                                        ++lookups;
                                        return ProxyLookupOutcome{true, ProxyChoice{proxy, L""}};
                                      }));
  for (int i = 0; i < 2; ++i) {
    HttpRequest request;
    request.url = documentUrl("http://cloud.tessivar.invalid", "c/missing");
    request.headers = {{"Authorization", std::string("Bearer ") + kAdminToken}};
    HttpResult result = await<HttpResult>(
        [&](std::function<void(HttpResult)> done) { proxied->send(request, std::move(done)); });
    ASSERT_TRUE(result.response) << result.transportError;
    EXPECT_EQ(result.response->status, 404);
  }
  EXPECT_EQ(lookups, 1) << "one lookup per host";
}

// Answers one request from a thread of its own, with `answer` writing to the
// connection once the request's head has come: CannedServer hands its answer
// to one write, and a connection takes at most runtime::kMaxQueuedBytes at
// once.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(std::function<void(SOCKET peer)> answer) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listening_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    ::bind(listening_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(listening_, 1);
    ::getsockname(listening_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      SOCKET peer = ::accept(listening_, nullptr, nullptr);
      if (peer == INVALID_SOCKET)
        return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      answer(peer);
      ::shutdown(peer, SD_SEND);
      while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      ::closesocket(peer);
    });
  }
  ~OneAnswerServer() {
    ::closesocket(listening_);
    thread_.join();
    ::WSACleanup();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  SOCKET listening_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

// False when the client gave up.
bool sendAll(SOCKET peer, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const int n = ::send(peer, bytes.data() + sent,
                         static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)), 0);
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A gzip stream of `1 + 258 * repeats` zero bytes: a literal zero, then
// matches of 258 bytes at distance 1, in one block of fixed Huffman codes
// (RFC 1951, 3.2.6; RFC 1952).
std::string gzipOfZeros(std::size_t repeats) {
  std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
  std::uint32_t bits = 0;
  int count = 0;
  auto put = [&](std::uint32_t value, int width) {  // least significant bit first
    for (int i = 0; i < width; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out += static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    }
  };
  auto putCode = [&](std::uint32_t code, int width) {  // Huffman codes: most significant first
    for (int i = width - 1; i >= 0; --i)
      put((code >> i) & 1u, 1);
  };
  put(1, 1);         // the last block
  put(1, 2);         // fixed codes
  putCode(0x30, 8);  // literal 0
  for (std::size_t i = 0; i < repeats; ++i) {
    putCode(0xc5, 8);  // length 258 (code 285)
    putCode(0, 5);     // distance 1
  }
  putCode(0, 7);  // end of block
  if (count > 0)
    out += static_cast<char>(bits);
  const std::size_t size = 1 + 258 * repeats;
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (std::uint32_t word : {crc, static_cast<std::uint32_t>(size)}) {
    for (int k = 0; k < 4; ++k)
      out += static_cast<char>((word >> (8 * k)) & 0xffu);
  }
  return out;
}

bool asksForGzip(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\naccept-encoding:");
  return at != std::string::npos && lower.find("gzip", at) < lower.find("\r\n", at + 2);
}

class CannedAnswerTest : public ::testing::Test {
 protected:
  HttpResult get(const std::string& url) {
    std::optional<HttpResult> out;
    HttpRequest request;
    request.url = url + "/";
    transport_->send(request, [&](HttpResult result) { out.emplace(std::move(result)); });
    if (!loop_->runUntil([&] { return out.has_value(); }, 60s))
      throw std::runtime_error("no answer in time");
    return std::move(*out);
  }

  std::unique_ptr<runtime::EventLoop> loop_ = runtime::makeEventLoop();
  std::unique_ptr<HttpTransport> transport_ = makeHttpTransport(*loop_);
};

TEST_F(CannedAnswerTest, AsksForCompressedAnswersAndHandsThemOutDecoded) {
  bool asked = false;
  CannedServer server(*loop_, [&](const std::string& head) {
    asked = asksForGzip(head);
    return asked ? httpAnswer(200, gzipOfZeros(4), {{"Content-Encoding", "gzip"}})
                 : httpAnswer(200, std::string(1 + 258 * 4, '\0'));
  });
  HttpResult result = get(server.url());
  if (!asked)
    GTEST_SKIP() << "this WinHTTP does not decode compressed answers (Windows before 8.1)";
  ASSERT_TRUE(result.response) << result.transportError;
  EXPECT_EQ(result.response->body, std::string(1 + 258 * 4, '\0'));
}

void expectRefusedAsTooLarge(const HttpResult& result) {
  EXPECT_FALSE(result.response);
  EXPECT_NE(result.transportError.find("larger than"), std::string::npos) << result.transportError;
}

TEST_F(CannedAnswerTest, AnAnswerPastTheCapFails) {
  OneAnswerServer server([](SOCKET peer) {
    sendAll(peer, httpAnswer(200, std::string(kMaxResponseBodyBytes + 1, 'x')));
  });
  expectRefusedAsTooLarge(get(server.url()));
}

// A small gzip stream that inflates past the cap.
TEST_F(CannedAnswerTest, ACompressedAnswerPastTheCapOnceDecodedFails) {
  bool asked = false;
  CannedServer server(*loop_, [&](const std::string& head) {
    asked = asksForGzip(head);
    return httpAnswer(200, gzipOfZeros(kMaxResponseBodyBytes / 258 + 1),
                      {{"Content-Encoding", "gzip"}});
  });
  HttpResult result = get(server.url());
  if (!asked)
    GTEST_SKIP() << "this WinHTTP does not decode compressed answers (Windows before 8.1)";
  expectRefusedAsTooLarge(result);
}

// A listen channel's GET sends a chunk and then nothing for a while. Where
// the transport says it hands pieces out as they come, the chunk must arrive
// alone; where it says otherwise, it must really hold it back, or listeners
// there long-poll for nothing.
TEST(StreamedBodyTest, AChunkComesAloneWhereTheTransportSaysPiecesComeAtOnce) {
  std::promise<void> released;
  OneAnswerServer server([gate = released.get_future().share()](SOCKET peer) {
    if (sendAll(peer, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n")) {
      gate.wait();
      sendAll(peer, "4\r\nnext\r\n0\r\n\r\n");
    }
  });
  auto loop = runtime::makeEventLoop();
  auto transport = makeHttpTransport(*loop);
  std::string pieces;
  std::optional<HttpResult> end;
  HttpRequest request;
  request.url = server.url() + "/";
  request.streamed =
      std::make_shared<StreamedBody>([&](std::string_view piece) { pieces += piece; }, 60s);
  transport->send(request, [&](HttpResult result) { end.emplace(std::move(result)); });

  const bool cameAlone = loop->runUntil([&] { return pieces == "first"; }, 10s);
  EXPECT_EQ(cameAlone, transport->handsOutPiecesAsTheyCome()) << "pieces so far: " << pieces;
  released.set_value();
  ASSERT_TRUE(loop->runUntil([&] { return end.has_value(); }, 60s));
  ASSERT_TRUE(end->response) << end->transportError;
  EXPECT_EQ(pieces, "firstnext");
}

}  // namespace
}  // namespace tessivar::cloud::testing
