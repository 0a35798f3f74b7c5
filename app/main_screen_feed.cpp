// The session feed: keeps the session list in step with the session's record
// documents and relays new and changed frames to the connected peer.
#include <algorithm>
#include <iostream>
#include <string_view>

#include "app/app_globals.h"
#include "app/main_screen.h"
#include "app/session_records.h"
#include "app/socket_client.h"

namespace tessivar::app {
namespace {

constexpr std::string_view kSkipped = "skipped";
constexpr std::string_view kLastReadableKept = "its last readable version stays in the list";

// One document that cannot be read is left out on its own: the valid records
// around it in the snapshot still count. The line names it, and what became
// of it, for whoever looks at the console; the operator is not told.
std::optional<TimeRecord> readChange(const plugins::DocumentChange& change,
                                     std::string_view instead) {
  try {
    return TimeRecord::fromMap(change.document.id, change.document.data);
  } catch (const TypeError& error) {
    std::cerr << "Unreadable document " << change.document.path << " (" << error.what()
              << "): " << instead << "\n";
    return std::nullopt;
  }
}

}  // namespace

void MainScreenState::startListenToFirestoreSession() {
  if (sessionSubscription) {
    return;
  }
  // Without a number, a cloud app or a signed-in user there is nothing to
  // follow.
  auto records = sessionRecordsOf(sessionNumber);
  if (!records) {
    return;
  }
  firstSnapshot_ = true;
  // The subscription is cancelled in dispose(), before this state goes.
  sessionSubscription =
      records->snapshots([this](const plugins::ChangeSnapshot& s) { onSessionSnapshot(s); },
                         [this](const plugins::PluginError& e) { onSessionSubscriptionError(e); });
}

// A stream's error; an unauthenticated one ends it for good: the sign-in
// itself has ended (the user was disabled or deleted, or the refresh token
// revoked), so the authentication has no user any more, and neither has the
// screen, whose "User :" line then names nobody. The plugin gives the
// authentication's own error as the message ("[authentication/user-disabled]
// ..."), which the operator reads as the sign-in screen shows its errors. The
// link stays as it is: what is listed can still be sent. Other failures are
// not shown to the operator.
void MainScreenState::onSessionSubscriptionError(const plugins::PluginError& error) {
  std::cerr << "Session feed: " << error.text() << "\n";
  if (error.code == plugins::firestore_channel::kUnauthenticated) {
    signedInUser.reset();
    rebuild();
    view().showMessage(error.message);
  }
}

std::optional<std::size_t> MainScreenState::findRecordIndex(const std::string& id) const {
  for (std::size_t i = 0; i < sessionRecords.size(); ++i) {
    if (sessionRecords[i].timeRecord.id == id) {
      return i;
    }
  }
  return std::nullopt;
}

void MainScreenState::applyLiveWrite(SessionRecord& record) {
  if (connectedClient && record.corvaneFrame) {
    ++sentToSocketCount;
    connectedClient->socket->write(*record.corvaneFrame);
    record.toSend = false;
  }
}

void MainScreenState::onSessionSnapshot(const plugins::ChangeSnapshot& snapshot) {
  using plugins::DocumentChangeType;
  if (firstSnapshot_) {
    firstSnapshot_ = false;
    std::vector<TimeRecord> added;
    for (const auto& change : snapshot.docChanges) {
      if (change.type != DocumentChangeType::added) {
        continue;
      }
      if (auto record = readChange(change, kSkipped)) {
        added.push_back(std::move(*record));
      }
    }
    std::sort(added.begin(), added.end(),
              [](const TimeRecord& a, const TimeRecord& b) { return compareByTime(a, b) < 0; });
    for (TimeRecord& record : added) {
      sessionRecords.emplace_back(std::move(record));
      rebuild();
    }
    return;
  }
  for (const auto& change : snapshot.docChanges) {
    // Only a modification replaces: an addition is appended even when its
    // identifier is listed already.
    const auto index = change.type == DocumentChangeType::added
                           ? std::nullopt
                           : findRecordIndex(change.document.id);
    // A removal needs only the identifier: the last fields seen of the
    // document may be ones that cannot be read.
    if (change.type == DocumentChangeType::removed) {
      if (index) {
        sessionRecords.erase(sessionRecords.begin() + static_cast<std::ptrdiff_t>(*index));
        rebuild();
      }
      continue;
    }
    auto record = readChange(change, index ? kLastReadableKept : kSkipped);
    if (!record) {
      continue;
    }
    SessionRecord entry(std::move(*record));
    applyLiveWrite(entry);
    if (index) {
      sessionRecords[*index] = std::move(entry);
    } else {
      sessionRecords.push_back(std::move(entry));
    }
    rebuild();
  }
}

}  // namespace tessivar::app
