/*
 * Ties a view, the loaded application library, a message loop and a messenger together. start
 * loads the library and builds the engine, which fills the services table. It then points the
 * view's messages at the engine and calls the entry, which fills hooks_. Window messages are
 * offered to the application's hooks. A drawn frame posts a message that later runs the next-frame
 * callback. A process-wide list of live engines lets the stream resync reach every application.
 */
#include "platform/engine/win32/engine.h"

#include <algorithm>
#include <iostream>

#include "platform/engine/win32/monitor_dpi.h"
#include "platform/engine/win32/paths.h"

namespace tessivar::engine {
namespace {

// Posted to the view after a frame was drawn; wparam = the frame's number.
// The next-frame callback runs from here, never inside the application's
// drawing.
constexpr UINT kFrameDrawnMessage = WM_APP + 0x100;

// Engines alive in this process, for the stream resync (which names none).
std::vector<Engine*>& liveEngines() {
  // Engines add themselves in their constructor and remove themselves in their destructor, so the
  // list holds only engines still alive.
  static std::vector<Engine*> engines;
  return engines;
}

// A missing hook, or a hook returning zero, means the message is not handled. Otherwise the hook's
// result is returned, which stays 0 if the hook wrote none.
std::optional<LRESULT> offer(int (*hook)(void*, HWND, UINT, WPARAM, LPARAM, LRESULT*), void* app,
                             HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hook == nullptr) {
    return std::nullopt;
  }
  LRESULT result = 0;
  if (hook(app, window, message, wparam, lparam, &result) != 0) {
    return result;
  }
  return std::nullopt;
}

std::wstring wideOrEmpty(const wchar_t* text) {
  return text == nullptr ? L"" : text;
}

}  // namespace

// Copies everything out of the C struct, so no pointer into the caller's memory is kept. A null
// string becomes empty.
Project Project::fromC(const TsvEngineProject& project) {
  Project copy;
  copy.assetsPath = resolveAgainstExecutableFolder(wideOrEmpty(project.assets_path));
  copy.icuDataPath = resolveAgainstExecutableFolder(wideOrEmpty(project.icu_data_path));
  copy.appLibraryPath = resolveAgainstExecutableFolder(wideOrEmpty(project.app_library_path));
  copy.entryPoint = project.entry_point == nullptr ? "" : project.entry_point;
  // A null array or a count of zero or less gives no arguments. A count of 2 with {"a", null}
  // gives {"a", ""}.
  for (std::int32_t i = 0; i < project.argument_count && project.arguments != nullptr; ++i) {
    copy.arguments.emplace_back(project.arguments[i] == nullptr ? "" : project.arguments[i]);
  }
  copy.optionA = project.option_a;
  copy.optionB = project.option_b;
  return copy;
}

std::unique_ptr<Engine> Engine::start(ViewWindow& view, const Project& project) {
  if (view.hwnd() == nullptr) {
    return nullptr;
  }
  auto library = AppLibrary::load(project.appLibraryPath, project.entryPoint);
  if (!library) {
    return nullptr;
  }
  std::unique_ptr<Engine> engine(new Engine(view, project, std::move(*library)));
  // Messages that the entry's own window creation sends reach the engine too.
  view.setHandler(engine.get());
  // The entry reads services_ and fills hooks_. If it returns nonzero, the engine is dropped: its
  // destructor clears the view's handler, and because running_ is still false, no shutdown hook
  // runs.
  if (engine->library_.entry()(&engine->services_, &engine->hooks_) != 0) {
    return nullptr;
  }
  engine->running_ = true;
  return engine;
}

