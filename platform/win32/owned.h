// Sole owners of the Win32 resources every module holds: each is released
// once, copy is deleted (a copy would release twice), move is allowed.
#pragma once

// winsock2.h must come before windows.h; commctrl.h and winhttp.h need it.
#include <windows.h>
#include <winsock2.h>

#include <commctrl.h>
#include <unknwn.h>
#include <winhttp.h>

#include <utility>

namespace tessivar::win32 {

template <typename Traits>
class Owned {
 public:
  using Handle = typename Traits::Handle;

  Owned() = default;
  explicit Owned(Handle h) : handle_(h) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::none(); }
  // Gives up ownership without releasing.
  Handle release() { return std::exchange(handle_, Traits::none()); }
  void reset() {
    if (handle_ != Traits::none()) {
      Traits::close(release());
    }
  }

 private:
  Handle handle_ = Traits::none();
};

// Handles of kernel objects that fail as null (threads, events, processes).
struct HandleTraits {
  using Handle = HANDLE;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::CloseHandle(h); }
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
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::FreeLibrary(h); }
};
template <typename Object>
struct GdiObjectTraits {
  using Handle = Object;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::DeleteObject(h); }
};
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::DeleteDC(h); }
};
struct ImageListTraits {
  using Handle = HIMAGELIST;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::ImageList_Destroy(h); }
};
struct SocketTraits {
  using Handle = SOCKET;
  static Handle none() { return INVALID_SOCKET; }
  static void close(Handle s) { ::closesocket(s); }
};
struct InternetTraits {
  using Handle = HINTERNET;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::WinHttpCloseHandle(h); }
};

using UniqueHandle = Owned<HandleTraits>;
using UniqueFile = Owned<FileTraits>;
using UniqueWindow = Owned<WindowTraits>;
using UniqueModule = Owned<ModuleTraits>;
using UniqueGdiObject = Owned<GdiObjectTraits<HGDIOBJ>>;
using UniqueFont = Owned<GdiObjectTraits<HFONT>>;
using UniqueBrush = Owned<GdiObjectTraits<HBRUSH>>;
using UniqueImageList = Owned<ImageListTraits>;
using UniqueMemoryDc = Owned<MemoryDcTraits>;  // from CreateCompatibleDC
using UniqueSocket = Owned<SocketTraits>;
using UniqueInternet = Owned<InternetTraits>;

// A device context from GetDC, given back with ReleaseDC to the same window
// (null: the screen).
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~WindowDc() {
    if (dc_ != nullptr) {
      ::ReleaseDC(window_, dc_);
    }
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  WindowDc(WindowDc&& other) noexcept
      : window_(other.window_), dc_(std::exchange(other.dc_, nullptr)) {}
  WindowDc& operator=(WindowDc&&) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// One COM interface reference: Release() once. `put()` hands out the slot
// for a call that returns a new reference.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases what it held; the call fills in the new reference.
  Interface** put() {
    reset();
    return &pointer_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (pointer_ != nullptr) {
      std::exchange(pointer_, nullptr)->Release();
    }
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace tessivar::win32
