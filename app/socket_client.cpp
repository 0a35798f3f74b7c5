/*
 * Serves one accepted timing peer. On creation it applies any pending send policy to the shared
 * record list, writes the marked frames, then listens. Each chunk that parses as a resend request
 * is answered with the frame of the first matching record. An error or the end of the stream ends
 * the connection only once. The listen callbacks capture the shared client, which keeps it alive
 * while events arrive.
 */
#include "app/socket_client.h"

#include "app/app_globals.h"
#include "app/main_screen.h"
#include "app/resend_request.h"

namespace tessivar::app {

bool matchesResendRequest(const SessionRecord& record, const ResendRequest& request) {
  return record.timeRecord.inSqn == request.inSqn && record.timeRecord.chN == request.chN;
}

SocketClient::SocketClient(std::shared_ptr<runtime::TcpConnection> connection,
                           std::shared_ptr<MainScreenState> state)
    : socket(std::move(connection)), screenState(std::move(state)) {}

std::shared_ptr<SocketClient> SocketClient::create(std::shared_ptr<runtime::TcpConnection> socket,
                                                   std::shared_ptr<MainScreenState> screenState) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<SocketClient> client(new SocketClient(std::move(socket), std::move(screenState)));
  // The policy runs first, so its marks decide what sendSelectedRecord writes. Listening starts
  // only after those frames are queued.
  client->applySendPolicy();
  client->sendSelectedRecord();
  client->socket->listen(
      [client](std::span<const std::uint8_t> chunk) { client->messageHandler(chunk); },
      [client](const runtime::Error& error) { client->errorHandler(error); },
      [client] { client->finishedHandler(); });
  return client;
}

void SocketClient::applySendPolicy() {
  MainScreenState& state = *screenState;
  // A full-session flag wins over the new-times flag. Either is reset here, so only the next peer
  // to connect sees it. Records without a frame keep their marks.
  if (state.sendFullSessionOnConnect) {
    state.sendFullSessionOnConnect = false;
    for (SessionRecord& record : state.sessionRecords) {
      if (record.corvaneFrame) {
        record.toSend = true;
      }
    }
  } else if (state.sendOnlyNewTimesOnConnect) {
    state.sendOnlyNewTimesOnConnect = false;
    for (SessionRecord& record : state.sessionRecords) {
      if (record.corvaneFrame) {
        record.toSend = false;
      }
    }
  }
}

void SocketClient::sendSelectedRecord() {
  for (SessionRecord& record : screenState->sessionRecords) {
    if (record.toSend && record.corvaneFrame) {
      socket->write(*record.corvaneFrame);
      // Clearing the mark stops a later call from writing the same record again.
      record.toSend = false;
    }
  }
}

void SocketClient::messageHandler(std::span<const std::uint8_t> chunk) {
  const auto request = parseResendRequest(chunk);
  if (!request) {
    return;
  }
  // Only the first match answers. A match without a frame answers nothing, and no match is
  // silently ignored.
  for (const SessionRecord& record : screenState->sessionRecords) {
    if (matchesResendRequest(record, *request)) {
      if (record.corvaneFrame) {
        socket->write(*record.corvaneFrame);
      }
      return;
    }
  }
}

void SocketClient::errorHandler(const runtime::Error&) {
  endConnection();
}

void SocketClient::finishedHandler() {
  endConnection();
}

// Runs once per peer, whichever of an error, the end or Stop comes first. Only
// the current peer's end touches the link: a peer replaced earlier, or one
// Stop already ended, leaves the newer peer connected and its status shown.
void SocketClient::endConnection() {
  if (ended_) {
    return;
  }
  ended_ = true;
  auto self = shared_from_this();  // the global may hold the last reference
  // Compared against the global connectedClient. A replaced peer therefore leaves the newer peer's
  // link and status alone.
  const bool current = connectedClient == self;
  if (current) {
    connectedClient.reset();
  }
  socket->close();
  if (current) {
    screenState->socketClosed();
  }
}

}  // namespace tessivar::app
