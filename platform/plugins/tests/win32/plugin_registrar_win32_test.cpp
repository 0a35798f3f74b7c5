// The three native sides registered as the host does it: through registrars
// of a real engine (engine.dll with its probe application), reached by the
// app sides over the engine's messenger, under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/engine/engine_api.h"
#include "platform/plugins/cloud_firestore/cloud_firestore_plugin_c_api.h"
#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/firebase_auth/firebase_auth_plugin_c_api.h"
#include "platform/plugins/firebase_core/cloud_app.h"
#include "platform/plugins/firebase_core/firebase_core_plugin_c_api.h"

namespace tessivar::plugins {
namespace {

struct ControllerDeleter {
  void operator()(TsvViewController* controller) const { TsvViewControllerDestroy(controller); }
};
using Controller = std::unique_ptr<TsvViewController, ControllerDeleter>;

// Dispatches the thread's messages (the engine's and the plugins' loops run
// on them) until `done`.
bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

TEST(PluginRegistrar, TheThreePluginsAnswerOnTheEnginesMessenger) {
  TsvEngineProject project{};
  project.assets_path = L"data\\assets";
  project.icu_data_path = L"data\\icudtl.dat";
  project.app_library_path = L"engine_probe_app.dll";
  project.entry_point = "";
  Controller controller(TsvViewControllerCreate(320, 200, &project));
  ASSERT_NE(controller, nullptr);
  TsvEngine* engine = TsvViewControllerGetEngine(controller.get());
  ASSERT_NE(engine, nullptr);

  // The host's order: cloud database, authentication, app initialisation.
  TsvPluginRegistrar* firestore =
      TsvEngineGetPluginRegistrar(engine, CLOUD_FIRESTORE_PLUGIN_REGISTRAR_NAME);
  CloudFirestorePluginCApiRegisterWithRegistrar(firestore);
  FirebaseAuthPluginCApiRegisterWithRegistrar(
      TsvEngineGetPluginRegistrar(engine, FIREBASE_AUTH_PLUGIN_REGISTRAR_NAME));
  FirebaseCorePluginCApiRegisterWithRegistrar(
      TsvEngineGetPluginRegistrar(engine, FIREBASE_CORE_PLUGIN_REGISTRAR_NAME));
  engine::MessengerClient messenger(TsvPluginRegistrarGetMessenger(firestore));

  const CloudOptions options{"demo-api-key", "app", "1", "demo-tessivar", "d", "db", "b", "m"};
  std::optional<CloudApp> app;
  std::optional<PluginError> error;
  initializeDefaultApp(
      messenger, options, [&](CloudApp a) { app = std::move(a); },
      [&](const PluginError& e) { error = e; });
  ASSERT_TRUE(pumpUntil([&] { return app || error; }));
  ASSERT_TRUE(app) << error->text();
  EXPECT_EQ(app->name(), kDefaultAppName);

  // The other two answer in their own error form; the build's endpoints are
  // not served here, so nothing succeeds beyond that.
  std::optional<PluginError> authError;
  FirebaseAuth::instanceFor(*app).signInWithEmailAndPassword(
      "", "", [](AuthUser) {}, [&](const PluginError& e) { authError = e; });
  ASSERT_TRUE(pumpUntil([&] { return authError.has_value(); }));
  EXPECT_EQ(authError->text().rfind("[authentication/", 0), 0u) << authError->text();

  std::optional<PluginError> readError;
  FirebaseFirestore::instanceFor(*app).collection("c").doc("d").collection("e").get(
      [](QuerySnapshot) {}, [&](const PluginError& e) { readError = e; });
  ASSERT_TRUE(pumpUntil([&] { return readError.has_value(); }));
  EXPECT_EQ(readError->text().rfind("[cloud_firestore/", 0), 0u) << readError->text();
  EXPECT_NE(readError->code, engine::error_code::kChannelNotFound);
}

}  // namespace
}  // namespace tessivar::plugins
