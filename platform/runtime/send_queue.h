// Bytes written to a connection and not yet taken by the system, in order,
// never more than a cap. One buffer with a read offset: sending moves the
// offset, and the sent front is dropped once it is half the buffer, so each
// byte is copied a bounded number of times.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/runtime/error.h"

namespace tessivar::runtime {

// How a connection fails when a write would take its queue past `cap`.
inline Error queueFullError(std::size_t cap) {
  return Error{ErrorKind::queueFull, "write",
               "more than " + std::to_string(cap) + " bytes waited to be sent"};
}

class SendQueue {
 public:
  explicit SendQueue(std::size_t cap) : cap_(cap) {}

  std::size_t size() const { return buffer_.size() - offset_; }
  bool empty() const { return size() == 0; }

  // False, and nothing queued, when `bytes` would take the queue past its cap.
  bool append(std::string_view bytes) {
    if (bytes.size() > cap_ - size()) {
      return false;
    }
    buffer_.append(bytes);
    return true;
  }

  const char* front() const { return buffer_.data() + offset_; }

  void consume(std::size_t n) {
    offset_ += n;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    } else if (offset_ > buffer_.size() / 2) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
  }

  void clear() {
    buffer_ = std::string();
    offset_ = 0;
  }

 private:
  std::size_t cap_;
  std::string buffer_;
  std::size_t offset_ = 0;
};

}  // namespace tessivar::runtime
