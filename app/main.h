// Start-up and the application root. The Win32 entry (main_win32.cpp) runs
// the application-side plugin registration, binds the toolkit to the engine
// and calls `main` with the bound View and the engine's messenger.
#pragma once

#include <functional>
#include <optional>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/firebase_core/cloud_options.h"
#include "platform/plugins/plugin_error.h"
#include "platform/ui/view.h"
#include "platform/ui/widget.h"

namespace tessivar::app {

inline constexpr char kWindowTitle[] = "Tessivar V2.1.0 (14)";
inline constexpr double kStartWidth = 400;
inline constexpr double kStartHeight = 350;

// The deployment's cloud project, compiled in from the build settings.
plugins::CloudOptions cloudOptions();

using StartFinished = std::function<void(std::optional<plugins::PluginError> error)>;

// Start-up after the toolkit is bound: sets `pluginMessenger`, waits for the
// default cloud app's initialisation, takes the still signed-in user into
// `signedInUser`, waits for the window manager's initialisation, issues the
// window settings and the ready-to-show step without waiting for them, and
// shows MainApp. It ends early, with no screen and no window setting, when
// one of the two initialisations fails; `onFinished` (may be empty) gets that
// error, or none once the UI has started. `view` must outlive the loop's
// dispatch of the two initialisations' answers.
void main(ui::View& view, engine::MessengerClient messenger, StartFinished onFinished = {});

// Shows the window and then focuses it, each waited for; through
// `pluginMessenger`.
void showAndFocusWindow();

// The root: the application shell, whose first screen is the sign-in screen
// when nobody is signed in, else the session selection screen.
class MainApp : public ui::StatelessWidget {
 public:
  ui::Widget build(ui::BuildContext& context) const override;
};

}  // namespace tessivar::app
