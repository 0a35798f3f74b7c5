// Sole owners of Win32 handles: copy deleted, move allowed, released once.
// MinGW has no WIL; this is the small part of it that the engine and the
// Win32 renderer need.
#pragma once

#include <windows.h>

#include <utility>

namespace tessivar::engine {

// Traits give the handle type, its "none" value and how it is released.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::none(); }

  // Gives up ownership without releasing.
  Handle release() { return std::exchange(handle_, Traits::none()); }

  void reset(Handle handle = Traits::none()) {
    Handle old = std::exchange(handle_, handle);
    if (old != Traits::none()) {
      Traits::close(old);
    }
  }

 private:
  Handle handle_ = Traits::none();
};

struct WindowTraits {
  using Handle = HWND;
  static Handle none() { return nullptr; }
  static void close(Handle h) { DestroyWindow(h); }
};

struct ModuleTraits {
  using Handle = HMODULE;
  static Handle none() { return nullptr; }
  static void close(Handle h) { FreeLibrary(h); }
};

struct GdiObjectTraits {
  using Handle = HGDIOBJ;
  static Handle none() { return nullptr; }
  static void close(Handle h) { DeleteObject(h); }
};

struct FontTraits {
  using Handle = HFONT;
  static Handle none() { return nullptr; }
  static void close(Handle h) { DeleteObject(h); }
};

struct BrushTraits {
  using Handle = HBRUSH;
  static Handle none() { return nullptr; }
  static void close(Handle h) { DeleteObject(h); }
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle none() { return nullptr; }
  static void close(Handle h) { CloseHandle(h); }
};

using UniqueWindow = UniqueHandle<WindowTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueFont = UniqueHandle<FontTraits>;
using UniqueBrush = UniqueHandle<BrushTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// A device context from GetDC, given back with ReleaseDC to its window.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_ != nullptr) {
      ReleaseDC(window_, dc_);
    }
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

}  // namespace tessivar::engine
