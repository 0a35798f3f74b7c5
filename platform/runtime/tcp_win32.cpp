#include <ws2tcpip.h>

#include "platform/runtime/guarded_call.h"
#include "platform/runtime/message_loop_win32.h"
#include "platform/runtime/tcp.h"
#include "platform/runtime/tcp_connection_state.h"

namespace tessivar::runtime {

namespace {

// One read takes at most this much; a bigger burst comes as several chunks.
constexpr int kReadSize = 64 * 1024;
// Accepts per FD_ACCEPT, so a flood of peers cannot hold the loop.
constexpr int kAcceptsPerEvent = 64;
constexpr long kConnectionEvents = FD_READ | FD_WRITE | FD_CLOSE;

std::optional<Error> startWinsock() {
  static const int code = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (code != 0) {
    return systemError("WSAStartup", code);
  }
  return std::nullopt;
}

// Winsock reports readiness as edges: FD_READ comes again only after a
// recv, FD_WRITE only after a send that would have blocked, FD_CLOSE once.
class Win32Connection final : public TcpConnectionState {
 public:
  Win32Connection(MessageLoop& loop, win32::UniqueSocket socket, std::optional<std::string> address,
                  std::optional<std::uint16_t> port)
      : TcpConnectionState(loop, std::move(address), port),
        loop_(loop),
        socket_(std::move(socket)) {}

  // Replaces the selection inherited from the listening socket.
  void start() {
    std::weak_ptr<Win32Connection> weak = selfAs<Win32Connection>();
    const bool watched =
        loop_.watchSocket(socket_.get(), kConnectionEvents, [weak](long event, int error) {
          if (const auto self = weak.lock()) {
            self->onEvent(event, error);
          }
        });
    if (!watched) {
      fail(systemError("WSAAsyncSelect", ::WSAGetLastError()));
    }
  }

 private:
  void receivingStarted() override {
    holdWhileBusy();
    kickReceive();
  }
  // Sent at the loop's next turn, so the frames of one burst leave in as
  // few sends as the system takes.
  void sendingStarted() override {
    holdWhileBusy();
    scheduleFlush();
  }
  void shutSocketSending() override { ::shutdown(socket_.get(), SD_SEND); }
  void closeSocket() override {
    loop_.unwatchSocket(socket_.get());
    socket_.reset();
  }

  void onEvent(long event, int error) {
    const auto self = shared_from_this();
    if (error != 0) {
      fail(systemError(event == FD_WRITE ? "send" : "recv", error));
      return;
    }
    switch (event) {
      case FD_READ:
        if (wantsToReceive()) {
          receiveOnce();
        }
        break;
      case FD_WRITE:
        flush();
        break;
      case FD_CLOSE:
        peerClosed_ = true;
        drainAfterPeerClosed();
        break;
      default:
        break;
    }
    holdWhileBusy();
  }

  // FD_WRITE comes only after a send that would have blocked, so the first
  // send of a burst is started from the loop.
  void scheduleFlush() {
    if (flushScheduled_) {
      return;
    }
    flushScheduled_ = true;
    std::weak_ptr<Win32Connection> weak = selfAs<Win32Connection>();
    loop_.post([weak] {
      const auto self = weak.lock();
      if (!self) {
        return;
      }
      self->flushScheduled_ = false;
      if (self->open()) {
        self->flush();
        self->holdWhileBusy();
      }
    });
  }

  // Data that came while nobody listened raised an FD_READ that was not
  // answered with a recv; Winsock waits for one before it tells again.
  void kickReceive() {
    std::weak_ptr<Win32Connection> weak = selfAs<Win32Connection>();
    loop_.post([weak] {
      const auto self = weak.lock();
      if (!self || !self->wantsToReceive()) {
        return;
      }
      if (self->peerClosed_) {
        self->drainAfterPeerClosed();
      } else {
        self->receiveOnce();
      }
      self->holdWhileBusy();
    });
  }

  // Returns false when no more can be read now (would block, ended, failed).
  bool receiveOnce() {
    char buffer[kReadSize];
    const int n = ::recv(socket_.get(), buffer, kReadSize, 0);
    if (n > 0) {
      received(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer),
                                             static_cast<std::size_t>(n)));
      return true;
    }
    if (n == 0) {
      receiveEnded();
      return false;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      fail(systemError("recv", ::WSAGetLastError()));
    }
    return false;
  }

  // After FD_CLOSE no FD_READ follows: read what is left, then the end.
  void drainAfterPeerClosed() {
    while (wantsToReceive() && receiveOnce()) {
    }
    if (wantsToReceive()) {
      receiveEnded();
    }
  }

