/*
 * Starts the application. main keeps the messenger and initialises the default cloud app, then
 * records the app and the still signed-in user and initialises the window manager. After that it
 * applies the window settings, starts the ready-to-show step and puts MainApp on screen. A failure
 * before the window manager is ready reaches onFinished with its error; after that, onFinished
 * reports success, and failed window requests are not reported. The ready-to-show step chains its
 * actions through callbacks, each started from the previous one's done callback, and ends by
 * showing and focusing the window.
 */
#include "app/main.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_globals.h"
#include "app/login_view.h"
#include "app/session_view.h"
#include "platform/cloud/cloud_options.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/firebase_core/cloud_app.h"
#include "platform/plugins/window_manager/window_manager.h"
#include "platform/ui/app_shell.h"

namespace tessivar::app {
namespace {

using plugins::PluginError;
using plugins::WindowManager;

// An empty onFinished is allowed; then the outcome goes unreported.
void _finish(const StartFinished& onFinished, std::optional<PluginError> error) {
  if (onFinished) {
    onFinished(std::move(error));
  }
}

// One action of the ready-to-show step: `next` once it is done, `stop` when
// it failed.
using ReadyAction = std::function<void(const WindowManager& windowManager, WindowManager::Done next,
                                       plugins::ErrorHandler stop)>;
using Question = void (WindowManager::*)(WindowManager::Answer, plugins::ErrorHandler) const;

// Asks `question`; when the window is in that state, `leave` takes it out
// before the step goes on.
ReadyAction _leaveWhen(Question question, ReadyAction leave) {
  // The returned action asks the question and branches on the answer. The state is left only when
  // the window is in it; otherwise the action goes straight to `next`.
  return [question, leave](const WindowManager& windowManager, WindowManager::Done next,
                           plugins::ErrorHandler stop) {
    (windowManager.*question)(
        [windowManager, leave, next, stop](bool inThatState) {
          if (inThatState) {
            leave(windowManager, next, stop);
          } else {
            next();
          }
        },
        stop);
  };
}

void _runInOrder(WindowManager windowManager,
                 std::shared_ptr<const std::vector<ReadyAction>> actions, std::size_t index,
                 std::function<void()> callback) {
  // Ends the chain: with seven actions, `callback` runs from the seventh action's `next`, at index
  // 7.
  if (index == actions->size()) {
    callback();
    return;
  }
  // A failed action ends the step, unreported.
  (*actions)[index](windowManager,
                    [windowManager, actions, index, callback] {
                      _runInOrder(windowManager, actions, index + 1, callback);
                    },
                    {});
}

// Each action waits for the one before; `callback` runs last, not waited for.
void _readyToShowStep(const WindowManager& windowManager, std::function<void()> callback) {
  // The window first waits to be ready to show. It leaves full screen, then maximised, then
  // minimised, and only after that gets its start size, so the size is set on a window in none of
  // those states.
  auto actions = std::make_shared<const std::vector<ReadyAction>>(std::vector<ReadyAction>{
      [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
        w.waitUntilReadyToShow(next, stop);
      },
      [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
        w.setTitleBarStyle("normal", true, next, stop);
      },
      _leaveWhen(&WindowManager::isFullScreen,
                 [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
                   w.setFullScreen(false, next, stop);
                 }),
      _leaveWhen(&WindowManager::isMaximized,
                 [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
                   w.unmaximize(next, stop);
                 }),
      _leaveWhen(&WindowManager::isMinimized,
                 [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
                   w.restore(next, stop);
                 }),
      [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
        w.setSize(kStartWidth, kStartHeight, next, stop);
      },
      [](const WindowManager& w, WindowManager::Done next, plugins::ErrorHandler stop) {
        w.setSkipTaskbar(false, next, stop);
      },
  });
  _runInOrder(windowManager, std::move(actions), 0, std::move(callback));
}

// The window settings, the ready-to-show step and the UI; nothing here is
// waited for.
void _onWindowManagerInitialized(ui::View& view, const WindowManager& windowManager,
                                 const StartFinished& onFinished) {
  // Failures of these requests change nothing else.
  windowManager.setResizable(false);
  // These are sent without waiting; nothing depends on their answers.
  windowManager.setMinimizable(true);
  windowManager.setMaximizable(false);
  windowManager.setBrightness("dark");
  windowManager.setTitle(kWindowTitle);
  // showAndFocusWindow runs only if all seven actions succeed.
  _readyToShowStep(windowManager, showAndFocusWindow);
  // The UI goes up at once, without waiting for the ready-to-show step.
  view.replaceScreen(MainApp());
  // Success is reported before the window is shown.
  _finish(onFinished, std::nullopt);
}

// The still signed-in user, then the window manager's initialisation.
void _onDefaultAppInitialized(ui::View& view, plugins::CloudApp app,
                              engine::MessengerClient messenger, StartFinished onFinished) {
  // Both are set before MainApp is built, because MainApp picks its home screen from signedInUser.
  defaultCloudApp = app;
  signedInUser = plugins::FirebaseAuth::instanceFor(app).currentUser();
  WindowManager windowManager(messenger);
  windowManager.ensureInitialized(
      [&view, windowManager, onFinished] {
        _onWindowManagerInitialized(view, windowManager, onFinished);
      },
      [onFinished](const PluginError& error) { _finish(onFinished, error); });
}

}  // namespace

plugins::CloudOptions cloudOptions() {
  const cloud::CloudOptions& o = cloud::kCloudOptions;
  // The values are positional, so they must follow plugins::CloudOptions' member order. Each view
  // is copied into an owned string.
  return {
      std::string(o.apiKey),        std::string(o.appId),        std::string(o.messagingSenderId),
      std::string(o.projectId),     std::string(o.authDomain),   std::string(o.databaseURL),
      std::string(o.storageBucket), std::string(o.measurementId)};
}

void main(ui::View& view, engine::MessengerClient messenger, StartFinished onFinished) {
  // Set first, because showAndFocusWindow reads it later and does nothing without it.
  pluginMessenger = messenger;
  plugins::initializeDefaultApp(
      messenger, cloudOptions(),
      [&view, messenger, onFinished](plugins::CloudApp app) {
        _onDefaultAppInitialized(view, std::move(app), messenger, onFinished);
      },
      [onFinished](const PluginError& error) { _finish(onFinished, error); });
}

void showAndFocusWindow() {
  if (!pluginMessenger) {
    return;
  }
  WindowManager windowManager(*pluginMessenger);
  // Focus is requested only once show has completed; the copied manager lives in the callback.
  windowManager.show([windowManager] { windowManager.focus(); });
}

ui::Widget MainApp::build(ui::BuildContext&) const {
  using namespace std::chrono_literals;
  // Chosen at each build: a signed-in user opens on the session view, anyone else on the sign-in
  // screen.
  return ui::AppShell{
      .title = "Corvane app",
      .theme = ui::Theme::fromSeed(ui::Color{0xFF2196F3}),
      .supportedLocales = {{"en", "US"}},
      .themeAnimationDuration = 200ms,
      .themeAnimationCurve = ui::Curve::linear,
      .home = signedInUser ? ui::Widget(SessionView()) : ui::Widget(LoginView()),
  };
}

}  // namespace tessivar::app
