// The HTTP client the cloud protocols run over: one request at a time per
// call, answered asynchronously on the event loop's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/event_loop.h"

namespace tessivar::cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// For an answer that comes in pieces over a long time (a listen channel's
// streaming GET): the pieces of a 2xx body go to `onPiece` as they arrive,
// on the loop's thread, and the completion's body stays empty; the body of
// any other status is collected as usual. Such a request has no overall
// deadline: it fails when no byte came for `idleTimeout`.
class StreamedBody {
 public:
  StreamedBody(std::function<void(std::string_view piece)> onPiece,
               std::chrono::milliseconds idleTimeout)
      : onPiece_(std::move(onPiece)), idleTimeout_(idleTimeout) {}

  std::chrono::milliseconds idleTimeout() const { return idleTimeout_; }

  // Ends the request early, on the loop's thread: neither a piece nor the
  // completion runs after this returned, and the transport lets go of the
  // connection.
  void abort() {
    if (aborted_)
      return;
    aborted_ = true;
    onPiece_ = nullptr;
    if (release_)
      std::exchange(release_, nullptr)();
  }
  bool aborted() const { return aborted_; }

  // For transports, on the loop's thread.
  void deliver(std::string_view piece) {
    if (!aborted_)
      onPiece_(piece);
  }
  void onAbort(std::function<void()> release) { release_ = std::move(release); }

 private:
  std::function<void(std::string_view)> onPiece_;
  std::chrono::milliseconds idleTimeout_;
  std::function<void()> release_;
  bool aborted_ = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // The whole exchange, connection included; nothing waits longer.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::shared_ptr<StreamedBody> streamed{};  // none: the body is collected
};

// The largest answer body, counted after any decompression, that a transport
// keeps: past it the request fails with a transport error, so a broken or
// hostile server (or a small gzip bomb) cannot grow memory without end. Our
// largest answers, pages of 300 records, are a few hundred kilobytes.
inline constexpr std::size_t kMaxResponseBodyBytes = 64 * 1024 * 1024;

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case
  std::string body;
};

// Either a response (any status) or the reason no response came: no
// connection, a timeout, a TLS failure, an answer past kMaxResponseBodyBytes.
struct HttpResult {
  std::optional<HttpResponse> response;
  std::string transportError;
};

using HttpCompletion = std::function<void(HttpResult)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // `done` runs once, on the loop's thread, unless the transport is destroyed
  // first: no completion runs after the destructor returned.
  virtual void send(HttpRequest request, HttpCompletion done) = 0;
  // False where a streamed body's pieces may wait for more bytes before they
  // are handed out: a listener then long-polls, so that each GET ends with
  // what it brought.
  virtual bool handsOutPiecesAsTheyCome() const { return true; }
};

// libcurl natively, WinHTTP on Windows. The loop must outlive the transport.
std::unique_ptr<HttpTransport> makeHttpTransport(runtime::EventLoop& loop);

}  // namespace tessivar::cloud
