/*
 * Sends Firestore REST requests and decodes their answers. The client owns one shared Internals;
 * each Call and DeleteBatches holds it only weakly, so once the client is destroyed their next
 * step returns without acting. A Call runs start, takes a token from the session or the one it was
 * given, then send and onResult: success finishes, the first Unauthenticated failure refreshes the
 * token and resends, and other failures reach onError, which finishes or sets a backoff timer that
 * runs start again. parsing wraps a completion so the body is decoded before the caller sees it,
 * and DeleteBatches chains one Call per commit.
 */
#include "platform/cloud/firestore_client.h"

#include <nlohmann/json.hpp>

#include "platform/cloud/field_value_json.h"
#include "platform/cloud/url.h"

namespace tessivar::cloud {

using nlohmann::json;

namespace {

// Applied to every request in startCall.
constexpr std::chrono::seconds kRequestTimeout{60};
// The size of each delete commit sent by DeleteBatches.
constexpr std::size_t kMaxWritesPerCommit = 500;

// Permanent, so onError never retries an answer that arrived but could not be read.
CloudError malformed(const std::string& what) {
  return {CloudError::Kind::Permanent, 0, "MALFORMED_RESPONSE", what};
}

// The kind follows the AuthError, so onError retries a transient token failure and finishes on a
// permanent one; neither takes the refresh path, which only onResult reaches.
CloudError fromAuth(const AuthError& error) {
  return {error.permanent ? CloudError::Kind::Permanent : CloudError::Kind::Transient, 401,
          "UNAUTHENTICATED", error.toString()};
}

}  // namespace

// What every call shares; calls hold it weakly, so none outlives the client.
struct FirestoreClient::Internals {
  // Held by reference: Internals does not own the transport, loop or session.
  HttpTransport& transport;
  runtime::EventLoop& loop;
  AuthSession& session;
  FirestoreEndpoint endpoint;
  BackoffPolicy backoff;
  std::function<double()> random01;
};

namespace {

using Internals = FirestoreClient::Internals;

// One REST request through its retries: get a token, send, classify, retry
// after a backoff or after one refresh, finish once. A call given a token of
// its own carries that one and never refreshes it.
class Call final : public PendingCall, public std::enable_shared_from_this<Call> {
 public:
  using Finish = std::function<void(Result<std::string, CloudError>)>;

  // client_ is declared before backoff_, so it is already set when policy() and random() read it
  // here; a client already gone gives a default policy and an empty random function.
  Call(std::weak_ptr<Internals> client, HttpRequest request, Retries retries,
       std::optional<std::string> givenToken, Finish finish)
      : client_(std::move(client)),
        request_(std::move(request)),
        retries_(retries),
        givenToken_(std::move(givenToken)),
        finish_(std::move(finish)),
        backoff_(policy(), random()) {}

  // The self captured in the callback keeps the Call alive until the token arrives, even if the
  // caller drops its pointer.
  void start() {
    auto client = live();
    if (!client)
      return;
    // A given token skips the session, on the first attempt and on every retry.
    if (givenToken_)
      return send(*givenToken_);
    client->session.idToken([self = shared_from_this()](Result<std::string, AuthError> token) {
      self->onToken(std::move(token));
    });
  }

  // finished_ makes every later callback stop at live(); a request already handed to the transport
  // is not stopped, only its answer dropped, and a pending backoff timer is cancelled only while
  // the client still exists.
  void cancel() override {
    if (auto client = client_.lock(); client && timer_ != 0)
      client->loop.cancelTimer(timer_);
    timer_ = 0;
    finished_ = true;
  }

 private:
  BackoffPolicy policy() const {
    auto client = client_.lock();
    return client ? client->backoff : BackoffPolicy{};
  }
  std::function<double()> random() const {
    auto client = client_.lock();
    return client ? client->random01 : std::function<double()>{};
  }

  // Null once the call has finished or been cancelled, or the client is gone; every step checks it
  // first, so no completion runs after either.
  std::shared_ptr<Internals> live() const { return finished_ ? nullptr : client_.lock(); }

  void onToken(Result<std::string, AuthError> token) {
    if (!live())
      return;
    if (!token.ok()) {
      onError(fromAuth(token.error()));
      return;
    }
    send(token.value());
  }

  void send(const std::string& token) {
    auto client = live();
    if (!client)
      return;
    // Kept so that a rejection can tell the session which token was refused.
    token_ = token;
    // A fresh copy of the stored request each time, so retries and resends never stack a second
    // Authorization header.
    HttpRequest request = request_;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    client->transport.send(std::move(request), [self = shared_from_this()](HttpResult result) {
      self->onResult(std::move(result));
    });
  }

