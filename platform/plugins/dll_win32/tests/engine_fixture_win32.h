// A plugin DLL under test sees what it sees in tessivar.exe: an engine (with
// the probe application) whose view sits in a real top-level window, a
// registrar by name, and the engine's messenger driven by a message loop.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/engine_api.h"
#include "platform/engine/messenger_client.h"

namespace tessivar::plugins::testing {

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TsvPluginRegistrar* registrar(const char* name);
  TessivarMessenger* messenger();
  HWND view() const;

  // Makes the view a child of `host` (as the host does after registering).
  void embedView();

  // Sends on the engine's messenger and pumps messages until the reply is
  // there (at most ten seconds).
  std::optional<engine::Reply> call(const std::string& channel, const engine::Json& message);
  bool pumpUntil(const std::function<bool()>& done);

  // A visible, resizable top-level window with caption and taskbar button.
  HWND host = nullptr;

 private:
  struct ControllerDeleter {
    void operator()(TsvViewController* controller) const { TsvViewControllerDestroy(controller); }
  };
  std::unique_ptr<TsvViewController, ControllerDeleter> controller_;
};

}  // namespace tessivar::plugins::testing
