// The timing link's server: the send-policy question, the listening socket on
// 127.0.0.1:7000, accepted peers, Stop, and the status in the app bar.
#include "app/app_globals.h"
#include "app/main_screen.h"
#include "app/socket_client.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {

void MainScreenState::onStartPressed() {
  // A tap outside closes the question without a choice.
  view().showDialog([this](ui::DialogHandle dialog) { return buildSendPolicyDialog(dialog); },
                    ui::DialogOptions{.barrierDismissible = true});
}

ui::Widget MainScreenState::buildSendPolicyDialog(const ui::DialogHandle& dialog) {
  using namespace ui;
  auto choice = [](std::string label, std::function<void()> onPressed) -> Widget {
    return Button{
        .style = ButtonStyle::text, .label = std::move(label), .onPressed = std::move(onPressed)};
  };
  return AlertDialog{
      .title = Text{.text = "Times to send :"},
      .actions = {choice("The full session", [this, dialog] { onFullSessionChosen(dialog); }),
                  choice("Times since last connection",
                         [this, dialog] { onSinceLastConnectionChosen(dialog); }),
                  choice("Only new times", [this, dialog] { onOnlyNewTimesChosen(dialog); })},
      .actionsAlignment = MainAxisAlignment::center};
}

void MainScreenState::choosePolicy(bool* flag, const ui::DialogHandle& dialog) {
  if (flag) {
    *flag = true;  // not shown, so no rebuild
  }
  socketStartListen();
  dialog.close("");
}

void MainScreenState::onFullSessionChosen(const ui::DialogHandle& dialog) {
  choosePolicy(&sendFullSessionOnConnect, dialog);
}

void MainScreenState::onSinceLastConnectionChosen(const ui::DialogHandle& dialog) {
  choosePolicy(nullptr, dialog);
}

void MainScreenState::onOnlyNewTimesChosen(const ui::DialogHandle& dialog) {
  choosePolicy(&sendOnlyNewTimesOnConnect, dialog);
}

void MainScreenState::onStopPressed() {
  socketStopListen();
}

void MainScreenState::socketStartListen() {
  if (serverSocket) {
    return;
  }
  std::weak_ptr<MainScreenState> weak = self();
  runtime::listenTcp(
      view().loop(), widget().endpoint.address, widget().endpoint.port,
      [weak](runtime::ListenResult result) {
        auto* server = std::get_if<std::shared_ptr<runtime::TcpServer>>(&result);
        if (!server) {
          return;  // not reported; the kept flag waits for the next start
        }
        auto state = weak.lock();
        if (!state || !state->mounted()) {
          // The screen was left while the bind was pending: no
          // server runs for a screen that is gone.
          (*server)->close([] {});
          return;
        }
        serverSocket = *server;
        state->setListeningStatus();
        serverSocket->acceptConnections([weak](std::shared_ptr<runtime::TcpConnection> connection) {
          if (auto owner = weak.lock()) {
            owner->onPeerAccepted(std::move(connection));
          } else {
            connection->close();
          }
        });
      });
}

void MainScreenState::onPeerAccepted(std::shared_ptr<runtime::TcpConnection> connection) {
  // A peer that is already gone cannot be shown or served: it is closed and
  // keeps the send-policy flag for the next one.
  if (!connection->remoteAddress() || !connection->remotePort()) {
    connection->close();
    return;
  }
  connectedClient = SocketClient::create(std::move(connection), self());
  setPeerConnectedStatus(*connectedClient);
}

void MainScreenState::socketStopListen() {
  if (!serverSocket) {
    return;
  }
  if (auto peer = connectedClient) {
    peer->finishedHandler();
  }
  // Also after the screen was left: the globals are reset all the same.
  serverSocket->close([state = self()] { state->resetServerState(); });
}

void MainScreenState::socketClosed() {
  // After Stop no server listens: a peer's late end keeps "Server : OFF".
  if (serverSocket) {
    setListeningStatus();
  }
}

void MainScreenState::setListeningStatus() {
  serverStatus = kListeningStatus;
  rebuild();
}

void MainScreenState::setPeerConnectedStatus(const SocketClient& client) {
  serverStatus = *client.connection().remoteAddress() + " : " +
                 std::to_string(*client.connection().remotePort()) + " is connected";
  rebuild();
}

void MainScreenState::resetServerState() {
  serverSocket.reset();
  serverStatus = kServerOffStatus;
  sendFullSessionOnConnect = false;
  sendOnlyNewTimesOnConnect = false;
  rebuild();
}

void MainScreenState::onSendSelectedTimes(const std::vector<std::int64_t>& indexes) {
  for (const std::int64_t index : indexes) {
    // An index past the end names no record (the list shrank since the
    // selection): skipped, the others are still marked.
    if (index < 0 || static_cast<std::size_t>(index) >= sessionRecords.size()) {
      continue;
    }
    SessionRecord& record = sessionRecords[static_cast<std::size_t>(index)];
    if (record.corvaneFrame) {
      record.toSend = true;
    }
  }
  if (connectedClient) {
    ++sentToSocketCount;  // shows at the next rebuild
    connectedClient->sendSelectedRecord();
  }
}

}  // namespace tessivar::app
