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

struct ListenOptions {
  std::chrono::milliseconds interval;  // between the end of one look and the next
  std::vector<std::string> fieldMask;  // the fields each look asks for
  int pageSize = 300;
};

class CollectionListener {
 public:
  using SnapshotHandler = std::function<void(const Snapshot&)>;
  using ErrorHandler = std::function<void(const CloudError&)>;

  // Starts looking at once. The first snapshot always comes and reports every
  // document as added (none for an empty collection); later ones carry only
  // changes, and none comes while nothing changes. Transient failures are
  // retried; a permanent one is reported once and ends the listening.
  CollectionListener(FirestoreClient& client, runtime::EventLoop& loop, std::string collectionPath,
                     ListenOptions options, SnapshotHandler onSnapshot, ErrorHandler onError);
  ~CollectionListener();
  CollectionListener(const CollectionListener&) = delete;
  CollectionListener& operator=(const CollectionListener&) = delete;

  // No handler runs after this returns.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessivar::cloud
