// Start-up on the manual-clock tester, with the native sides it talks to
// replaced by fakes on a real messenger: the app initialisation (with the
// user kept from an earlier run, or none), the window manager (recording each
// request; answering, failing or withholding it) and the authentication.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_globals.h"
#include "app/main.h"
#include "app/tests/main_screen_test_support.h"
#include "platform/engine/messenger.h"
#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/window_manager/window_manager_channel.h"
#include "platform/ui/testing/tester.h"

namespace tessivar::app::testing {

using engine::Json;
using engine::Responder;

inline const engine::MessengerError kRefused{"failed", "Refused by the test", {}};

class FakeNativeSides {
 public:
  explicit FakeNativeSides(TessivarMessenger* messenger)
      : core_(
            messenger, plugins::core_channel::kChannel,
            [this](const Json& message, Responder& responder) { answerCore(message, responder); }),
        windowManager_(messenger, plugins::window_manager::kChannel,
                       [this](const Json& message, Responder& responder) {
                         answerWindowManager(message, responder);
                       }),
        auth_(
            messenger, plugins::auth_channel::kChannel,
            [this](const Json& message, Responder& responder) { answerAuth(message, responder); }) {
  }

  // App initialisation: the user still signed in, the default app that the
  // native side already holds (none: it creates one), and a failure of
  // "initializeApp".
  std::optional<plugins::AuthUser> keptUser;
  std::optional<plugins::CloudOptions> existingDefaultApp;
  std::optional<engine::MessengerError> createFails;
  void unregisterCore() { core_.reset(); }

  // Window manager: the methods received in order; the ones answered with an
  // error; whether "waitUntilReadyToShow" is ever answered; the window's
  // states.
  std::vector<std::string> windowRequests;
  std::set<std::string> failingWindowRequests;
  bool readyToShowAnswers = true;
  bool fullScreen = false;
  bool maximized = false;
  bool minimized = false;

  // Authentication: each sign-in message, answered with `signInError` when
  // it holds one, else with a user of the e-mail sent; held back while
  // `signInAnswers` is false, until answerHeldSignIns().
  std::vector<Json> signIns;
  std::optional<engine::MessengerError> signInError;
  bool signInAnswers = true;
  void answerHeldSignIns() {
    for (auto& [message, responder] : heldSignIns_) {
      answerSignIn(message, responder);
    }
    heldSignIns_.clear();
  }

 private:
  Json app(const plugins::CloudOptions& options) const {
    return {{"name", plugins::kDefaultAppName},
            {"options", plugins::core_channel::encodeOptions(options)},
            {"pluginConstants",
             {{plugins::auth_channel::kPluginConstantsKey,
               {{"currentUser", plugins::auth_channel::encodeUser(keptUser)}}}}}};
  }

  void answerCore(const Json& message, Responder& responder) {
    if (message.at("method") == plugins::core_channel::kInitializeCore) {
      Json apps = Json::array();
      if (existingDefaultApp) {
        apps.push_back(app(*existingDefaultApp));
      }
      responder.result({{"apps", apps}});
    } else if (createFails) {
      responder.error(*createFails);
    } else {
      responder.result(app(plugins::core_channel::decodeOptions(message.at("options"))));
    }
  }

  void answerWindowManager(const Json& message, Responder& responder) {
    const std::string method = message.at("method");
    windowRequests.push_back(method);
    namespace m = plugins::window_manager::method;
    if (failingWindowRequests.contains(method)) {
      responder.error(kRefused);
    } else if (method == m::kWaitUntilReadyToShow && !readyToShowAnswers) {
      heldReadyToShow_.push_back(std::move(responder));
    } else if (method == m::kIsFullScreen) {
      responder.result(fullScreen);
    } else if (method == m::kIsMaximized) {
      responder.result(maximized);
    } else if (method == m::kIsMinimized) {
      responder.result(minimized);
    } else {
      responder.result(nullptr);
    }
  }

  void answerAuth(const Json& message, Responder& responder) {
    if (message.at("method") == plugins::auth_channel::kSignOut) {
      responder.result(Json::object());
      return;
    }
    signIns.push_back(message);
    if (!signInAnswers) {
      heldSignIns_.emplace_back(message, std::move(responder));
      return;
    }
    answerSignIn(message, responder);
  }

  void answerSignIn(const Json& message, Responder& responder) {
    if (signInError) {
      responder.error(*signInError);
    } else {
      responder.result({{"user", plugins::auth_channel::encodeUser(
                                     plugins::AuthUser{"uid-signed-in", message.at("email")})}});
    }
  }

  engine::ChannelHandler core_;
  engine::ChannelHandler windowManager_;
  engine::ChannelHandler auth_;
  std::vector<Responder> heldReadyToShow_;
  std::vector<std::pair<Json, Responder>> heldSignIns_;
};

// main() run on the tester's view against the fakes.
class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest() { resetGlobals(); }
  ~StartUpTest() override { resetGlobals(); }

  void start() {
    main(tester.view(), engine::MessengerClient(messenger.handle()),
         [this](std::optional<plugins::PluginError> error) {
           finished = true;
           startError = std::move(error);
         });
    tester.pump();
  }

  bool screenShown() const { return !tester.all(ui::NodeKind::screen).empty(); }

  ui::testing::Tester tester;
  engine::Messenger messenger{tester.loop()};
  FakeNativeSides sides{messenger.handle()};
  bool finished = false;
  std::optional<plugins::PluginError> startError;
};

}  // namespace tessivar::app::testing
