// What every platform's TCP connection keeps the same way: the handlers, the
// send queue, the steps of a close (queue sent, sending shut, far side
// closed), the one reported failure, and the self-reference that keeps a
// busy connection alive. The platform's subclass does the socket calls and
// tells this class what they gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/error.h"
#include "platform/runtime/event_loop.h"
#include "platform/runtime/send_queue.h"
#include "platform/runtime/tcp.h"

namespace tessivar::runtime {

class TcpConnectionState : public TcpConnection,
                           public std::enable_shared_from_this<TcpConnectionState> {
 public:
  std::optional<std::string> remoteAddress() const final { return address_; }
  std::optional<std::uint16_t> remotePort() const final { return port_; }
  std::size_t queuedBytes() const final { return queue_.size(); }

  void listen(DataHandler onData, ErrorHandler onError, EndHandler onEnd) final;
  void write(std::string_view text) final;
  void close() final;

 protected:
  TcpConnectionState(EventLoop& loop, std::optional<std::string> address,
                     std::optional<std::uint16_t> port);

  // The socket calls of the platform.
  // Something new to read for: listening began, or a close waits for the end.
  virtual void receivingStarted() = 0;
  // Bytes were queued.
  virtual void sendingStarted() = 0;
  virtual void shutSocketSending() = 0;
  // Stops watching the socket and closes it.
  virtual void closeSocket() = 0;

  // What the socket calls gave.
  void received(std::span<const std::uint8_t> chunk);
  // The far side closed its sending direction.
  void receiveEnded();
  // The queue is empty again: a close waiting for it shuts sending now.
  void queueDrained();
  void fail(Error error);

  bool open() const { return open_; }
  bool wantsToReceive() const { return open_ && receiving_ && !receiveEnded_; }
  // Waits for something: data to read, bytes to send, the far side's close.
  bool busy() const { return wantsToReceive() || (open_ && !queue_.empty()); }
  // The loop keeps the connection alive exactly while it is busy.
  void holdWhileBusy();
  SendQueue& queue() { return queue_; }

  template <typename Derived>
  std::shared_ptr<Derived> selfAs() {
    return std::static_pointer_cast<Derived>(shared_from_this());
  }

 private:
  struct Handlers {
    DataHandler data;
    ErrorHandler error;
    EndHandler end;
  };

  void shutSending();
  void finishIfDone();
  void reportFailure();
  void release();

  EventLoop& loop_;
  std::optional<std::string> address_;
  std::optional<std::uint16_t> port_;
  SendQueue queue_;
  std::shared_ptr<Handlers> handlers_;
  std::optional<Error> failure_;
  bool open_ = true;
  bool receiving_ = false;
  bool receiveEnded_ = false;
  bool closing_ = false;
  bool sendShut_ = false;
  std::shared_ptr<TcpConnectionState> keepAlive_;
};

}  // namespace tessivar::runtime
