#include "platform/cloud/tests/canned_server.h"

#include <stdexcept>

namespace tessivar::cloud::testing {

std::string httpAnswer(int status, const std::string& body, const HttpHeaders& headers) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Canned\r\n";
  for (const auto& [name, value] : headers)
    answer += name + ": " + value + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return answer + body;
}

CannedServer::CannedServer(runtime::EventLoop& loop, Answer answer) {
  bool bound = false;
  runtime::listenTcp(loop, "127.0.0.1", 0, [&](runtime::ListenResult result) {
    bound = true;
    if (auto* server = std::get_if<std::shared_ptr<runtime::TcpServer>>(&result))
      server_ = *server;
  });
  if (!loop.runUntil([&] { return bound; }, std::chrono::seconds(10)) || !server_)
    throw std::runtime_error("the canned server could not listen");
  server_->acceptConnections([answer](std::shared_ptr<runtime::TcpConnection> connection) {
    auto head = std::make_shared<std::string>();
    // The handlers hold the connection; they are released when it is over.
    connection->listen(
        [connection, head, answer](std::span<const std::uint8_t> chunk) {
          if (head->find("\r\n\r\n") != std::string::npos)
            return;  // answered already; a request body is not read
          head->append(chunk.begin(), chunk.end());
          if (head->find("\r\n\r\n") != std::string::npos) {
            connection->write(answer(*head));
            connection->close();
          }
        },
        [](const runtime::Error&) {}, [] {});
  });
}

CannedServer::~CannedServer() {
  server_->close([] {});
}

std::string CannedServer::url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

}  // namespace tessivar::cloud::testing
