// Sole owner of a WinHTTP handle: closed once, copy deleted, move allowed.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace tessivar::cloud {

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { reset(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  // Moving nulls the source, so only one object ever closes the handle.
  InternetHandle(InternetHandle&& other) noexcept : handle_(other.release()) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    // Without this guard a self-move would close the handle and then take back null.
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up ownership without closing; the caller must close the handle.
  HINTERNET release() { return std::exchange(handle_, nullptr); }
  void reset() {
    // The field is nulled before closing, so a later reset or the destructor does not close it
    // again.
    if (handle_ != nullptr)
      ::WinHttpCloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace tessivar::cloud
