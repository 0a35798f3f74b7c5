// The main screen's lifecycle, its content and the ways out of it.
#include "app/main_screen.h"

#include "app/app_globals.h"
#include "app/login_view.h"
#include "app/session_view.h"
#include "app/socket_client.h"
#include "app/timestamps_list_view.h"
#include "platform/plugins/window_manager/window_manager.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {

namespace {

// Shared by the counter strip and the Save to File strip, so both line up with the list.
constexpr double kStripWidth = 320;  // as wide as the list of times

// pluginMessenger is the global that start-up sets; the result of the size request is not looked
// at.
void requestWindowSize(double width, double height) {
  // Without a messenger (no engine) there is no window to size.
  if (pluginMessenger) {
    plugins::WindowManager(*pluginMessenger).setSize(width, height);
  }
}

}  // namespace

// Each mount gets a new state, so the list, the send counter, the status and both send-policy
// flags start from their defaults.
std::shared_ptr<ui::StateBase> MainScreen::createState() const {
  return std::make_shared<MainScreenState>();
}

// Valid only while the state is held by a shared pointer, as createState makes it; the link code
// takes weak pointers from it or keeps it alive until the server's close completes.
std::shared_ptr<MainScreenState> MainScreenState::self() {
  return std::static_pointer_cast<MainScreenState>(shared_from_this());
}

// Fields are changed directly beforehand; the empty setState only schedules the build that shows
// them.
void MainScreenState::rebuild() {
  setState([] {});
}

// The window grows after the first frame; the feed starts at once and does nothing without a
// session number.
void MainScreenState::initState() {
  view().addPostFrameCallback(&MainScreenState::growWindowForMainScreen);
  startListenToFirestoreSession();
}

// The server and the subscription both call back into this state, so both are ended here; the
// shrink is a static function, so the post-frame callback needs nothing of the state that goes.
void MainScreenState::dispose() {
  socketStopListen();
  if (sessionSubscription) {
    sessionSubscription->cancel();
    sessionSubscription.reset();
  }
  view().addPostFrameCallback(&MainScreenState::shrinkWindowAfterMainScreen);
}

// From the start size of 400 by 350 in main.h to 400 by 600.
void MainScreenState::growWindowForMainScreen() {
  requestWindowSize(400, 600);
}

// Back to the start size, kStartWidth by kStartHeight.
void MainScreenState::shrinkWindowAfterMainScreen() {
  requestWindowSize(400, 350);
}

// The button is enabled only while no server runs, so leaving needs no Stop here; dispose stops
// one all the same.
void MainScreenState::onChangeSessionPressed() {
  // Once the sign-in ended under the screen there is nobody to choose a
  // session for: the operator signs in first.
  if (!signedInUser) {
    showLoginView(view());
    return;
  }
  // sessionNumber is kept, so the selection screen shows it again.
  view().replaceScreen(ui::Widget::make<SessionView>());
}

// Also enabled only while no server runs.
void MainScreenState::onMainScreenSignOut() {
  signOutToLoginView(view());
}

// Every enabled flag follows serverRuns: with no server and session 12, Start is on and Stop off;
// once the socket is set, Start, Change and Sign Out go off and Stop on. Save to File needs at
// least one record.
ui::Widget MainScreenState::build(ui::BuildContext&) {
  using namespace ui;
  // serverSocket is not a field of this state, so the buttons follow the socket that the link code
  // sets and resets.
  const bool serverRuns = serverSocket != nullptr;
  // Reached without a number only when the field was emptied during the
  // emptiness check; the title then names none.
  const std::string session = sessionNumber ? std::to_string(*sessionNumber) : "";
  const std::string email = signedInUser ? signedInUser->email : "";
  const TextStyle small{.size = 12};
  const TextStyle counter{.size = 14};

  return Scaffold{
      .appBar = AppBar{.title = Text{.text = serverStatus, .style = {.size = 18}}},
      .body = Column{
          .children =
              {Row{.children = {Text{.text = "Timing Session " + session, .style = {.size = 16}},
                                Gap{8},
                                Button{.label = "Change",
                                       .labelStyle = small,
                                       .enabled = !serverRuns,
                                       .onPressed = [this] { onChangeSessionPressed(); }}},
                   .mainAxisAlignment = MainAxisAlignment::center},
               Text{.text = "Local Server", .style = {.size = 20}},
               Row{.children = {Button{.label = "Start",
                                       .enabled = !serverRuns && sessionNumber.has_value(),
                                       .onPressed = [this] { onStartPressed(); }},
                                Gap{16},
                                Button{.label = "Stop",
                                       .background = colors::kDeepOrange,
                                       .enabled = serverRuns,
                                       .onPressed = [this] { onStopPressed(); }}},
                   .mainAxisAlignment = MainAxisAlignment::center},
               Box{.width = kStripWidth,
                   .height = 30,
                   .child =
                       Row{.children =
                               {Text{.text = "Times in Session: " + std::to_string(sessionRecords.size()), .style = counter},
                                Spacer{},
                                Text{.text = "Sent to Socket: " + std::to_string(sentToSocketCount), .style = counter}}}},
               Widget::make<TimeStampsListView>(
                   sessionRecords,
                   [this](
                       const std::vector<std::int64_t>& indexes) { onSendSelectedTimes(indexes); },
                   serverRuns),
               Box{.width = kStripWidth,
                   .child =
                       Row{.children = {Button{
                               .label = "Save to File",
                               .labelStyle =
                                   small,
                               .size =
                                   Size{80, 30},
                               .enabled = !sessionRecords
                                               .empty(),
                               .onPressed = [this] { onSaveToFilePressed(); }}},
                           .mainAxisAlignment = MainAxisAlignment::end}},
               Row{.children =
                       {Text{.text = "User :  " + email, .style = counter}, Gap{8},
                        Button{
                            .label =
                                "Sign Out",
                            .labelStyle =
                                small,
                            .background =
                                colors::
                                    kPurple,
                            .enabled =
                                !serverRuns,
                            .onPressed =
                                [this] { onMainScreenSignOut(); }}},
                   .mainAxisAlignment = MainAxisAlignment::center}},
          .mainAxisAlignment = MainAxisAlignment::spaceBetween}};
}

}  // namespace tessivar::app
