// A handle that several threads call on and one of them closes, where a
// closed handle's value may be given to another object at once (WinHTTP
// does): no call starts once closing began, and the handle is closed only
// after the last running call returned, also when that call itself led to
// the close (a completion that ran before the call returned).
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace tessivar::cloud {

template <typename Handle>
class ClosingHandle {
 public:
  explicit ClosingHandle(std::function<void(Handle)> closeHandle)
      : closeHandle_(std::move(closeHandle)) {}
  ClosingHandle(const ClosingHandle&) = delete;
  ClosingHandle& operator=(const ClosingHandle&) = delete;

  // Hands the handle over; when closing began before, it is closed at once.
  void own(Handle handle) {
    {
      std::lock_guard lock(mutex_);
      handle_ = handle;
      owned_ = true;
      if (!closing_)
        return;
    }
    closeHandle_(handle);
  }

  // Runs `call(handle)` and returns true, unless closing began or there is
  // no handle yet.
  template <typename Call>
  bool use(Call&& call) {
    Handle handle;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || !owned_)
        return false;
      ++running_;
      handle = handle_;
    }
    call(handle);
    bool closeNow = false;
    {
      std::lock_guard lock(mutex_);
      closeNow = --running_ == 0 && closing_;
    }
    if (closeNow)
      closeHandle_(handle);
    return true;
  }

  // Begins closing once: the handle is closed now, or by the last running
  // call (or on own(), when it comes later). False when closing had begun
  // already or there was no handle yet.
  bool close() {
    Handle handle;
    {
      std::lock_guard lock(mutex_);
      if (closing_)
        return false;
      closing_ = true;
      if (!owned_)
        return false;
      if (running_ > 0)
        return true;
      handle = handle_;
    }
    closeHandle_(handle);
    return true;
  }

  bool owned() const {
    std::lock_guard lock(mutex_);
    return owned_;
  }

 private:
  std::function<void(Handle)> closeHandle_;
  mutable std::mutex mutex_;
  Handle handle_{};
  bool owned_ = false;
  int running_ = 0;
  bool closing_ = false;
};

}  // namespace tessivar::cloud
