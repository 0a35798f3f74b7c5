/*
 * Provides the window pair and harness objects the renderer tests drive, plus helpers to build
 * frames and read back pixels and window text. ViewWindows makes a hidden top-level window with a
 * view child and routes the child's messages through a Win32Renderer pointer kept in the child's
 * user data. The harnesses set that pointer after making their renderer and clear it before the
 * renderer is destroyed. Picture copies a client area into memory so colours can be compared with
 * closeTo and printed with hex.
 */
#include "platform/ui/win32/tests/renderer_harness.h"

#include <cstdio>
#include <cstdlib>

namespace tessivar::ui::rendertest {
namespace {

constexpr wchar_t kOwnerClass[] = L"TessivarRendererTestOwner";
constexpr wchar_t kViewClass[] = L"TessivarRendererTestView";

void registerClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = name;
  // Each ViewWindows registers both classes anew, since its destructor unregisters them.
  RegisterClassW(&windowClass);
}

}  // namespace

ViewWindows::ViewWindows(SIZE view) {
  registerClass(kOwnerClass, ownerProcedure);
  registerClass(kViewClass, viewProcedure);
  RECT outer{0, 0, view.cx, view.cy};
  // Grows the client size into the outer size, frame and caption included, so the owner's client
  // area matches the view's size.
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  owner_ = CreateWindowExW(0, kOwnerClass, L"owner", WS_OVERLAPPEDWINDOW, 0, 0,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                          view.cx, view.cy, owner_, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The owner keeps the view's handle so ownerProcedure can give it the focus on activation.
  SetWindowLongPtrW(owner_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view_));
}

ViewWindows::~ViewWindows() {
  // Detaches the renderer and the owner's view handle first, so messages during destruction get
  // default handling and no focus goes to a dying view; the classes are unregistered only after
  // the owner and its child are gone.
  setRenderer(nullptr);
  SetWindowLongPtrW(owner_, GWLP_USERDATA, 0);
  DestroyWindow(owner_);
  UnregisterClassW(kViewClass, GetModuleHandleW(nullptr));
  UnregisterClassW(kOwnerClass, GetModuleHandleW(nullptr));
}

void ViewWindows::setRenderer(Win32Renderer* renderer) {
  SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(renderer));
}

LRESULT CALLBACK ViewWindows::ownerProcedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_ACTIVATE) {
    if (auto view = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      SetFocus(view);
    }
    // Returning 0 without DefWindowProcW keeps the default activation focus handling from
    // overriding SetFocus.
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK ViewWindows::viewProcedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  auto* renderer = reinterpret_cast<Win32Renderer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // With no renderer set, or no answer from it, the message gets default handling.
  if (renderer != nullptr) {
    if (auto result = renderer->handleViewMessage(window, message, wparam, lparam)) {
      return *result;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

RendererHarness::RendererHarness()
    : renderer_(
          std::make_unique<Win32Renderer>(windows_.view(), input, [this] { ++framesDrawn; })) {
  windows_.setRenderer(renderer_.get());
}

RendererHarness::~RendererHarness() {
  windows_.setRenderer(nullptr);
}

ToolkitHarness::ToolkitHarness(Size window, int dpi)
    : windows_({MulDiv(static_cast<int>(window.width), dpi, 96),
                MulDiv(static_cast<int>(window.height), dpi, 96)}),
      renderer_(windows_.view(), toolkit_, {}),
      toolkit_(loop_, renderer_, window, dpi) {
  windows_.setRenderer(&renderer_);
}

ToolkitHarness::~ToolkitHarness() {
  windows_.setRenderer(nullptr);
}

void ToolkitHarness::pump() {
  // A few rounds: a frame's controls send messages, their handling asks for
  // a frame.
  for (int round = 0; round < 3; ++round) {
    loop_.runPending();
    drainMessages();
  }
}

RenderNode node(NodeId id, NodeId parent, NodeKind kind, Rect rect, NodeProps props) {
  RenderNode made;
  made.id = id;
  made.parent = parent;
  made.kind = kind;
  made.rect = rect;
  made.props = std::move(props);
  return made;
}

NodeProps withText(std::string text) {
  NodeProps props;
  props.text = std::move(text);
  return props;
}

FrameUpdate screenWith(std::vector<RenderNode> nodes, int dpi) {
  FrameUpdate frame;
  // The screen node comes first in created, ahead of the nodes that name it as parent.
  frame.created.push_back(node(kScreen, 0, NodeKind::screen, {0, 0, 600, 440}));
  for (auto& each : nodes) {
    frame.created.push_back(std::move(each));
  }
  frame.layers = {kScreen};
  frame.window = {600, 440};
  frame.dpi = dpi;
  return frame;
}

FrameUpdate updating(std::vector<RenderNode> nodes, std::vector<NodeId> layers) {
  FrameUpdate frame;
  frame.updated = std::move(nodes);
  frame.layers = std::move(layers);
  frame.window = {600, 440};
  return frame;
}

Picture::Picture(HWND window, Color under) {
  RECT client;
  GetClientRect(window, &client);
  width_ = client.right - client.left;
  height_ = client.bottom - client.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width_;
  // A negative height makes the DIB top-down, so row 0 is the top row and pixel (x, y) sits at y *
  // width + x.
  info.bmiHeader.biHeight = -height_;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  HBRUSH background =
      CreateSolidBrush(RGB((under.argb >> 16) & 0xFF, (under.argb >> 8) & 0xFF, under.argb & 0xFF));
  const RECT all{0, 0, width_, height_};
  FillRect(dc, &all, background);
  DeleteObject(background);
  PrintWindow(window, dc, PW_CLIENTONLY);
  // Makes GDI finish drawing into the DIB before its bits are copied.
  GdiFlush();
  const auto* first = static_cast<const std::uint32_t*>(bits);
  pixels_.assign(first,
                 first + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

Color Picture::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    // Out-of-range points give Color{0}, whose alpha is 0, while every pixel inside gets alpha
    // 0xFF, so the two never compare equal.
    return Color{0};
  }
  return Color{0xFF000000u |
               (pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                        static_cast<std::size_t>(x)] &
                0xFFFFFF)};
}

Color Picture::mostDifferent(RECT area, Color from) const {
  Color found = from;
  // Starting at -1 takes the first pixel even when it equals `from`; ties keep the earliest pixel
  // in row order, and an empty area returns `from`. The distance sums RGB channel differences, so
  // white against black is 765.
  int most = -1;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const Color here = at(x, y);
      int distance = 0;
      for (int shift : {16, 8, 0}) {
        distance += std::abs(static_cast<int>((here.argb >> shift) & 0xFF) -
                             static_cast<int>((from.argb >> shift) & 0xFF));
      }
      if (distance > most) {
        most = distance;
        found = here;
      }
    }
  }
  return found;
}

std::string hex(Color colour) {
  char text[16];
  // Only RGB is printed: 0xFF00FF00 gives #00FF00.
  std::snprintf(text, sizeof(text), "#%06X", static_cast<unsigned>(colour.argb & 0xFFFFFF));
  return text;
}

bool closeTo(Color a, Color b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a.argb >> shift) & 0xFF) -
                 static_cast<int>((b.argb >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

std::wstring textOf(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

std::string classOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, 128);
  return name;
}

void drainMessages() {
  MSG message;
  // A null window and no filter take every posted message of this thread, until the queue is
  // empty.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace tessivar::ui::rendertest
