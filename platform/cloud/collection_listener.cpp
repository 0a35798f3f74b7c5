/*
 * Polls one collection page by page and turns each finished look into a snapshot of changes. The
 * listener's state sits behind a shared_ptr, so page callbacks and the interval timer hold only
 * weak references and do nothing once it is gone or cancelled. A look runs from startLook, through
 * requestPage and onPage once per page, to apply. apply compares the collected documents with
 * `known`, keeps the new set, arms the timer for the next startLook and then delivers.
 */
#include "platform/cloud/collection_listener.h"

namespace tessivar::cloud {

const char* kindName(DocumentChange::Kind kind) {
  switch (kind) {
    case DocumentChange::Kind::Added:
      return "added";
    case DocumentChange::Kind::Modified:
      return "modified";
    case DocumentChange::Kind::Removed:
      return "removed";
  }
  // Reached only for a value outside the three kinds, such as one cast from an integer.
  return "";
}

struct CollectionListener::State : std::enable_shared_from_this<CollectionListener::State> {
  FirestoreClient& client;
  runtime::EventLoop& loop;
  std::string collectionPath;
  ListenOptions options;
  SnapshotHandler onSnapshot;
  ErrorHandler onError;

  bool cancelled = false;
  bool first = true;
  std::map<std::string, Document> known;  // by name: the last complete look
  std::vector<Document> look;             // pages of the look under way
  std::shared_ptr<PendingCall> call;
  runtime::TimerId timer = 0;

  State(FirestoreClient& c, runtime::EventLoop& l, std::string path, ListenOptions o,
        SnapshotHandler s, ErrorHandler e)
      : client(c),
        loop(l),
        collectionPath(std::move(path)),
        options(std::move(o)),
        onSnapshot(std::move(s)),
        onError(std::move(e)) {}

  void startLook() {
    // The timer that led here has already fired, so its id is cleared; otherwise cancel would
    // cancel a stale id.
    timer = 0;
    look.clear();
    requestPage({});
  }

  void requestPage(const std::string& pageToken) {
    ListOptions list{options.pageSize, pageToken, options.fieldMask};
    // The callback checks both the weak reference and `cancelled`, so a page that arrives after
    // destruction or cancel is dropped.
    call = client.listDocuments(
        collectionPath, list,
        [weak = weak_from_this()](Result<DocumentPage, CloudError> page) {
          auto self = weak.lock();
          if (self && !self->cancelled)
            self->onPage(std::move(page));
        },
        Retries::UntilPermanent);
  }

  void onPage(Result<DocumentPage, CloudError> page) {
    call.reset();
    if (!page.ok()) {
      // A failure ends the listening: `cancelled` stops later callbacks and no timer is armed, so
      // onError runs once.
      cancelled = true;
      onError(page.error());
      return;
    }
    for (auto& document : page.value().documents)
      look.push_back(std::move(document));
    // A non-empty token fetches the next page into the same look; only the last page, with an
    // empty token, leads to the comparison.
    if (!page.value().nextPageToken.empty()) {
      requestPage(page.value().nextPageToken);
      return;
    }
    apply();
  }

  // Only a complete look is compared, so a failure half-way through a look
  // neither loses nor repeats a change.
  void apply() {
    Snapshot snapshot;
    std::map<std::string, Document> next;
    for (auto& document : look) {
      // Each matched document is erased from `known`, so what remains after the loop is exactly
      // the documents that vanished. For example, known {a, b} and look {a, c} give c Added, b
      // Removed, and a Modified only if its updateTime differs.
      auto old = known.find(document.name);
      if (old == known.end()) {
        snapshot.changes.push_back({DocumentChange::Kind::Added, document});
      } else {
        if (old->second.updateTime != document.updateTime) {
          snapshot.changes.push_back({DocumentChange::Kind::Modified, document});
        }
        known.erase(old);
      }
      std::string name = document.name;
      next.insert_or_assign(std::move(name), std::move(document));
    }
    for (auto& [name, document] : known) {
      snapshot.changes.push_back({DocumentChange::Kind::Removed, std::move(document)});
    }
    known = std::move(next);
    look.clear();
    // The first look is always delivered, even with no changes, so the caller learns that an empty
    // collection is empty; later looks without changes stay silent.
    bool deliver = first || !snapshot.changes.empty();
    first = false;
    // The timer is armed before the handler runs, so a cancel from inside onSnapshot finds it and
    // cancels it.
    timer = loop.setTimer(options.interval, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (self && !self->cancelled)
        self->startLook();
    });
    // Last: the handler may cancel.
    if (deliver)
      onSnapshot(snapshot);
  }

  void cancel() {
    // A second cancel, including the destructor's after an explicit cancel, does nothing.
    if (cancelled)
      return;
    cancelled = true;
    if (call)
      call->cancel();
    call.reset();
    if (timer != 0)
      loop.cancelTimer(timer);
    timer = 0;
  }
};

CollectionListener::CollectionListener(FirestoreClient& client, runtime::EventLoop& loop,
                                       std::string collectionPath, ListenOptions options,
                                       SnapshotHandler onSnapshot, ErrorHandler onError)
    : state_(std::make_shared<State>(client, loop, std::move(collectionPath), std::move(options),
                                     std::move(onSnapshot), std::move(onError))) {
  // The first look starts only after make_shared has finished, because weak_from_this is empty
  // until a shared_ptr owns the State.
  state_->startLook();
}

CollectionListener::~CollectionListener() {
  cancel();
}

void CollectionListener::cancel() {
  state_->cancel();
}

}  // namespace tessivar::cloud