Engine::Engine(ViewWindow& view, const Project& project, AppLibrary library)
    : view_(view),
      project_(project),
      library_(std::move(library)),
      messenger_(std::make_unique<Messenger>(loop_)) {
  // The pointers point into project_'s own strings. The vector is filled before data() is taken,
  // so services_.arguments stays valid.
  for (const auto& argument : project_.arguments) {
    argumentPointers_.push_back(argument.c_str());
  }
  services_.engine = this;
  services_.view = view_.hwnd();
  services_.arguments = argumentPointers_.data();
  services_.argument_count = static_cast<std::int32_t>(argumentPointers_.size());
  services_.assets_path = project_.assetsPath.c_str();
  services_.icu_data_path = project_.icuDataPath.c_str();
  services_.messenger = messenger_->handle();
  services_.view_dpi = &Engine::viewDpi;
  services_.frame_drawn = &Engine::frameDrawn;
  liveEngines().push_back(this);
}

// The handler is cleared first so view messages stop reaching this engine, and the engine leaves
// the list so a resync skips it.
Engine::~Engine() {
  view_.setHandler(nullptr);
  auto& engines = liveEngines();
  engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
  messenger_.reset();
  if (running_ && hooks_.shutdown != nullptr) {
    hooks_.shutdown(hooks_.app);
  }
  // The library is freed after its shutdown hook, by library_'s destructor.
}

// Each plugin name gets one registrar, created on first request and kept until the engine is
// destroyed, so repeated names get the same pointer.
TsvPluginRegistrar* Engine::registrar(const std::string& pluginName) {
  auto& slot = registrars_[pluginName];
  if (!slot) {
    slot.reset(new TsvPluginRegistrar{this, pluginName});
  }
  return slot.get();
}

std::optional<LRESULT> Engine::onTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  return offer(hooks_.top_level_message, hooks_.app, window, message, wparam, lparam);
}

std::optional<LRESULT> Engine::onViewMessage(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  // The frame message is handled here and never offered to the application's view hook.
  if (message == kFrameDrawnMessage) {
    runNextFrameCallback(static_cast<std::uint64_t>(wparam));
    return 0;
  }
  return offer(hooks_.view_message, hooks_.app, window, message, wparam, lparam);
}

void Engine::redraw() {
  if (hooks_.redraw != nullptr) {
    hooks_.redraw(hooks_.app);
  }
}

void Engine::reloadFonts() {
  if (hooks_.fonts_changed != nullptr) {
    hooks_.fonts_changed(hooks_.app);
  }
}

// Recording the current count means only frames drawn after this call can run the callback. If it
// is set at frame 5, a pending message for frame 5 is ignored and frame 6 runs it.
void Engine::setNextFrameCallback(TsvVoidCallback callback, void* userData) {
  nextFrameCallback_ = callback;
  nextFrameUserData_ = userData;
  callbackSetAfterFrame_ = framesDrawn_;
}

void Engine::resyncStreamsOfAll() {
  // This module's own C++ streams first: a write made while no console was
  // attached left them failed.
  for (std::ios* stream : {static_cast<std::ios*>(&std::cout), static_cast<std::ios*>(&std::cerr),
                           static_cast<std::ios*>(&std::clog)}) {
    stream->clear();
  }
  std::ios_base::sync_with_stdio(true);
  for (Engine* engine : liveEngines()) {
    if (engine->hooks_.streams_changed != nullptr) {
      engine->hooks_.streams_changed(engine->hooks_.app);
    }
  }
}

// The void* is services_.engine, which the constructor sets to this engine.
UINT Engine::viewDpi(void* engine) {
  return dpiForWindow(static_cast<Engine*>(engine)->view_.hwnd());
}

// This only counts the frame and posts a message, so the callback runs later from the view's
// message handling.
void Engine::frameDrawn(void* engine) {
  auto* self = static_cast<Engine*>(engine);
  ++self->framesDrawn_;
  PostMessageW(self->view_.hwnd(), kFrameDrawnMessage, static_cast<WPARAM>(self->framesDrawn_), 0);
}

void Engine::runNextFrameCallback(std::uint64_t frame) {
  if (nextFrameCallback_ == nullptr || frame <= callbackSetAfterFrame_) {
    return;
  }
  // Dropped before it runs, so a callback that sets a new one keeps it.
  TsvVoidCallback callback = std::exchange(nextFrameCallback_, nullptr);
  callback(std::exchange(nextFrameUserData_, nullptr));
}

}  // namespace tessivar::engine
