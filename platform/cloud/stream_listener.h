// Live document changes of one collection over Firestore's Listen stream,
// carried by a WebChannel: a handshake POST opens a session with the query
// target, and a backchannel GET streams the server's answers (long-polled
// when the first answer does not come through in time, as behind a
// buffering proxy). The server sends only changes, so a quiet collection
// costs no reads.
//
// Staying live: a GET that ends is reopened; a network failure, an "Unknown
// SID" or a renewed ID token opens a new session that resumes from the
// token of the last delivered snapshot, so nothing is lost or delivered
// twice.
//
// With ListenTransport::Auto the subscription is polled instead (one line on
// stderr says why) when the stream does not come to its first snapshot: a
// server without the channel, a handshake refused (401, 403) with an ID
// token that the REST calls accept, no snapshot within
// ListenOptions::firstSnapshotDeadline of the first handshake, or three
// sessions in a row that ended before one. A stream that delivered a
// snapshot stays a stream through any later failure.
//
// Snapshots are those of CollectionListener: the first always comes, with
// every document added; later ones carry only changes.
#pragma once

#include <memory>
#include <string>

#include "platform/cloud/collection_listener.h"

namespace tessivar::cloud {

class StreamListener final : public Listening {
 public:
  // The client (and what it uses) must outlive the listener.
  StreamListener(FirestoreClient& client, runtime::EventLoop& loop, std::string collectionPath,
                 ListenOptions options, SnapshotHandler onSnapshot, ErrorHandler onError);
  ~StreamListener() override;
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  void cancel() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The listener the options ask for.
std::unique_ptr<Listening> listenToCollection(FirestoreClient& client, runtime::EventLoop& loop,
                                              std::string collectionPath, ListenOptions options,
                                              Listening::SnapshotHandler onSnapshot,
                                              Listening::ErrorHandler onError);

}  // namespace tessivar::cloud
