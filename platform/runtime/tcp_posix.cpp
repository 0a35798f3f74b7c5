#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/runtime/guarded_call.h"
#include "platform/runtime/poll_loop_posix.h"
#include "platform/runtime/tcp.h"
#include "platform/runtime/tcp_connection_state.h"

namespace tessivar::runtime {

namespace {

// One read takes at most this much; a bigger burst comes as several chunks.
constexpr std::size_t kReadSize = 64 * 1024;
// Accepts per readiness event, so a flood of peers cannot hold the loop.
constexpr int kAcceptsPerEvent = 64;

bool wouldBlock(int code) {
  return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

class PosixConnection final : public TcpConnectionState {
 public:
  PosixConnection(PollLoop& loop, UniqueFd fd, std::optional<std::string> address,
                  std::optional<std::uint16_t> port)
      : TcpConnectionState(loop, std::move(address), port), loop_(loop), fd_(std::move(fd)) {}

 private:
  void receivingStarted() override { updateWatch(); }
  // Sent when the descriptor is next writable, at the loop's next turn, so
  // the frames of one burst leave in as few sends as the system takes.
  void sendingStarted() override { updateWatch(); }
  void shutSocketSending() override { ::shutdown(fd_.get(), SHUT_WR); }
  void closeSocket() override {
    if (watched_) {
      loop_.unwatch(fd_.get());
      watched_ = false;
    }
    fd_.reset();
  }

  void onReady(short revents) {
    const auto self = shared_from_this();
    if ((revents & POLLNVAL) != 0) {
      fail(systemError("poll", EBADF));
      return;
    }
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && !queue().empty()) {
      flush();
    }
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && wantsToReceive()) {
      receive();
    } else if (open() && (revents & POLLERR) != 0) {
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
      received(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0) {
      receiveEnded();
    } else if (!wouldBlock(errno)) {
      fail(systemError("recv", errno));
    }
  }

  void flush() {
    while (!queue().empty()) {
      const ssize_t sent = ::send(fd_.get(), queue().front(), queue().size(), MSG_NOSIGNAL);
      if (sent > 0) {
        queue().consume(static_cast<std::size_t>(sent));
      } else if (sent < 0 && wouldBlock(errno)) {
        return;
      } else {
        fail(systemError("send", sent < 0 ? errno : EIO));
        return;
      }
    }
    queueDrained();
  }

  // Watches what there is to wait for; the loop keeps the connection alive
  // exactly as long as there is something.
  void updateWatch() {
    if (!open()) {
      return;
    }
    short events = 0;
    if (wantsToReceive()) {
      events |= POLLIN;
    }
    if (!queue().empty()) {
      events |= POLLOUT;
    }
    if (events == 0) {
      if (watched_) {
        loop_.unwatch(fd_.get());
        watched_ = false;
      }
    } else if (!watched_) {
      std::weak_ptr<PosixConnection> weak = selfAs<PosixConnection>();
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
    holdWhileBusy();
  }

  PollLoop& loop_;
  UniqueFd fd_;
  bool watched_ = false;
  short events_ = 0;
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
