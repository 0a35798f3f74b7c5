#include <ws2tcpip.h>

#include "platform/runtime/guarded_call.h"
#include "platform/runtime/message_loop_win32.h"
#include "platform/runtime/send_queue.h"
#include "platform/runtime/tcp.h"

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
class Win32Connection final : public TcpConnection,
                              public std::enable_shared_from_this<Win32Connection> {
 public:
  Win32Connection(MessageLoop& loop, win32::UniqueSocket socket, std::optional<std::string> address,
                  std::optional<std::uint16_t> port)
      : loop_(loop),
        socket_(std::move(socket)),
        address_(std::move(address)),
        port_(port),
        queue_(kMaxQueuedBytes) {}

  // Replaces the selection inherited from the listening socket.
  void start() {
    std::weak_ptr<Win32Connection> weak = weak_from_this();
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

  std::optional<std::string> remoteAddress() const override { return address_; }
  std::optional<std::uint16_t> remotePort() const override { return port_; }
  std::size_t queuedBytes() const override { return queue_.size(); }

  void listen(DataHandler onData, ErrorHandler onError, EndHandler onEnd) override {
    const auto self = shared_from_this();
    handlers_ = std::make_shared<Handlers>(
        Handlers{std::move(onData), std::move(onError), std::move(onEnd)});
    if (failure_) {
      reportFailure();
      return;
    }
    receiving_ = true;
    keepIfBusy();
    kickReceive();
  }

  // Sent at the loop's next turn, so the frames of one burst leave in as
  // few sends as the system takes.
  void write(std::string_view text) override {
    const auto self = shared_from_this();
    if (!socket_ || closing_ || text.empty()) {
      return;
    }
    if (!queue_.append(text)) {
      fail(queueFullError(kMaxQueuedBytes));
      return;
    }
    keepIfBusy();
    scheduleFlush();
  }

  void close() override {
    const auto self = shared_from_this();
    if (!socket_ || closing_) {
      return;
    }
    closing_ = true;
    // Read on until the far side closes, so unread data never turns the
    // close into a reset that could cost the peer what it was sent.
    receiving_ = true;
    if (queue_.empty()) {
      shutSending();
    }
    if (socket_) {
      keepIfBusy();
      kickReceive();
    }
  }

 private:
  struct Handlers {
    DataHandler data;
    ErrorHandler error;
    EndHandler end;
  };

  void onEvent(long event, int error) {
    const auto self = shared_from_this();
    if (error != 0) {
      fail(systemError(event == FD_WRITE ? "send" : "recv", error));
      return;
    }
    switch (event) {
      case FD_READ:
        if (receiving_ && !receiveEnded_) {
          receiveOnce();
        }
        break;
      case FD_WRITE:
        flush();
        break;
      case FD_CLOSE:
        peerClosed_ = true;
        if (receiving_) {
          drainAfterPeerClosed();
        }
        break;
      default:
        break;
    }
    keepIfBusy();
  }

  // FD_WRITE comes only after a send that would have blocked, so the first
  // send of a burst is started from the loop.
  void scheduleFlush() {
    if (flushScheduled_) {
      return;
    }
    flushScheduled_ = true;
    std::weak_ptr<Win32Connection> weak = weak_from_this();
    loop_.post([weak] {
      const auto self = weak.lock();
      if (!self) {
        return;
      }
      self->flushScheduled_ = false;
      if (self->socket_) {
        self->flush();
        self->keepIfBusy();
      }
    });
  }

  // Data that came while nobody listened raised an FD_READ that was not
  // answered with a recv; Winsock waits for one before it tells again.
  void kickReceive() {
    std::weak_ptr<Win32Connection> weak = weak_from_this();
    loop_.post([weak] {
      const auto self = weak.lock();
      if (!self || !self->socket_ || !self->receiving_ || self->receiveEnded_) {
        return;
      }
      if (self->peerClosed_) {
        self->drainAfterPeerClosed();
      } else {
        self->receiveOnce();
      }
      self->keepIfBusy();
    });
  }

  // Returns false when no more can be read now (would block, ended, failed).
  bool receiveOnce() {
    char buffer[kReadSize];
    const int n = ::recv(socket_.get(), buffer, kReadSize, 0);
    if (n > 0) {
      if (const auto handlers = handlers_) {
        callGuarded(handlers->data,
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer),
                                                  static_cast<std::size_t>(n)));
      }
      return true;
    }
    if (n == 0) {
      endReceiving();
      return false;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      fail(systemError("recv", ::WSAGetLastError()));
    }
    return false;
  }

  // After FD_CLOSE no FD_READ follows: read what is left, then the end.
  void drainAfterPeerClosed() {
    while (socket_ && receiving_ && !receiveEnded_ && receiveOnce()) {
    }
    if (socket_ && !receiveEnded_) {
      endReceiving();
    }
  }

  void endReceiving() {
    receiveEnded_ = true;
    if (const auto handlers = handlers_) {
      callGuarded(handlers->end);
    }
    finishIfDone();
  }

  void flush() {
    while (socket_ && !queue_.empty()) {
      const int sent = ::send(socket_.get(), queue_.front(), static_cast<int>(queue_.size()), 0);
      if (sent > 0) {
        queue_.consume(static_cast<std::size_t>(sent));
      } else if (sent < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        return;
      } else {
        fail(systemError("send", sent < 0 ? ::WSAGetLastError() : WSAECONNRESET));
        return;
      }
    }
    if (socket_ && closing_) {
      shutSending();
    }
  }

  void shutSending() {
    if (sendShut_) {
      return;
    }
    // A peer that has already reset makes this fail; the socket goes anyway.
    ::shutdown(socket_.get(), SD_SEND);
    sendShut_ = true;
    finishIfDone();
  }

  void finishIfDone() {
    if (socket_ && sendShut_ && receiveEnded_) {
      release();
    }
  }

  void fail(Error error) {
    if (!socket_) {
      return;
    }
    failure_ = std::move(error);
    release();
    reportFailure();
  }

  // Posted, so a write() that fails never runs the error handler inside the
  // caller's own code.
  void reportFailure() {
    if (const auto handlers = std::exchange(handlers_, nullptr)) {
      loop_.post([handlers, error = *failure_] { callGuarded(handlers->error, error); });
    }
  }

  // The connection is over: the socket goes, and with the handlers whatever
  // they held. Callers hold `self`.
  void release() {
    loop_.unwatchSocket(socket_.get());
    socket_.reset();
    queue_.clear();
    if (!failure_) {
      handlers_.reset();
    }
    keepAlive_.reset();
  }

  // The loop keeps the connection alive exactly while it waits for
  // something: data to read, bytes to send, the far side's close.
  void keepIfBusy() {
    const bool busy = socket_ && ((receiving_ && !receiveEnded_) || !queue_.empty());
    if (busy) {
      keepAlive_ = shared_from_this();
    } else {
      keepAlive_.reset();
    }
  }

  MessageLoop& loop_;
  win32::UniqueSocket socket_;
  std::optional<std::string> address_;
  std::optional<std::uint16_t> port_;
  SendQueue queue_;
  std::shared_ptr<Handlers> handlers_;
  std::optional<Error> failure_;
  bool receiving_ = false;
  bool receiveEnded_ = false;
  bool peerClosed_ = false;
  bool closing_ = false;
  bool sendShut_ = false;
  bool flushScheduled_ = false;
  std::shared_ptr<Win32Connection> keepAlive_;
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
