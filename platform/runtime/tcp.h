// Asynchronous TCP on the event loop: a listening socket on an IPv4 address
// and its accepted connections, with exactly what the timing link needs.
// Every completion and handler runs on the loop's thread.
//
// Lifetime: a server or connection stays alive while the loop has work for
// it (accepting, receiving, sending, a pending close), also when the caller
// has dropped it; a handler may close or drop its own connection. Handlers
// are released once the connection is over, which breaks cycles between a
// connection and the objects its handlers hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/runtime/error.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::runtime {

// Bytes a connection may hold waiting to be sent. A peer that stops reading
// would otherwise grow memory without end: past this the connection fails
// with ErrorKind::queueFull (its error handler runs) and is closed. 8 MiB is
// some 200,000 timing frames, far more than a session resend.
inline constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

class TcpConnection {
 public:
  using DataHandler = std::function<void(std::span<const std::uint8_t> chunk)>;
  using ErrorHandler = std::function<void(const Error& error)>;
  using EndHandler = std::function<void()>;

  virtual ~TcpConnection() = default;

  // The peer's IPv4 address as numeric text and its port, read when the
  // connection was accepted; none when it was already gone by then.
  virtual std::optional<std::string> remoteAddress() const = 0;
  virtual std::optional<std::uint16_t> remotePort() const = 0;

  // Starts receiving: `onData` gets each chunk exactly as one read delivered
  // it; `onError` runs once when the connection fails (it is then closed and
  // nothing else runs); `onEnd` runs when the far side has closed its
  // sending direction.
  virtual void listen(DataHandler onData, ErrorHandler onError, EndHandler onEnd) = 0;

  // Queues `text` to be sent after what is queued already; never blocks.
  // The bytes go out from the loop, what was written in one turn together.
  // Ignored once the connection is closed or has failed; past the cap the
  // connection fails (see kMaxQueuedBytes).
  virtual void write(std::string_view text) = 0;

  // Bytes written but not yet handed to the system.
  virtual std::size_t queuedBytes() const = 0;

  // What was written is still sent, then the sending direction is shut.
  // Receiving goes on until the far side closes (then `onEnd` runs) and the
  // socket is released. Later calls change nothing.
  virtual void close() = 0;
};

class TcpServer {
 public:
  using AcceptHandler = std::function<void(std::shared_ptr<TcpConnection> connection)>;

  virtual ~TcpServer() = default;

  // The bound port: the one asked for, or the one picked for port 0.
  virtual std::uint16_t port() const = 0;

  // Starts accepting; each accepted connection goes to `onAccept`. Until
  // then peers wait in the backlog.
  virtual void acceptConnections(AcceptHandler onAccept) = 0;

  // Closes the listening socket, then runs `done` on the loop. Connections
  // accepted before stay open.
  virtual void close(std::function<void()> done) = 0;
};

using ListenResult = std::variant<std::shared_ptr<TcpServer>, Error>;

// Binds `address` (IPv4 numeric text) and `port` (0: any free port) and
// listens with the system's default backlog. The port is never shared: a
// port another socket listens on is a failure (ErrorKind::addressInUse).
// `done` runs on the loop with the listening server or the failure. `loop`
// must come from makeEventLoop().
void listenTcp(EventLoop& loop, std::string_view address, std::uint16_t port,
               std::function<void(ListenResult result)> done);

}  // namespace tessivar::runtime
