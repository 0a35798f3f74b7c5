// The state of the session selection screen, shared by its two source files:
// session_view.cpp (the number, "Next", the emptiness check, "Sign Out") and
// session_view_clear.cpp (the question whether to clear a session, the
// progress dialog and the clearing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/session_view.h"
#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/ui/text_controller.h"
#include "platform/ui/view.h"
#include "platform/ui/widget.h"

namespace tessivar::app {

class _SessionViewState : public ui::State<SessionView> {
 public:
  _SessionViewState();

  ui::Widget build(ui::BuildContext& context) override;

  void onSessionNumberChanged(const std::string& text);
  void storeSessionNumber(const std::string& text);
  void onNextPressed();
  // Yields true without asking the cloud when there is no number (or no
  // signed-in user, for whom "Next" does not ask).
  void isSessionEmpty(std::optional<std::int64_t> number, std::function<void(bool empty)> onResult,
                      plugins::ErrorHandler onError);
  void onSessionCheckDone(bool empty);
  void onSessionCheckFailed(const plugins::PluginError& error);
  void onSessionViewSignOut();

  // Clearing a session that holds records.
  void _clearSessionDialog();
  void onClearDialogClosed(const ui::DialogResult& result);
  // Deletes the session's records in passes of at most 50; completes at once,
  // without a cloud call, when there is no signed-in user or no number.
  void clearSession(std::optional<std::int64_t> number, std::function<void()> onDone,
                    plugins::ErrorHandler onFailed);
  void onClearSessionDone(const ui::DialogHandle& progress);
  void onClearSessionFailed(const ui::DialogHandle& progress, const plugins::PluginError& error);

  ui::TextController sessionController;

 private:
  std::weak_ptr<_SessionViewState> weakSelf();
  // The main screen, or the sign-in screen when nobody is signed in.
  void showMainScreen();
};

}  // namespace tessivar::app
