// The session selection screen: the session number, "Next" with its check
// whether the session holds records, and "Sign Out".
#include "app/session_view.h"

#include <charconv>

#include "app/app_globals.h"
#include "app/login_view.h"
#include "app/main_screen.h"
#include "app/session_records.h"
#include "app/session_view_state.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {

namespace {

constexpr const char* kServerUnreachable =
    "Unable to access the server.\nCheck your internet connection.";

// An empty text for no number, so the field starts blank. Otherwise the decimal digits: 12 gives
// "12".
std::string numberText(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : std::string();
}

}  // namespace

// Each state is new, and its constructor seeds the field from the global sessionNumber.
std::shared_ptr<ui::StateBase> SessionView::createState() const {
  return std::make_shared<_SessionViewState>();
}

// The number survives the screen, so coming back shows it again.
_SessionViewState::_SessionViewState() : sessionController(numberText(sessionNumber)) {}

// Asynchronous callbacks keep only this weak pointer. An answer that arrives after the state is
// gone is then dropped instead of reaching freed memory.
std::weak_ptr<_SessionViewState> _SessionViewState::weakSelf() {
  return std::static_pointer_cast<_SessionViewState>(shared_from_this());
}

// The main screen follows the signed-in user's session: without a user (the
// sign-in ended) no session can be read, so the operator signs in first.
void _SessionViewState::showMainScreen() {
  if (!signedInUser) {
    showLoginView(view());
    return;
  }
  view().replaceScreen(ui::Widget::make<MainScreen>());
}

ui::Widget _SessionViewState::build(ui::BuildContext&) {
  using namespace ui;
  // Empty when nobody is signed in, so the row reads only "User :  ".
  const std::string email = signedInUser ? signedInUser->email : "";
  // "Next" is enabled only while a number is stored. "Sign Out" is enabled only while the global
  // serverSocket is null.
  return Scaffold{
      .appBar = AppBar{.title = Text{.text = "Select a Timing session"}},
      .body = Column{
          .children = {Box{.width = 140,
                           .child = TextField{.controller = &sessionController,
                                              .hint = "Enter a value",
                                              .label = "Timing Session Nr",
                                              .centred = true,
                                              .digitsOnly = true,
                                              .maxLength = 4,
                                              .numericKeyboard = true,
                                              .onChanged =
                                                  [this](const std::string& text) {
                                                    onSessionNumberChanged(text);
                                                  }}},
                       Gap{.length = 20},
                       Button{.label = "Next",
                              .enabled = sessionNumber.has_value(),
                              .onPressed = [this] { onNextPressed(); }},
                       Gap{.length = 40},
                       Row{.children = {Text{.text = "User :  " + email}, Gap{.length = 10},
                                        Button{.label = "Sign Out",
                                               .enabled = serverSocket == nullptr,
                                               .onPressed = [this] { onSessionViewSignOut(); }}},
                           .mainAxisAlignment = MainAxisAlignment::center}},
          .mainAxisAlignment = MainAxisAlignment::center}};
}

void _SessionViewState::onSessionNumberChanged(const std::string& text) {
  // Inside setState, so the rebuild re-reads sessionNumber and enables or disables "Next".
  setState([&] { storeSessionNumber(text); });
}

void _SessionViewState::storeSessionNumber(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // The field takes at most four digits, so anything else cannot arrive.
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) {
    sessionNumber.reset();
    return;
  }
  sessionNumber = value;
}

void _SessionViewState::onNextPressed() {
  // A session is never taken as empty for want of a user.
  if (!signedInUser) {
    showLoginView(view());
    return;
  }
  // The cloud answer may come after the screen is left. The weak pointer lets the callbacks skip a
  // destroyed state.
  auto weak = weakSelf();
  isSessionEmpty(
      sessionNumber,
      [weak](bool empty) {
        if (auto self = weak.lock()) {
          self->onSessionCheckDone(empty);
        }
      },
      [weak](const plugins::PluginError& error) {
        if (auto self = weak.lock()) {
          self->onSessionCheckFailed(error);
        }
      });
}

void _SessionViewState::isSessionEmpty(std::optional<std::int64_t> number,
                                       std::function<void(bool empty)> onResult,
                                       plugins::ErrorHandler onError) {
  // With no collection, the result is true at once and onError is never called.
  auto records = sessionRecordsOf(number);
  if (!records) {
    onResult(true);
    return;
  }
  // One document is enough to show that the session holds records, so the read stops at one.
  records->limit(1).get([onResult = std::move(onResult)](
                            plugins::QuerySnapshot snapshot) { onResult(snapshot.docs.empty()); },
                        std::move(onError));
}

void _SessionViewState::onSessionCheckDone(bool empty) {
  // A state that is still alive can already be off screen. Navigating or showing a dialog from it
  // is then skipped.
  if (!mounted()) {
    return;
  }
  // An empty session goes straight on. One with records first asks whether to clear it.
  if (empty) {
    showMainScreen();
  } else {
    _clearSessionDialog();
  }
}

void _SessionViewState::onSessionCheckFailed(const plugins::PluginError&) {
  if (mounted()) {
    // The screen stays, so the operator can press "Next" again once the connection is back.
    view().showMessage(kServerUnreachable, std::chrono::seconds(4));
  }
}

void _SessionViewState::onSessionViewSignOut() {
  signOutToLoginView(view());
}

}  // namespace tessivar::app
