#include "platform/cloud/tests/canned_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace tessivar::cloud::testing {
namespace {

// The head and as much body as its Content-Length announces.
bool complete(const std::string& request) {
  // Without the blank line ending the head, not all the headers have come yet.
  std::size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos)
    return false;
  std::string head = request.substr(0, end);
  // The head is lowercased so Content-Length matches in any case.
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t length = 0;
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::stoul(head.substr(at + 17));
  return request.size() >= end + 4 + length;
}

}  // namespace

std::string httpAnswer(int status, const std::string& body, const HttpHeaders& headers) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Canned\r\n";
  for (const auto& [name, value] : headers)
    answer += name + ": " + value + "\r\n";
  // Content-Length always matches the body given. Connection: close tells the client the answer
  // ends with the connection.
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return answer + body;
}

CannedServer::CannedServer(runtime::EventLoop& loop, Answer answer) {
  // `bound` is set whether listening worked or not; `server_` is set only when it did.
  bool bound = false;
  runtime::listenTcp(loop, "127.0.0.1", 0, [&](runtime::ListenResult result) {
    bound = true;
    if (auto* server = std::get_if<std::shared_ptr<runtime::TcpServer>>(&result))
      server_ = *server;
  });
  // Throws when no result comes within 10 seconds or listening failed.
  if (!loop.runUntil([&] { return bound; }, std::chrono::seconds(10)) || !server_)
    throw std::runtime_error("the canned server could not listen");
  server_->acceptConnections([answer](std::shared_ptr<runtime::TcpConnection> connection) {
    struct Request {
      std::string text;
      bool answered = false;
    };
    auto request = std::make_shared<Request>();
    // The handlers hold the connection; they are released when it is over.
    connection->listen(
        [connection, request, answer](std::span<const std::uint8_t> chunk) {
          // Bytes that come after the answer was sent are ignored.
          if (request->answered)
            return;
          request->text.append(chunk.begin(), chunk.end());
          if (!complete(request->text))
            return;
          request->answered = true;
          connection->write(answer(request->text));
          connection->close();
        },
        [](const runtime::Error&) {}, [] {});
  });
}

// Stops listening and passes an empty callback for when closing is done.
CannedServer::~CannedServer() {
  server_->close([] {});
}

std::string CannedServer::url() const {
  // The port the system chose when the server bound.
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

}  // namespace tessivar::cloud::testing
