// Live document changes of one collection without a streaming transport:
// the collection is listed at an interval, and each complete look is compared
// with the one before it by document name and update time.
//
// Cost: every look is billed one read per document (at least one when the
// collection is empty), so the interval is a trade of latency against reads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloud/firestore_client.h"

namespace tessivar::cloud {

struct DocumentChange {
  enum class Kind { Added, Modified, Removed };
  Kind kind;
  Document document;  // for Removed: as last seen
};

// "added", "modified", "removed"
const char* kindName(DocumentChange::Kind kind);

struct Snapshot {
  std::vector<DocumentChange> changes;
};

enum class ListenTransport {
  Auto,     // the Listen stream; polling when the server offers no channel
  Stream,   // the Listen stream only
  Polling,  // looks at an interval only
};

struct ListenOptions {
  std::chrono::milliseconds interval;  // between the end of one look and the next
  std::vector<std::string> fieldMask;  // the fields each look asks for
  int pageSize = 300;
  ListenTransport transport = ListenTransport::Auto;
  // The stream's first answer must begin within this; otherwise something
  // on the way (a buffering proxy) holds it back, and it is long-polled.
  std::chrono::milliseconds firstByteDeadline{3000};
  // With ListenTransport::Auto, the stream's first snapshot must come within
  // this of its first handshake, retries included; otherwise the server
  // takes the stream but never makes it consistent, and it is polled.
  std::chrono::milliseconds firstSnapshotDeadline{15000};
};

// A running listener, whichever way it listens.
class Listening {
 public:
  using SnapshotHandler = std::function<void(const Snapshot&)>;
  using ErrorHandler = std::function<void(const CloudError&)>;

  virtual ~Listening() = default;
  // No handler runs after this returns.
  virtual void cancel() = 0;
};

class CollectionListener final : public Listening {
 public:
  // Starts looking at once. The first snapshot always comes and reports every
  // document as added (none for an empty collection); later ones carry only
  // changes, and none comes while nothing changes. Transient failures are
  // retried; a permanent one is reported once and ends the listening.
  CollectionListener(FirestoreClient& client, runtime::EventLoop& loop, std::string collectionPath,
                     ListenOptions options, SnapshotHandler onSnapshot, ErrorHandler onError);
  ~CollectionListener() override;
  CollectionListener(const CollectionListener&) = delete;
  CollectionListener& operator=(const CollectionListener&) = delete;

  void cancel() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessivar::cloud