  void onResult(HttpResult result) {
    auto client = live();
    if (!client)
      return;
    if (isSuccess(result)) {
      finish(std::move(result.response->body));
      return;
    }
    CloudError error = classifyFailure(result);
    // A given token is never refreshed: its failure goes straight to onError, where a rejection
    // stays Unauthenticated and, not being Transient, is never retried.
    if (givenToken_)
      return onError(std::move(error));
    // Only the first rejection of an attempt refreshes; the resend bypasses onError, so it costs
    // no attempt.
    if (error.kind == CloudError::Kind::Unauthenticated && !refreshed_) {
      refreshed_ = true;
      client->session.refreshAfterRejection(
          token_, [self = shared_from_this()](Result<std::string, AuthError> token) {
            if (!self->live())
              return;
            if (token.ok()) {
              self->send(token.value());
            } else {
              self->onError(fromAuth(token.error()));
            }
          });
      return;
    }
    // A second rejection right after a refresh is final; making it Permanent keeps onError from
    // retrying it.
    if (error.kind == CloudError::Kind::Unauthenticated)
      error.kind = CloudError::Kind::Permanent;
    onError(std::move(error));
  }

  // Each failure passed here counts as one attempt. With Retries::Limited and maxAttempts 3,
  // failures one and two are retried and the third finishes the call; maxAttempts 0 sets no cap,
  // and only Transient errors are ever retried.
  void onError(CloudError error) {
    auto client = live();
    if (!client)
      return;
    ++attempts_;
    const int maxAttempts = backoff_.policy().maxAttempts;
    bool retry =
        error.kind == CloudError::Kind::Transient && retries_ != Retries::None &&
        (retries_ == Retries::UntilPermanent || maxAttempts == 0 || attempts_ < maxAttempts);
    if (!retry) {
      finish(std::move(error));
      return;
    }
    // Cleared so the next attempt may refresh once more on its own rejection.
    refreshed_ = false;
    timer_ = client->loop.setTimer(backoff_.next(error.resourceExhausted()),
                                   [self = shared_from_this()] {
                                     // Zeroed before start() so a later cancel does not try to
                                     // cancel a timer that already fired; start() then fetches a
                                     // fresh token from the session.
                                     self->timer_ = 0;
                                     self->start();
                                   });
  }

  void finish(Result<std::string, CloudError> outcome) {
    // Set first and the completion moved out, so it runs at most once and a cancel or late
    // callback during it finds the call finished.
    finished_ = true;
    Finish finish = std::move(finish_);
    finish(std::move(outcome));
  }

  std::weak_ptr<Internals> client_;
  HttpRequest request_;
  Retries retries_;
  std::optional<std::string> givenToken_;
  Finish finish_;
  Backoff backoff_;
  std::string token_;  // the token the last attempt carried
  // Failures seen by onError; a refresh resend does not add to it.
  int attempts_ = 0;
  bool refreshed_ = false;
  bool finished_ = false;
  // 0 while no backoff timer is pending.
  runtime::TimerId timer_ = 0;
};

// Turns the body of a successful answer into T; a body that does not parse
// is a permanent error.
template <typename T, typename Parse>
Call::Finish parsing(FirestoreClient::Completion<T> done, Parse parse) {
  // Failures pass through unchanged. A body that is not JSON, or a DecodeError thrown by
  // decodeDocument inside parse, becomes a permanent malformed error; parse may also return such
  // an error itself.
  return [done = std::move(done), parse](Result<std::string, CloudError> body) {
    if (!body.ok()) {
      done(body.error());
      return;
    }
    std::optional<Result<T, CloudError>> outcome;
    try {
      outcome.emplace(parse(json::parse(body.value())));
    } catch (const json::exception& error) {
      outcome.emplace(malformed(std::string("not JSON: ") + error.what()));
    } catch (const DecodeError& error) {
      outcome.emplace(malformed(error.what()));
    }
    done(std::move(*outcome));
  };
}

// Sets the timeout and starts the call before returning it, so the token request may already be
// under way when the caller gets the handle.
std::shared_ptr<PendingCall> startCall(const std::shared_ptr<Internals>& client,
                                       HttpRequest request, Retries retries, Call::Finish finish,
                                       std::optional<std::string> givenToken = std::nullopt) {
  request.timeout = kRequestTimeout;
  auto call = std::make_shared<Call>(client, std::move(request), retries, std::move(givenToken),
                                     std::move(finish));
  call->start();
  return call;
}

// The body is serialized once here; each attempt sends a copy of the same request.
HttpRequest jsonPost(std::string url, const json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  return request;
}

// Commits of at most 500 deletes, the next one started when the last one
// succeeded. Cancelling cancels the commit under way.
class DeleteBatches final : public PendingCall, public std::enable_shared_from_this<DeleteBatches> {
 public:
  DeleteBatches(std::shared_ptr<Internals> client, std::string commitUrl,
                std::vector<std::string> names, FirestoreClient::Completion<Done> done)
      : client_(std::move(client)),
        commitUrl_(std::move(commitUrl)),
        names_(std::move(names)),
        done_(std::move(done)) {}

