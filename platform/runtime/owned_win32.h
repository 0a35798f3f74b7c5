// Sole owners of the Win32 handles the runtime uses: closed once, copy
// deleted, move allowed.
#pragma once

// winsock2.h must come before windows.h.
#include <windows.h>
#include <winsock2.h>

#include <utility>

namespace tessivar::runtime {

// Traits supplies the Handle type, a none() value meaning no handle, and close(); an Owned holding
// none() closes nothing.
template <typename Traits>
class Owned {
 public:
  using Handle = typename Traits::Handle;

  Owned() = default;
  explicit Owned(Handle h) : handle_(h) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Traits::none())) {}
  // Moving leaves the source at none(), so its destructor does nothing; the self-check keeps a
  // self-move from closing the handle it keeps.
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, Traits::none());
    }
    return *this;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::none(); }
  void reset() {
    if (handle_ != Traits::none()) {
      // handle_ becomes none() before close runs, so this object never passes the same handle to
      // close twice.
      Traits::close(std::exchange(handle_, Traits::none()));
    }
  }

 private:
  // Default-constructed owners start at none(), so operator bool is false and the destructor
  // closes nothing.
  Handle handle_ = Traits::none();
};

struct SocketTraits {
  using Handle = SOCKET;
  static Handle none() { return INVALID_SOCKET; }
  static void close(Handle s) { ::closesocket(s); }
};
// CreateFileW fails with INVALID_HANDLE_VALUE, not null.
struct FileTraits {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { ::CloseHandle(h); }
};
struct WindowTraits {
  using Handle = HWND;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::DestroyWindow(h); }
};

using UniqueSocket = Owned<SocketTraits>;
using UniqueFile = Owned<FileTraits>;
using UniqueWindow = Owned<WindowTraits>;

}  // namespace tessivar::runtime
