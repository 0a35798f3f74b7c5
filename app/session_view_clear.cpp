// Clearing a session that already holds records: the question, the progress
// dialog while the records are deleted, and the deletion in passes.
#include "app/app_globals.h"
#include "app/session_records.h"
#include "app/session_view_state.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {

namespace {

// No read result and no write batch holds more, however large the session.
constexpr std::int64_t kClearPassSize = 50;

constexpr const char* kYes = "Yes";
constexpr const char* kNo = "No";

// The question; it closes with "Yes" or "No".
class CustomDialog : public ui::StatefulWidget {
 public:
  explicit CustomDialog(ui::DialogHandle handle) : dialog(std::move(handle)) {}
  std::shared_ptr<ui::StateBase> createState() const override;

  ui::DialogHandle dialog;
};

class _CustomDialogState : public ui::State<CustomDialog> {
 public:
  bool clearConfirmed = false;

  ui::Widget build(ui::BuildContext&) override {
    using namespace ui;
    return AlertDialog{
        .title =
            Column{
                .children = {Text{.text = "The session is not Empty. Clear it ?"},
                             CheckBox{.value = clearConfirmed,
                                      .onChanged =
                                          [this](bool ticked) { onClearCheckboxChanged(ticked); }},
                             Text{.text = "Clear Session"}},
                .mainAxisSize = MainAxisSize::min},
        .actions = {Button{.label = kYes,
                           .background = colors::kDeepOrange,
                           .enabled = clearConfirmed,
                           .onPressed = [this] { onClearYesPressed(); }},
                    Button{.label = kNo, .onPressed = [this] { onClearNoPressed(); }}}};
  }

  void onClearCheckboxChanged(bool ticked) {
    setState([&] { clearConfirmed = ticked; });
  }
  void onClearYesPressed() { widget().dialog.close(kYes); }
  void onClearNoPressed() { widget().dialog.close(kNo); }
};

std::shared_ptr<ui::StateBase> CustomDialog::createState() const {
  return std::make_shared<_CustomDialogState>();
}

ui::Widget buildClearProgressDialog() {
  using namespace ui;
  return Column{
      .children = {Padding{.padding = Insets::all(15), .child = ProgressSpinner{}},
                   Padding{.padding = Insets::all(15), .child = Text{.text = "Clear Session ..."}}},
      .mainAxisSize = MainAxisSize::min};
}

// One pass: read at most 50 records, delete them in one batch, and go on
// until a read finds none. Passes run one after the other, so at most one
// batch is in flight. It needs nothing of the screen, which may go meanwhile.
void clearPass(const plugins::FirebaseFirestore& db, const plugins::CollectionReference& records,
               const std::function<void()>& onDone, const plugins::ErrorHandler& onFailed) {
  records.limit(kClearPassSize)
      .get(
          [db, records, onDone, onFailed](plugins::QuerySnapshot snapshot) {
            if (snapshot.docs.empty()) {
              onDone();
              return;
            }
            plugins::WriteBatch batch = db.batch();
            for (const plugins::QueryDocumentSnapshot& document : snapshot.docs) {
              batch.remove(document.reference);
            }
            batch.commit(
                [db, records, onDone, onFailed] { clearPass(db, records, onDone, onFailed); },
                onFailed);
          },
          onFailed);
}

}  // namespace

void _SessionViewState::_clearSessionDialog() {
  auto weak = weakSelf();
  view().showDialog([](ui::DialogHandle dialog) { return ui::Widget::make<CustomDialog>(dialog); },
                    ui::DialogOptions{.barrierDismissible = false},
                    [weak](ui::DialogResult result) {
                      if (auto self = weak.lock()) {
                        self->onClearDialogClosed(result);
                      }
                    });
}

void _SessionViewState::onClearDialogClosed(const ui::DialogResult& result) {
  // Also "Yes": a progress dialog shown for a screen that is gone would
  // never be closed.
  if (!mounted()) {
    return;
  }
  if (result != kYes) {
    showMainScreen();
    return;
  }
  const ui::DialogHandle progress =
      view().showDialog([](ui::DialogHandle) { return buildClearProgressDialog(); },
                        ui::DialogOptions{.barrierDismissible = false});
  auto weak = weakSelf();
  clearSession(
      sessionNumber,
      [weak, progress] {
        if (auto self = weak.lock()) {
          self->onClearSessionDone(progress);
        }
      },
      [weak, progress](const plugins::PluginError& error) {
        if (auto self = weak.lock()) {
          self->onClearSessionFailed(progress, error);
        }
      });
}

void _SessionViewState::clearSession(std::optional<std::int64_t> number,
                                     std::function<void()> onDone, plugins::ErrorHandler onFailed) {
  // The user and the number are read once: the path stays fixed for the run.
  auto records = sessionRecordsOf(number);
  if (!records) {
    onDone();
    return;
  }
  clearPass(plugins::FirebaseFirestore::instanceFor(*defaultCloudApp), *records, onDone, onFailed);
}

void _SessionViewState::onClearSessionDone(const ui::DialogHandle& progress) {
  if (mounted()) {
    progress.close();
    showMainScreen();
  }
}

// Not reported: whatever was deleted stays deleted, and "Next" checks again.
void _SessionViewState::onClearSessionFailed(const ui::DialogHandle& progress,
                                             const plugins::PluginError&) {
  if (mounted()) {
    progress.close();
  }
}

}  // namespace tessivar::app