  // position_ advances as names are written, so each commit starts where the last ended: 1203
  // names go out as 500, 500 and 203, and the fourth next() reports Done. An empty list reports
  // Done at once; a failed commit ends it with that error.
  void next() {
    if (cancelled_)
      return;
    if (position_ >= names_.size()) {
      done_(Done{});
      return;
    }
    auto client = client_.lock();
    if (!client)
      return;
    json writes = json::array();
    std::size_t end = std::min(names_.size(), position_ + kMaxWritesPerCommit);
    for (; position_ < end; ++position_)
      writes.push_back({{"delete", names_[position_]}});
    current_ =
        startCall(client, jsonPost(commitUrl_, {{"writes", std::move(writes)}}), Retries::Limited,
                  [self = shared_from_this()](Result<std::string, CloudError> result) {
                    // A commit that completes after cancel reports nothing.
                    if (self->cancelled_)
                      return;
                    if (!result.ok()) {
                      self->done_(result.error());
                      return;
                    }
                    self->next();
                  });
  }

  // The flag comes first, so a commit completing during cancel does not start the next; the commit
  // under way is cancelled through its own PendingCall.
  void cancel() override {
    cancelled_ = true;
    if (current_)
      current_->cancel();
  }

 private:
  // Weak, so a batch still queued on the loop does not keep the client's internals alive.
  std::weak_ptr<Internals> client_;
  std::string commitUrl_;
  std::vector<std::string> names_;
  FirestoreClient::Completion<Done> done_;
  std::size_t position_ = 0;
  std::shared_ptr<PendingCall> current_;
  bool cancelled_ = false;
};

}  // namespace

// documentsRoot_ is built from the endpoint's projectId; the endpoint itself is copied into
// Internals, which every call shares.
FirestoreClient::FirestoreClient(HttpTransport& transport, runtime::EventLoop& loop,
                                 AuthSession& session, FirestoreEndpoint endpoint,
                                 BackoffPolicy backoff, std::function<double()> random01)
    : internals_(std::make_shared<Internals>(
          Internals{transport, loop, session, endpoint, backoff, std::move(random01)})),
      documentsRoot_("projects/" + endpoint.projectId + "/databases/(default)/documents") {}

// Releasing internals_ leaves every outstanding Call and DeleteBatches with an expired weak
// pointer, so their next step returns without running a completion.
FirestoreClient::~FirestoreClient() = default;

// No separator handling: "c/d" gives documentsRoot_ followed by "/c/d".
std::string FirestoreClient::fullName(const std::string& relativePath) const {
  return documentsRoot_ + "/" + relativePath;
}

std::string FirestoreClient::databaseName() const {
  return "projects/" + internals_->endpoint.projectId + "/databases/(default)";
}

// A base ending in "v1/" loses that suffix and then its trailing slash, so "X/v1/" gives
// "X/google.firestore.v1.Firestore/Listen/channel".
std::string FirestoreClient::listenChannelUrl() const {
  // ".../v1/" names the REST API; the channel lives beside it.
  std::string origin = internals_->endpoint.baseUrl;
  const std::string_view api = "v1/";
  if (origin.size() >= api.size() &&
      origin.compare(origin.size() - api.size(), api.size(), api) == 0)
    origin.resize(origin.size() - api.size());
  if (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  return origin + "/google.firestore.v1.Firestore/Listen/channel";
}

HttpTransport& FirestoreClient::transport() const {
  return internals_->transport;
}
runtime::EventLoop& FirestoreClient::loop() const {
  return internals_->loop;
}
AuthSession& FirestoreClient::session() const {
  return internals_->session;
}
const BackoffPolicy& FirestoreClient::backoffPolicy() const {
  return internals_->backoff;
}
const std::function<double()>& FirestoreClient::random01() const {
  return internals_->random01;
}

std::shared_ptr<PendingCall> FirestoreClient::runQuery(const std::string& parent,
                                                       const std::string& collectionId,
                                                       const QueryOptions& options,
                                                       Completion<std::vector<Document>> done) {
  // A structured query over the one collection; limit and select are added only when set, each
  // selected path as its own fieldPath entry.
  json query = {{"from", json::array({{{"collectionId", collectionId}}})}};
  if (options.limit)
    query["limit"] = *options.limit;
  if (!options.select.empty()) {
    json fields = json::array();
    for (const auto& path : options.select)
      fields.push_back({{"fieldPath", path}});
    query["select"] = {{"fields", std::move(fields)}};
  }
  // An empty parent queries the top-level collection at the documents root.
  std::string parentName = parent.empty() ? documentsRoot_ : fullName(parent);
  std::string url = internals_->endpoint.baseUrl + encodePath(parentName) + ":runQuery";
  // Elements without a document key are skipped; a document failing decodeDocument throws, and
  // parsing turns that into a malformed error for the whole answer.
  auto parse = [](const json& answer) -> Result<std::vector<Document>, CloudError> {
    if (!answer.is_array())
      return malformed("runQuery answer is not an array");
    std::vector<Document> documents;
    for (const auto& element : answer) {
      if (!element.is_object())
        return malformed("runQuery element is not an object");
      if (auto it = element.find("document"); it != element.end()) {
        documents.push_back(decodeDocument(*it));
      }
    }
    return documents;
  };
  // Retries::Limited, so a query gives up after the policy's attempts.
  return startCall(internals_, jsonPost(std::move(url), {{"structuredQuery", std::move(query)}}),
                   Retries::Limited, parsing<std::vector<Document>>(std::move(done), parse));
}

HttpRequest FirestoreClient::listRequest(const std::string& collectionPath,
                                         const ListOptions& options) const {
  HttpRequest request;
  request.url = internals_->endpoint.baseUrl + encodePath(fullName(collectionPath));
  // The first parameter takes ?, each later one &: pageSize 1 with mask paths a and b gives
  // ?pageSize=1&mask.fieldPaths=a&mask.fieldPaths=b, one mask.fieldPaths per path.
  char separator = '?';
  auto addQuery = [&](const std::string& name, const std::string& value) {
    request.url += separator + name + "=" + percentEncode(value);
    separator = '&';
  };
  // A pageSize of 0 and an empty token are left off the URL entirely.
  if (options.pageSize > 0)
    addQuery("pageSize", std::to_string(options.pageSize));
  if (!options.pageToken.empty())
    addQuery("pageToken", options.pageToken);
  for (const auto& path : options.fieldMask)
    addQuery("mask.fieldPaths", path);
  return request;
}

std::shared_ptr<PendingCall> FirestoreClient::listDocuments(const std::string& collectionPath,
                                                            const ListOptions& options,
                                                            Completion<DocumentPage> done,
                                                            Retries retries) {
  auto parse = [](const json& answer) -> Result<DocumentPage, CloudError> {
    if (!answer.is_object())
      return malformed("list answer is not an object");
    DocumentPage page;
    // Missing documents give an empty page; any document that fails to decode fails the whole
    // page.
    if (auto it = answer.find("documents"); it != answer.end()) {
      if (!it->is_array())
        return malformed("list documents is not an array");
      for (const auto& document : *it)
        page.documents.push_back(decodeDocument(document));
    }
    // Taking a token of another type for the last page would end the look
    // early and report the later pages' documents removed.
    if (auto it = answer.find("nextPageToken"); it != answer.end() && !it->is_null()) {
      if (!it->is_string())
        return malformed("list nextPageToken is not a string");
      page.nextPageToken = it->get<std::string>();
    }
    return page;
  };
  return startCall(internals_, listRequest(collectionPath, options), retries,
                   parsing<DocumentPage>(std::move(done), parse));
}

// A list of page size 1 sent with exactly idToken under Retries::None: one attempt, no refresh,
// and the answer body is discarded, since only success or the error matters.
std::shared_ptr<PendingCall> FirestoreClient::probeToken(const std::string& collectionPath,
                                                         const std::string& idToken,
                                                         Completion<Done> done) {
  ListOptions one;
  one.pageSize = 1;
  return startCall(
      internals_, listRequest(collectionPath, one), Retries::None,
      [done = std::move(done)](Result<std::string, CloudError> body) {
        if (body.ok()) {
          done(Done{});
        } else {
          done(body.error());
        }
      },
      idToken);
}

std::shared_ptr<PendingCall> FirestoreClient::deleteDocuments(
    std::vector<std::string> documentNames, Completion<Done> done) {
  // Every commit posts to :commit at the documents root, so the names given must be full resource
  // names.
  std::string url = internals_->endpoint.baseUrl + encodePath(documentsRoot_) + ":commit";
  auto batches = std::make_shared<DeleteBatches>(internals_, std::move(url),
                                                 std::move(documentNames), std::move(done));
  // Started from the loop, so that even an empty list completes later, like
  // every other call.
  internals_->loop.post([batches] { batches->next(); });
  return batches;
}

}  // namespace tessivar::cloud
