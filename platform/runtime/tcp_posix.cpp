#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/runtime/guarded_call.h"
#include "platform/runtime/poll_loop_posix.h"
#include "platform/runtime/send_queue.h"
#include "platform/runtime/tcp.h"

namespace tessivar::runtime {

namespace {

// One read takes at most this much; a bigger burst comes as several chunks.
constexpr std::size_t kReadSize = 64 * 1024;
// Accepts per readiness event, so a flood of peers cannot hold the loop.
constexpr int kAcceptsPerEvent = 64;

bool wouldBlock(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

class PosixConnection final : public TcpConnection,
                              public std::enable_shared_from_this<PosixConnection> {
 public:
  PosixConnection(PollLoop& loop, UniqueFd fd, std::optional<std::string> address,
                  std::optional<std::uint16_t> port)
      : loop_(loop),
        fd_(std::move(fd)),
        address_(std::move(address)),
        port_(port),
        queue_(kMaxQueuedBytes) {}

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
    updateWatch();
  }

  // Sent when the descriptor is next writable, at the loop's next turn, so
  // the frames of one burst leave in as few sends as the system takes.
  void write(std::string_view text) override {
    const auto self = shared_from_this();
    if (!fd_ || closing_ || text.empty()) {
      return;
    }
    if (!queue_.append(text)) {
      fail(queueFullError(kMaxQueuedBytes));
      return;
    }
    updateWatch();
  }

  void close() override {
    const auto self = shared_from_this();
    if (!fd_ || closing_) {
      return;
    }
    closing_ = true;
    // Read on until the far side closes, so unread data never turns the
    // close into a reset that could cost the peer what it was sent.
    receiving_ = true;
    if (queue_.empty()) {
      shutSending();
    }
    updateWatch();
  }

 private:
  struct Handlers {
    DataHandler data;
    ErrorHandler error;
    EndHandler end;
  };

  void onReady(short revents) {
    const auto self = shared_from_this();
    if ((revents & POLLNVAL) != 0) {
      fail(systemError("poll", EBADF));
      return;
    }
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && !queue_.empty()) {
      flush();
    }
    if (fd_ && (revents & (POLLIN | POLLERR | POLLHUP)) != 0 && receiving_ && !receiveEnded_) {
      receive();
    } else if (fd_ && (revents & POLLERR) != 0) {
      int code = 0;
      socklen_t length = sizeof code;
      ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &code, &length);
      fail(systemError("poll", code != 0 ? code : EIO));
    }
    updateWatch();
  }

  void receive() {
    std::uint8_t buffer[kReadSize];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      if (const auto handlers = handlers_) {
        callGuarded(handlers->data,
                    std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
      }
    } else if (n == 0) {
      receiveEnded_ = true;
      if (const auto handlers = handlers_) {
        callGuarded(handlers->end);
      }
      finishIfDone();
    } else if (!wouldBlock(errno)) {
      fail(systemError("recv", errno));
    }
  }

  void flush() {
    while (!queue_.empty()) {
      const ssize_t sent = ::send(fd_.get(), queue_.front(), queue_.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        queue_.consume(static_cast<std::size_t>(sent));
      } else if (sent < 0 && wouldBlock(errno)) {
        return;
      } else {
        fail(systemError("send", sent < 0 ? errno : EIO));
        return;
      }
    }
    if (closing_) {
      shutSending();
    }
  }

  void shutSending() {
    if (sendShut_) {
      return;
    }
    // A peer that has already reset makes this fail; the socket goes anyway.
    ::shutdown(fd_.get(), SHUT_WR);
    sendShut_ = true;
    finishIfDone();
  }

  void finishIfDone() {
    if (fd_ && sendShut_ && receiveEnded_) {
      release();
    }
  }

