// The main screen, where the operator runs one timing session. Its state owns
// the session list for as long as the screen is shown: the session feed fills
// it, the timing link sends from it, and the CSV export saves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/custom_class.h"
#include "platform/plugins/cloud_firestore/firebase_firestore.h"
#include "platform/runtime/file_writer.h"
#include "platform/runtime/tcp.h"
#include "platform/ui/view.h"
#include "platform/ui/widget.h"

namespace tessivar::app {

class SocketClient;

// Where the timing link listens. Fixed in the product; tests pick a free
// port.
struct LinkEndpoint {
  std::string address = "127.0.0.1";
  std::uint16_t port = 7000;
};

inline constexpr const char* kServerOffStatus = "Server : OFF";
inline constexpr const char* kListeningStatus = "Listen on 127.0.0.1 : 7000";

class MainScreen : public ui::StatefulWidget {
 public:
  explicit MainScreen(LinkEndpoint linkEndpoint = {}) : endpoint(std::move(linkEndpoint)) {}
  std::shared_ptr<ui::StateBase> createState() const override;

  LinkEndpoint endpoint;
};

class MainScreenState : public ui::State<MainScreen> {
 public:
  std::optional<plugins::ListenerSubscription> sessionSubscription;
  std::vector<SessionRecord> sessionRecords;
  std::int64_t sentToSocketCount = 0;
  std::string serverStatus = kServerOffStatus;
  bool sendFullSessionOnConnect = false;
  bool sendOnlyNewTimesOnConnect = false;

  // The session feed.
  void startListenToFirestoreSession();
  void onSessionSnapshot(const plugins::ChangeSnapshot& snapshot);
  // The feed's first snapshot has come, so the list shows the session (an
  // empty session looks the same before it).
  bool showsSession() const { return sessionSubscription.has_value() && !firstSnapshot_; }
  // An error of the subscription; nothing resubscribes.
  void onSessionSubscriptionError(const plugins::PluginError& error);

  // The timing link's server.
  void onStartPressed();
  void onStopPressed();
  ui::Widget buildSendPolicyDialog(const ui::DialogHandle& dialog);
  void onFullSessionChosen(const ui::DialogHandle& dialog);
  void onSinceLastConnectionChosen(const ui::DialogHandle& dialog);
  void onOnlyNewTimesChosen(const ui::DialogHandle& dialog);
  void socketStartListen();
  // Ends the connected peer, closes the listening socket and then resets the
  // server's state; nothing when no server runs.
  void socketStopListen();
  void socketClosed();
  void onPeerAccepted(std::shared_ptr<runtime::TcpConnection> connection);
  void setListeningStatus();
  void setPeerConnectedStatus(const SocketClient& client);
  void resetServerState();

  // The manual send: marks the records at `indexes` (positions in
  // sessionRecords) and sends every marked record to the connected peer.
  void onSendSelectedTimes(const std::vector<std::int64_t>& indexes);

  // The CSV export: the session list as it is at the press, saved where the
  // operator chooses. Not waited for; failures are not reported.
  void onSaveToFilePressed();
  void saveToFile();

  // Leaving the screen; both are enabled only while no server runs.
  void onChangeSessionPressed();
  void onMainScreenSignOut();

  // The window's size while the screen is shown, and after it.
  static void growWindowForMainScreen();
  static void shrinkWindowAfterMainScreen();

  void initState() override;
  void dispose() override;
  ui::Widget build(ui::BuildContext& context) override;

 private:
  void rebuild();
  void applyLiveWrite(SessionRecord& record);
  std::optional<std::size_t> findRecordIndex(const std::string& id) const;
  void choosePolicy(bool* flag, const ui::DialogHandle& dialog);
  std::shared_ptr<MainScreenState> self();

  bool firstSnapshot_ = false;
  std::shared_ptr<runtime::FileWriter> fileWriter_;  // made at the first save
};

}  // namespace tessivar::app
