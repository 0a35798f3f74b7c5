// The HTTP client the cloud protocols run over: one request at a time per
// call, answered asynchronously on the event loop's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/event_loop.h"

namespace tessivar::cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // The whole exchange, connection included; nothing waits longer.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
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
};

// libcurl natively, WinHTTP on Windows. The loop must outlive the transport.
std::unique_ptr<HttpTransport> makeHttpTransport(runtime::EventLoop& loop);

}  // namespace tessivar::cloud
