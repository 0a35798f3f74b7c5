#include "platform/ui/win32/tests/renderer_harness.h"

namespace tessivar::ui::rendertest {
namespace {

constexpr wchar_t kViewClass[] = L"TessivarRendererTestView";

}  // namespace

RendererHarness::RendererHarness() {
  WNDCLASSW viewClass{};
  viewClass.lpfnWndProc = viewProcedure;
  viewClass.hInstance = GetModuleHandleW(nullptr);
  viewClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  viewClass.lpszClassName = kViewClass;
  RegisterClassW(&viewClass);
  owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                           nullptr, nullptr, nullptr);
  view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 600,
                          440, owner_, nullptr, GetModuleHandleW(nullptr), nullptr);
  renderer_ = std::make_unique<Win32Renderer>(view_, input, [this] { ++framesDrawn; });
  SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(renderer_.get()));
}

RendererHarness::~RendererHarness() {
  SetWindowLongPtrW(view_, GWLP_USERDATA, 0);
  renderer_.reset();
  DestroyWindow(owner_);
  UnregisterClassW(kViewClass, GetModuleHandleW(nullptr));
}

LRESULT CALLBACK RendererHarness::viewProcedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* renderer = reinterpret_cast<Win32Renderer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (renderer != nullptr) {
    if (auto result = renderer->handleViewMessage(window, message, wparam, lparam)) {
      return *result;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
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
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace tessivar::ui::rendertest
