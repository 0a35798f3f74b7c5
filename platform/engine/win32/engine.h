// The engine: runs the application library inside a view and hands out the
// plugins' registrars. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/app_entry_api.h"
#include "platform/engine/engine_api.h"
#include "platform/engine/messenger.h"
#include "platform/engine/win32/app_library.h"
#include "platform/engine/win32/view_window.h"
#include "platform/runtime/message_loop_win32.h"

namespace tessivar::engine {

class Engine;

// The engine's own copy of a project, with its paths resolved.
struct Project {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring appLibraryPath;
  std::string entryPoint;
  std::vector<std::string> arguments;
  std::int32_t optionA = 0;
  std::int32_t optionB = 0;

  static Project fromC(const TsvEngineProject& project);
};

}  // namespace tessivar::engine

// What a plugin holds: the engine it was registered with, under its name.
struct TsvPluginRegistrar {
  tessivar::engine::Engine* engine;
  std::string name;
};

namespace tessivar::engine {

class Engine final : public ViewMessageHandler {
 public:
  // Loads the application library and runs its entry; null when the library
  // is missing, has no entry, or its entry declines to start.
  static std::unique_ptr<Engine> start(ViewWindow& view, const Project& project);
  ~Engine() override;  // the application's shutdown hook runs first

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ViewWindow& view() const { return view_; }
  TessivarMessenger* messenger() const { return messenger_ ? messenger_->handle() : nullptr; }
  TsvPluginRegistrar* registrar(const std::string& pluginName);

  std::optional<LRESULT> onTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  std::optional<LRESULT> onViewMessage(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) override;
  void redraw();
  void reloadFonts();
  void setNextFrameCallback(TsvVoidCallback callback, void* userData);

  // Tells every running application that the standard streams were reopened.
  static void resyncStreamsOfAll();

 private:
  Engine(ViewWindow& view, const Project& project, AppLibrary library);
  static UINT viewDpi(void* engine);
  static void frameDrawn(void* engine);
  void runNextFrameCallback(std::uint64_t frame);

  ViewWindow& view_;
  Project project_;
  // Destroyed in reverse: the messenger closes first (its last replies reach
  // a running application), the library is freed after its shutdown hook,
  // the loop goes last.
  runtime::MessageLoop loop_;
  AppLibrary library_;
  std::unique_ptr<Messenger> messenger_;
  std::vector<const char*> argumentPointers_;
  TsvEngineServices services_{};
  TsvAppHooks hooks_{};
  bool running_ = false;  // the entry accepted; the shutdown hook is owed
  std::map<std::string, std::unique_ptr<TsvPluginRegistrar>> registrars_;

  // The callback runs after the first frame drawn once it was set.
  TsvVoidCallback nextFrameCallback_ = nullptr;
  void* nextFrameUserData_ = nullptr;
  std::uint64_t framesDrawn_ = 0;
  std::uint64_t callbackSetAfterFrame_ = 0;
};

}  // namespace tessivar::engine