  void fail(Error error) {
    if (!fd_) {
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
    if (watched_) {
      loop_.unwatch(fd_.get());
      watched_ = false;
    }
    fd_.reset();
    queue_.clear();
    if (!failure_) {
      handlers_.reset();
    }
    keepAlive_.reset();
  }

  // Watches what there is to wait for; the loop keeps the connection alive
  // exactly as long as there is something.
  void updateWatch() {
    if (!fd_) {
      return;
    }
    short events = 0;
    if (receiving_ && !receiveEnded_) {
      events |= POLLIN;
    }
    if (!queue_.empty()) {
      events |= POLLOUT;
    }
    if (events == 0) {
      if (watched_) {
        loop_.unwatch(fd_.get());
        watched_ = false;
      }
      keepAlive_.reset();
      return;
    }
    if (!watched_) {
      std::weak_ptr<PosixConnection> weak = weak_from_this();
      loop_.watch(fd_.get(), events, [weak](short revents) {
        if (const auto self = weak.lock()) {
          self->onReady(revents);
        }
      });
      watched_ = true;
    } else if (events != events_) {
      loop_.setEvents(fd_.get(), events);
    }
    events_ = events;
    keepAlive_ = shared_from_this();
  }

  PollLoop& loop_;
  UniqueFd fd_;
  std::optional<std::string> address_;
  std::optional<std::uint16_t> port_;
  SendQueue queue_;
  std::shared_ptr<Handlers> handlers_;
  std::optional<Error> failure_;
  bool receiving_ = false;
  bool receiveEnded_ = false;
  bool closing_ = false;
  bool sendShut_ = false;
  bool watched_ = false;
  short events_ = 0;
  std::shared_ptr<PosixConnection> keepAlive_;
};

class PosixServer final : public TcpServer, public std::enable_shared_from_this<PosixServer> {
 public:
  PosixServer(PollLoop& loop, UniqueFd fd, std::uint16_t port)
      : loop_(loop), fd_(std::move(fd)), port_(port) {}

  std::uint16_t port() const override { return port_; }

  void acceptConnections(AcceptHandler onAccept) override {
    if (!fd_) {
      return;
    }
    onAccept_ = std::move(onAccept);
    std::weak_ptr<PosixServer> weak = weak_from_this();
    loop_.watch(fd_.get(), POLLIN, [weak](short) {
      if (const auto self = weak.lock()) {
        self->acceptReady();
      }
    });
    keepAlive_ = shared_from_this();
  }

  void close(std::function<void()> done) override {
    const auto self = shared_from_this();
    if (fd_) {
      loop_.unwatch(fd_.get());
      fd_.reset();
    }
    onAccept_ = nullptr;
    keepAlive_.reset();
    loop_.post(std::move(done));
  }

 private:
  void acceptReady() {
    const auto self = shared_from_this();
    for (int i = 0; i < kAcceptsPerEvent && fd_; ++i) {
      const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        // EAGAIN: none left. Other errors of the listening socket have no
        // one to report to; the next readiness tries again.
        return;
      }
      std::optional<std::string> address;
      std::optional<std::uint16_t> port;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
          peer.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr) {
          address = text;
        }
        port = ntohs(peer.sin_port);
      }
      auto connection =
          std::make_shared<PosixConnection>(loop_, UniqueFd(fd), std::move(address), port);
      // A copy: the handler may close the server, which drops the original.
      AcceptHandler handler = onAccept_;
      callGuarded(handler, std::move(connection));
    }
  }

  PollLoop& loop_;
  UniqueFd fd_;
  std::uint16_t port_;
  AcceptHandler onAccept_;
  std::shared_ptr<PosixServer> keepAlive_;
};

ListenResult bindAndListen(PollLoop& loop, std::string_view address, std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &local.sin_addr) != 1) {
    return Error{ErrorKind::invalidArgument, "inet_pton",
                 "not an IPv4 address: \"" + std::string(address) + "\""};
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    return systemError("socket", errno);
  }
  // Lets a restarted server bind past connections of the last run still in
  // TIME_WAIT. On Linux it never lets two sockets listen on one port (that
  // would be SO_REUSEPORT, which stays off).
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return systemError("bind", errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    return systemError("listen", errno);
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return systemError("getsockname", errno);
  }
  return std::make_shared<PosixServer>(loop, std::move(fd), ntohs(bound.sin_port));
}

}  // namespace

void listenTcp(EventLoop& loop, std::string_view address, std::uint16_t port,
               std::function<void(ListenResult result)> done) {
  auto* pollLoop = dynamic_cast<PollLoop*>(&loop);
  ListenResult result = pollLoop != nullptr
                            ? bindAndListen(*pollLoop, address, port)
                            : ListenResult(Error{ErrorKind::invalidArgument, "listenTcp",
                                                 "this loop has no sockets; use makeEventLoop()"});
  loop.post(
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

}  // namespace tessivar::runtime
