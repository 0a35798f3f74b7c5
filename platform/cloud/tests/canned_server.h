// A local HTTP server for answers the emulator never gives (wrong shapes,
// oversized bodies): each request, head and body, goes to the answer
// function, whose raw HTTP answer is sent back before the connection is
// closed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/cloud/http_transport.h"
#include "platform/runtime/tcp.h"

namespace tessivar::cloud::testing {

// "HTTP/1.1 STATUS ..." with the headers, Content-Length and the body.
std::string httpAnswer(int status, const std::string& body, const HttpHeaders& headers = {});

class CannedServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  // Listens on 127.0.0.1, a free port; `loop` must come from makeEventLoop().
  CannedServer(runtime::EventLoop& loop, Answer answer);
  ~CannedServer();

  // "http://127.0.0.1:PORT"
  std::string url() const;

 private:
  std::shared_ptr<runtime::TcpServer> server_;
};

}  // namespace tessivar::cloud::testing
