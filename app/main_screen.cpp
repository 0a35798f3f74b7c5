#include "app/main_screen.h"

#include "app/app_globals.h"
#include "app/socket_client.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {

std::shared_ptr<ui::StateBase> MainScreen::createState() const {
  return std::make_shared<MainScreenState>();
}

std::shared_ptr<MainScreenState> MainScreenState::self() {
  return std::static_pointer_cast<MainScreenState>(shared_from_this());
}

void MainScreenState::rebuild() {
  setState([] {});
}

void MainScreenState::initState() {
  startListenToFirestoreSession();
}

void MainScreenState::dispose() {
  socketStopListen();
  if (sessionSubscription) {
    sessionSubscription->cancel();
    sessionSubscription.reset();
  }
}

ui::Widget MainScreenState::build(ui::BuildContext&) {
  using namespace ui;
  const bool serverRuns = serverSocket != nullptr;
  const std::string session = sessionNumber ? std::to_string(*sessionNumber) : "";
  const std::string email = signedInUser ? signedInUser->email : "";
  const TextStyle small{.size = 12};

  return Scaffold{
      .appBar = AppBar{.title = Text{.text = serverStatus, .style = {.size = 18}}},
      .body = Column{
          .children = {
              Row{.children = {Text{.text = "Timing Session " + session, .style = {.size = 16}},
                               Button{
                                   .label = "Change", .labelStyle = small, .enabled = !serverRuns}},
                  .mainAxisAlignment = MainAxisAlignment::center},
              Text{.text = "Local Server", .style = {.size = 20}},
              Row{.children = {Button{.label = "Start",
                                      .enabled = !serverRuns && sessionNumber.has_value(),
                                      .onPressed = [this] { onStartPressed(); }},
                               Button{.label = "Stop",
                                      .background = colors::kDeepOrange,
                                      .enabled = serverRuns,
                                      .onPressed = [this] { onStopPressed(); }}},
                  .mainAxisAlignment = MainAxisAlignment::center},
              Box{.width = 320,
                  .height = 30,
                  .child = Row{.children = {Text{.text = "Times in Session: " +
                                                         std::to_string(sessionRecords.size()),
                                                 .style = {.size = 14}},
                                            Spacer{},
                                            Text{.text = "Sent to Socket: " +
                                                         std::to_string(sentToSocketCount),
                                                 .style = {.size = 14}}}}},
              Box{.width = 320,
                  .height = 250,
                  .border = true,
                  .child = ListView{.rowCount = static_cast<std::int64_t>(sessionRecords.size()),
                                    .rowHeight = 22,
                                    .buildRow = [this](std::int64_t i) -> Widget {
                                      const auto& frame = sessionRecords[i].corvaneFrame;
                                      return Text{.text = frame.value_or(""),
                                                  .style = {.size = 12, .family = "RobotoMono"}};
                                    }}},
              Row{.children = {Text{.text = "User :  " + email, .style = {.size = 14}},
                               Button{.label = "Sign Out",
                                      .labelStyle = small,
                                      .background = colors::kPurple,
                                      .enabled = !serverRuns}},
                  .mainAxisAlignment = MainAxisAlignment::center}}}};
}

}  // namespace tessivar::app
