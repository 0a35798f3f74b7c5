/*
 * Builds the sign-in screen and its flow. Pressing the button first opens a progress dialog the
 * operator cannot dismiss, then signIn asks the default cloud app's authentication. On success the
 * user is stored and the session view replaces this screen; on failure the dialog closes and the
 * error text is shown. The two field widgets hold pointers to text controllers owned by the state,
 * so they read from the state's controllers rather than their own.
 */
#include "app/login_view.h"

#include <utility>

#include "app/app_globals.h"
#include "app/session_view.h"
#include "platform/plugins/firebase_auth/auth_channel.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/ui/text_controller.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {
namespace {

constexpr double kFieldWidthDivisor = 1.5;
constexpr double kDialogMargin = 15;

// For example, a content width of 600 gives fields 400 wide.
double _fieldWidth(ui::BuildContext& context) {
  return context.view().contentWidth() / kFieldWidthDivisor;
}

class _LoginEmail final : public ui::StatelessWidget {
 public:
  // Keeps a pointer only; the controller belongs to _LoginViewState and must outlive this widget.
  explicit _LoginEmail(ui::TextController& edited) : controller(&edited) {}
  ui::Widget build(ui::BuildContext& context) const override {
    return ui::Box{.width = _fieldWidth(context),
                   .child = ui::TextField{.controller = controller, .hint = "Email"}};
  }
  ui::TextController* controller;
};

class _LoginPassword final : public ui::StatelessWidget {
 public:
  explicit _LoginPassword(ui::TextController& edited) : controller(&edited) {}
  ui::Widget build(ui::BuildContext& context) const override {
    return ui::Box{
        .width = _fieldWidth(context),
        .child = ui::TextField{.controller = controller, .hint = "Password", .obscured = true}};
  }
  ui::TextController* controller;
};

ui::Widget buildSignInProgressDialog() {
  // With mainAxisSize min, the column is only as tall as the spinner and its label.
  return ui::Column{.children = {ui::Padding{.padding = ui::Insets::all(kDialogMargin),
                                             .child = ui::ProgressSpinner{}},
                                 ui::Padding{.padding = ui::Insets::all(kDialogMargin),
                                             .child = ui::Text{.text = "Sign In"}}},
                    .mainAxisSize = ui::MainAxisSize::min};
}

ui::Widget buildSessionViewRoute() {
  return SessionView();
}

class _LoginViewState final : public ui::State<LoginView> {
  ui::TextController emailController;
  ui::TextController passwordController;

 public:
  ui::Widget build(ui::BuildContext&) override {
    return ui::Scaffold{
        .appBar = ui::AppBar{.title = ui::Text{.text = "Tessivar"}},
        .body =
            ui::Center{.child = ui::Column{
                           .children = {_LoginEmail(emailController), ui::Gap{.length = 10},
                                        _LoginPassword(passwordController), ui::Gap{.length = 50},
                                        ui::Button{.label = "Sign In",
                                                   .onPressed = [this] { onSignInPressed(); }}},
                           .mainAxisSize = ui::MainAxisSize::min}}};
  }

 private:
  // The dialog opens before signIn because signIn can call onFailed at once when no cloud app
  // exists. That path closes progress_, so progress_ must already hold the dialog.
  void onSignInPressed() {
    _signInDialog();
    // The continuations keep the state alive; they act only while it is shown.
    auto self = std::static_pointer_cast<_LoginViewState>(shared_from_this());
    signIn(
        emailController.text(), passwordController.text(),
        [self] {
          // The screen may have been replaced before the answer came; then the answer is dropped.
          if (self->mounted()) {
            self->onSignInSucceeded();
          }
        },
        [self](const plugins::PluginError& error) {
          if (self->mounted()) {
            self->onSignInFailed(error);
          }
        });
  }

  // Since taps outside cannot close it, only onSignInSucceeded or onSignInFailed does.
  void _signInDialog() {
    progress_ = view().showDialog([](ui::DialogHandle) { return buildSignInProgressDialog(); },
                                  {.barrierDismissible = false});
  }

  // The dialog is closed before the screen is replaced, so it does not stay over the session view.
  void onSignInSucceeded() {
    progress_.close();
    view().replaceScreen(buildSessionViewRoute());
  }

  void onSignInFailed(const plugins::PluginError& error) {
    progress_.close();
    view().showMessage(error.text());
  }

  ui::DialogHandle progress_;
};

}  // namespace

// Each LoginView gets a fresh state with empty e-mail and password controllers.
std::shared_ptr<ui::StateBase> LoginView::createState() const {
  return std::make_shared<_LoginViewState>();
}

void signIn(const std::string& email, const std::string& password,
            std::function<void()> onSucceeded,
            std::function<void(const plugins::PluginError& error)> onFailed) {
  // Without an app, onFailed runs synchronously with the core channel's no-app code.
  if (!defaultCloudApp) {
    // Start-up shows no screen without the app; kept as an error all the same.
    onFailed(plugins::PluginError{plugins::auth_channel::kErrorPlugin,
                                  plugins::core_channel::kNoApp,
                                  "The cloud app is not initialised"});
    return;
  }
  plugins::FirebaseAuth::instanceFor(*defaultCloudApp)
      .signInWithEmailAndPassword(
          email, password,
          [onSucceeded = std::move(onSucceeded)](plugins::AuthUser user) {
            // Stored before onSucceeded, so any screen that onSucceeded puts up already finds the
            // user.
            signedInUser = std::move(user);
            onSucceeded();
          },
          std::move(onFailed));
}

void showLoginView(ui::View& view) {
  view.replaceScreen(ui::Widget::make<LoginView>());
}

// Without a cloud app there is nothing to sign out of, yet the sign-in screen is still shown.
void signOutToLoginView(ui::View& view) {
  if (defaultCloudApp) {
    plugins::FirebaseAuth::instanceFor(*defaultCloudApp).signOut();
  }
  showLoginView(view);
}

}  // namespace tessivar::app
