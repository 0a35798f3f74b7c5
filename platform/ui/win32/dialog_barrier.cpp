#include "platform/ui/win32/dialog_barrier.h"

#include <algorithm>
#include <cstdint>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace tessivar::ui {
namespace {

constexpr wchar_t kBarrierClass[] = L"TessivarDialogBarrier";
// What shows through the barrier, out of 256: black at 54 % laid over the view.
constexpr std::uint32_t kShownThrough = 118;

HINSTANCE thisModule() {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// What `window` paints with `flags`, put into `dc` at `at`. Each window
// paints into a bitmap of its own: controls clip themselves to their client
// rectangle in device units, so a shifted origin would hide them.
void printInto(HWND window, HDC dc, POINT at, SIZE size, UINT flags) {
  if (size.cx <= 0 || size.cy <= 0) {
    return;
  }
  win32::UniqueGdiObject bitmap(CreateCompatibleBitmap(dc, size.cx, size.cy));
  win32::UniqueMemoryDc own(CreateCompatibleDC(dc));
  if (!bitmap || !own) {
    return;
  }
  Selected into(own.get(), bitmap.get());
  const RECT all{0, 0, size.cx, size.cy};
  FillRect(own.get(), &all, GetSysColorBrush(COLOR_WINDOW));
  SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(own.get()), flags);
  BitBlt(dc, at.x, at.y, size.cx, size.cy, own.get(), 0, 0, SRCCOPY);
}

// `window`'s client area and its visible children, bottom to top, painted
// into `dc` with the client's top-left corner at `origin`: what
// DefWindowProc does for PRF_CHILDREN, which not every system does.
void printTree(HWND window, HDC dc, POINT origin) {
  RECT client;
  GetClientRect(window, &client);
  printInto(window, dc, origin, {client.right, client.bottom}, PRF_CLIENT | PRF_ERASEBKGND);
  HWND top = GetWindow(window, GW_CHILD);
  for (HWND child = top == nullptr ? nullptr : GetWindow(top, GW_HWNDLAST); child != nullptr;
       child = GetWindow(child, GW_HWNDPREV)) {
    // Its own visibility: the top-level window may still be hidden.
    if ((GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) == 0) {
      continue;
    }
    RECT outer;
    GetWindowRect(child, &outer);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&outer), 2);
    // The sunken edge of a list or a field, which not every system prints.
    if ((GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) {
      RECT edge = outer;
      OffsetRect(&edge, origin.x, origin.y);
      DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    }
    POINT clientOrigin{0, 0};
    ClientToScreen(child, &clientOrigin);
    ScreenToClient(window, &clientOrigin);
    printTree(child, dc, {origin.x + clientOrigin.x, origin.y + clientOrigin.y});
  }
}

}  // namespace

DialogBarrier::DialogBarrier(HWND view, std::function<void()> onTap)
    : view_(view), onTap_(std::move(onTap)) {}

DialogBarrier::~DialogBarrier() {
  window_.reset();
  copy_.reset();
  bitmap_.reset();
  UnregisterClassW(kBarrierClass, thisModule());
}

bool DialogBarrier::cover(HWND lowestDialog, const std::vector<RECT>& bright) {
  RECT client;
  GetClientRect(view_, &client);
  POINT topLeft{0, 0};
  ClientToScreen(view_, &topLeft);
  const SIZE size{client.right - client.left, client.bottom - client.top};
  capture(size, bright);
  if (!window_) {
    WNDCLASSW windowClass{};
    if (!GetClassInfoW(thisModule(), kBarrierClass, &windowClass)) {
      windowClass.lpfnWndProc = &DialogBarrier::procedure;
      windowClass.hInstance = thisModule();
      windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      windowClass.lpszClassName = kBarrierClass;
      RegisterClassW(&windowClass);
    }
    window_ = win32::UniqueWindow(CreateWindowExW(
        WS_EX_NOACTIVATE, kBarrierClass, L"", WS_POPUP, topLeft.x, topLeft.y, size.cx, size.cy,
        GetAncestor(view_, GA_ROOT), nullptr, thisModule(), this));
  }
  // A window shown lies on top of its siblings on some displays whatever
  // its place in the z-order, so a barrier shown now goes on top.
  const bool shown = !IsWindowVisible(window_.get());
  SetWindowPos(window_.get(), shown || lowestDialog == nullptr ? HWND_TOP : lowestDialog, topLeft.x,
               topLeft.y, size.cx, size.cy, SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : 0));
  InvalidateRect(window_.get(), nullptr, FALSE);
  return shown;
}

void DialogBarrier::hide() {
  if (window_) {
    ShowWindow(window_.get(), SW_HIDE);
  }
  copy_.reset();
  bitmap_.reset();
}

void DialogBarrier::capture(SIZE size, const std::vector<RECT>& bright) {
  copy_.reset();
  bitmap_.reset();
  size_ = {std::max<LONG>(size.cx, 1), std::max<LONG>(size.cy, 1)};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size_.cx;
  info.bmiHeader.biHeight = -size_.cy;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ =
      win32::UniqueGdiObject(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  copy_ = win32::UniqueMemoryDc(CreateCompatibleDC(nullptr));
  if (!bitmap_ || !copy_ || bits == nullptr) {
    return;
  }
  SelectObject(copy_.get(), bitmap_.get());
  // The view paints itself and its controls into the copy, wherever it is
  // covered. Some controls leave parts unpainted when printed: the window's
  // colour shows there, as on the screen.
  const RECT all{0, 0, size_.cx, size_.cy};
  FillRect(copy_.get(), &all, GetSysColorBrush(COLOR_WINDOW));
  printTree(view_, copy_.get(), {0, 0});
  GdiFlush();
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (LONG y = 0; y < size_.cy; ++y) {
    for (LONG x = 0; x < size_.cx; ++x) {
      const POINT at{x, y};
      if (std::any_of(bright.begin(), bright.end(),
                      [&](const RECT& area) { return PtInRect(&area, at) != FALSE; })) {
        continue;
      }
      std::uint32_t& pixel =
          pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.cx) +
                 static_cast<std::size_t>(x)];
      const std::uint32_t r = ((pixel >> 16) & 0xFF) * kShownThrough >> 8;
      const std::uint32_t g = ((pixel >> 8) & 0xFF) * kShownThrough >> 8;
      const std::uint32_t b = (pixel & 0xFF) * kShownThrough >> 8;
      pixel = (r << 16) | (g << 8) | b;
    }
  }
}

LRESULT CALLBACK DialogBarrier::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<DialogBarrier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  // Nothing thrown may leave a window procedure.
  try {
    if (self != nullptr) {
      return self->handle(window, message, wparam, lparam);
    }
  } catch (...) {
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT DialogBarrier::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // The dialog keeps the focus.
      return MA_NOACTIVATE;
    case WM_LBUTTONUP:
      if (onTap_) {
        onTap_();
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT paint{};
      HDC dc = message == WM_PAINT ? BeginPaint(window, &paint) : reinterpret_cast<HDC>(wparam);
      if (copy_) {
        BitBlt(dc, 0, 0, size_.cx, size_.cy, copy_.get(), 0, 0, SRCCOPY);
      } else {
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
      }
      if (message == WM_PAINT) {
        EndPaint(window, &paint);
      }
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace tessivar::ui
