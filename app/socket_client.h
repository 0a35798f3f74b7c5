// One accepted peer of the timing link: brought up to date by the send
// policy when it connects, answered on its "#RT " requests, and cleared from
// the link when its connection ends while it is the connected peer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "app/resend_request.h"
#include "platform/runtime/tcp.h"

namespace tessivar::app {

class MainScreenState;
class SessionRecord;

// The record that a resend request names: same sequence number and channel.
bool matchesResendRequest(const SessionRecord& record, const ResendRequest& request);

class SocketClient : public std::enable_shared_from_this<SocketClient> {
 public:
  // Consumes a pending send-policy flag, writes the connect-time frames and
  // starts listening to the peer.
  static std::shared_ptr<SocketClient> create(std::shared_ptr<runtime::TcpConnection> socket,
                                              std::shared_ptr<MainScreenState> screenState);

  void messageHandler(std::span<const std::uint8_t> chunk);
  void errorHandler(const runtime::Error& error);
  void finishedHandler();

  // Writes every marked record to this peer, in list order, and clears the
  // marks.
  void sendSelectedRecord();

  const runtime::TcpConnection& connection() const { return *socket; }

  std::shared_ptr<runtime::TcpConnection> socket;
  // The state whose list, flags and status this peer uses; kept alive while
  // the connection lasts, so late events never reach a freed state.
  std::shared_ptr<MainScreenState> screenState;

 private:
  SocketClient(std::shared_ptr<runtime::TcpConnection> connection,
               std::shared_ptr<MainScreenState> state);
  void applySendPolicy();
  void endConnection();

  bool ended_ = false;
};

}  // namespace tessivar::app
