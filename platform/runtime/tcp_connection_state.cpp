#include "platform/runtime/tcp_connection_state.h"

#include <utility>

#include "platform/runtime/guarded_call.h"

namespace tessivar::runtime {

TcpConnectionState::TcpConnectionState(EventLoop& loop, std::optional<std::string> address,
                                       std::optional<std::uint16_t> port)
    : loop_(loop), address_(std::move(address)), port_(port), queue_(kMaxQueuedBytes) {}

void TcpConnectionState::listen(DataHandler onData, ErrorHandler onError, EndHandler onEnd) {
  const auto self = shared_from_this();
  handlers_ =
      std::make_shared<Handlers>(Handlers{std::move(onData), std::move(onError), std::move(onEnd)});
  if (failure_) {
    reportFailure();
    return;
  }
  receiving_ = true;
  if (open_) {
    receivingStarted();
  }
}

void TcpConnectionState::write(std::string_view text) {
  const auto self = shared_from_this();
  if (!open_ || closing_ || text.empty()) {
    return;
  }
  if (!queue_.append(text)) {
    fail(queueFullError(kMaxQueuedBytes));
    return;
  }
  sendingStarted();
}

void TcpConnectionState::close() {
  const auto self = shared_from_this();
  if (!open_ || closing_) {
    return;
  }
  closing_ = true;
  // Read on until the far side closes, so unread data never turns the close
  // into a reset that could cost the peer what it was sent.
  receiving_ = true;
  if (queue_.empty()) {
    shutSending();
  }
  if (open_) {
    receivingStarted();
  }
}

void TcpConnectionState::received(std::span<const std::uint8_t> chunk) {
  if (const auto handlers = handlers_) {
    callGuarded(handlers->data, chunk);
  }
}

void TcpConnectionState::receiveEnded() {
  receiveEnded_ = true;
  if (const auto handlers = handlers_) {
    callGuarded(handlers->end);
  }
  finishIfDone();
}

void TcpConnectionState::queueDrained() {
  if (open_ && closing_) {
    shutSending();
  }
}

void TcpConnectionState::fail(Error error) {
  if (!open_) {
    return;
  }
  failure_ = std::move(error);
  release();
  reportFailure();
}

void TcpConnectionState::holdWhileBusy() {
  if (busy()) {
    keepAlive_ = shared_from_this();
  } else {
    keepAlive_.reset();
  }
}

void TcpConnectionState::shutSending() {
  if (sendShut_) {
    return;
  }
  // A peer that has already reset makes this fail; the socket goes anyway.
  shutSocketSending();
  sendShut_ = true;
  finishIfDone();
}

void TcpConnectionState::finishIfDone() {
  if (open_ && sendShut_ && receiveEnded_) {
    release();
  }
}

// Posted, so a write() that fails never runs the error handler inside the
// caller's own code.
void TcpConnectionState::reportFailure() {
  if (const auto handlers = std::exchange(handlers_, nullptr)) {
    loop_.post([handlers, error = *failure_] { callGuarded(handlers->error, error); });
  }
}

// The connection is over: the socket goes, and with the handlers whatever
// they held. Callers hold `self`.
void TcpConnectionState::release() {
  open_ = false;
  closeSocket();
  queue_.clear();
  if (!failure_) {
    handlers_.reset();
  }
  keepAlive_.reset();
}

}  // namespace tessivar::runtime
