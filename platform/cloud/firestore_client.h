// Firestore v1 REST: structured queries, listing a collection page by page,
// and batches of deletes. Every request carries the session's current ID
// token; transient failures are retried with backoff, a 401 refreshes the
// token once, anything else is handed back with the server's message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/auth_session.h"
#include "platform/cloud/backoff.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/document.h"
#include "platform/cloud/http_transport.h"
#include "platform/cloud/result.h"

namespace tessivar::cloud {

struct FirestoreEndpoint {
  std::string baseUrl;  // ".../v1/"
  std::string projectId;
};

struct QueryOptions {
  std::optional<int> limit;
  std::vector<std::string> select;  // field paths; empty for whole documents
};

struct ListOptions {
  int pageSize = 0;  // 0: the server's choice
  std::string pageToken;
  std::vector<std::string> fieldMask;  // empty for whole documents
};

struct DocumentPage {
  std::vector<Document> documents;
  std::string nextPageToken;  // empty on the last page
};

// A request under way; cancel() stops it and its retries, and its completion
// never runs afterwards.
class PendingCall {
 public:
  virtual ~PendingCall() = default;
  virtual void cancel() = 0;
};

enum class Retries {
  Limited,         // up to BackoffPolicy::maxAttempts, then the last error
  UntilPermanent,  // for listeners: only a permanent error or cancel ends it
  None,            // one attempt, its failure as it came
};

class FirestoreClient {
 public:
  template <typename T>
  using Completion = std::function<void(Result<T, CloudError>)>;

  // Transport, loop and session must outlive the client. `random01` feeds
  // the backoff's jitter (tests pass a fixed one).
  FirestoreClient(HttpTransport& transport, runtime::EventLoop& loop, AuthSession& session,
                  FirestoreEndpoint endpoint, BackoffPolicy backoff = {},
                  std::function<double()> random01 = {});
  ~FirestoreClient();
  FirestoreClient(const FirestoreClient&) = delete;
  FirestoreClient& operator=(const FirestoreClient&) = delete;

  // "projects/P/databases/(default)/documents"
  const std::string& documentsRoot() const { return documentsRoot_; }
  // The full name of a path below the root ("timing_sessions/u/session_data_1/d").
  std::string fullName(const std::string& relativePath) const;
  // "projects/P/databases/(default)"
  std::string databaseName() const;
  // The Listen stream's channel at the REST base's origin.
  std::string listenChannelUrl() const;

  // What a stream of its own (a listener) shares with the REST calls.
  HttpTransport& transport() const;
  runtime::EventLoop& loop() const;
  AuthSession& session() const;
  const BackoffPolicy& backoffPolicy() const;
  const std::function<double()>& random01() const;

  // Documents of the collection `collectionId` under the document `parent`
  // (a path below the root; empty for a top-level collection).
  std::shared_ptr<PendingCall> runQuery(const std::string& parent, const std::string& collectionId,
                                        const QueryOptions& options,
                                        Completion<std::vector<Document>> done);

  std::shared_ptr<PendingCall> listDocuments(const std::string& collectionPath,
                                             const ListOptions& options,
                                             Completion<DocumentPage> done,
                                             Retries retries = Retries::Limited);

  // Whether the REST calls take `idToken` as it is: one attempt at listing
  // one document of the collection with exactly that token, which is not
  // refreshed (a refusal comes back as Unauthenticated).
  std::shared_ptr<PendingCall> probeToken(const std::string& collectionPath,
                                          const std::string& idToken, Completion<Done> done);

  // Deletes the documents (full names) in commits of at most 500 writes, one
  // after the other; the first failure ends it, earlier commits stay.
  std::shared_ptr<PendingCall> deleteDocuments(std::vector<std::string> documentNames,
                                               Completion<Done> done);

  struct Internals;

 private:
  HttpRequest listRequest(const std::string& collectionPath, const ListOptions& options) const;

  std::shared_ptr<Internals> internals_;
  std::string documentsRoot_;
};

}  // namespace tessivar::cloud