  void flush() {
    while (open() && !queue().empty()) {
      const int sent = ::send(socket_.get(), queue().front(), static_cast<int>(queue().size()), 0);
      if (sent > 0) {
        queue().consume(static_cast<std::size_t>(sent));
      } else if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        return;
      } else {
        fail(systemError("send", sent < 0 ? ::WSAGetLastError() : WSAECONNRESET));
        return;
      }
    }
    queueDrained();
  }

  MessageLoop& loop_;
  win32::UniqueSocket socket_;
  bool peerClosed_ = false;
  bool flushScheduled_ = false;
};

class Win32Server final : public TcpServer, public std::enable_shared_from_this<Win32Server> {
 public:
  Win32Server(MessageLoop& loop, win32::UniqueSocket socket, std::uint16_t port)
      : loop_(loop), socket_(std::move(socket)), port_(port) {}

  std::uint16_t port() const override { return port_; }

  void acceptConnections(AcceptHandler onAccept) override {
    if (!socket_) {
      return;
    }
    onAccept_ = std::move(onAccept);
    std::weak_ptr<Win32Server> weak = weak_from_this();
    loop_.watchSocket(socket_.get(), FD_ACCEPT, [weak](long, int) {
      if (const auto self = weak.lock()) {
        self->acceptReady();
      }
    });
    keepAlive_ = shared_from_this();
    // Peers that came before are waiting in the backlog already.
    loop_.post([weak] {
      if (const auto self = weak.lock()) {
        self->acceptReady();
      }
    });
  }

  void close(std::function<void()> done) override {
    const auto self = shared_from_this();
    if (socket_) {
      loop_.unwatchSocket(socket_.get());
      socket_.reset();
    }
    onAccept_ = nullptr;
    keepAlive_.reset();
    loop_.post(std::move(done));
  }

 private:
  void acceptReady() {
    const auto self = shared_from_this();
    for (int i = 0; i < kAcceptsPerEvent && socket_; ++i) {
      win32::UniqueSocket accepted(::accept(socket_.get(), nullptr, nullptr));
      if (!accepted) {
        if (::WSAGetLastError() == WSAECONNRESET) {
          continue;
        }
        // WSAEWOULDBLOCK: none left. Other errors of the listening socket
        // have no one to report to; the next FD_ACCEPT tries again.
        return;
      }
      std::optional<std::string> address;
      std::optional<std::uint16_t> port;
      sockaddr_in peer{};
      int length = sizeof peer;
      if (::getpeername(accepted.get(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
          peer.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr) {
          address = text;
        }
        port = ntohs(peer.sin_port);
      }
      auto connection =
          std::make_shared<Win32Connection>(loop_, std::move(accepted), std::move(address), port);
      connection->start();
      // A copy: the handler may close the server, which drops the original.
      AcceptHandler handler = onAccept_;
      callGuarded(handler, std::move(connection));
    }
  }

  MessageLoop& loop_;
  win32::UniqueSocket socket_;
  std::uint16_t port_;
  AcceptHandler onAccept_;
  std::shared_ptr<Win32Server> keepAlive_;
};

ListenResult bindAndListen(MessageLoop& loop, std::string_view address, std::uint16_t port) {
  if (auto error = startWinsock()) {
    return *error;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &local.sin_addr) != 1) {
    return Error{ErrorKind::invalidArgument, "inet_pton",
                 "not an IPv4 address: \"" + std::string(address) + "\""};
  }
  win32::UniqueSocket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) {
    return systemError("WSASocketW", ::WSAGetLastError());
  }
  // Nobody else may bind this port while we hold it, and we never take over
  // a port another program holds.
  const BOOL exclusive = TRUE;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
    return systemError("setsockopt", ::WSAGetLastError());
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return systemError("bind", ::WSAGetLastError());
  }
  if (::listen(socket.get(), SOMAXCONN) != 0) {
    return systemError("listen", ::WSAGetLastError());
  }
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return systemError("getsockname", ::WSAGetLastError());
  }
  return std::make_shared<Win32Server>(loop, std::move(socket), ntohs(bound.sin_port));
}

}  // namespace

void listenTcp(EventLoop& loop, std::string_view address, std::uint16_t port,
               std::function<void(ListenResult result)> done) {
  auto* messageLoop = dynamic_cast<MessageLoop*>(&loop);
  ListenResult result = messageLoop != nullptr
                            ? bindAndListen(*messageLoop, address, port)
                            : ListenResult(Error{ErrorKind::invalidArgument, "listenTcp",
                                                 "this loop has no sockets; use makeEventLoop()"});
  loop.post(
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

}  // namespace tessivar::runtime
