#include "platform/cloud/stream_listener.h"

#include <iostream>
#include <random>

#include "platform/cloud/backoff.h"
#include "platform/cloud/field_value_json.h"
#include "platform/cloud/listen_channel.h"
#include "platform/cloud/listen_target.h"

namespace tessivar::cloud {

using nlohmann::json;

namespace {

// One target per session, so its id never changes.
constexpr int kTargetId = 2;
// Sessions in a row that may end before the stream's first snapshot.
constexpr int kSessionsBeforeFirstSnapshot = 3;

CloudError malformed(const std::string& what) {
  return {CloudError::Kind::Permanent, 0, "MALFORMED_RESPONSE", what};
}

CloudError fromAuth(const AuthError& error) {
  return {error.permanent ? CloudError::Kind::Permanent : CloudError::Kind::Transient, 401,
          "UNAUTHENTICATED", error.toString()};
}

// An error the server reported inside the stream; Firestore's SDKs retry
// these statuses and give up on the others.
CloudError inBandError(const json& detail) {
  CloudError error{CloudError::Kind::Permanent, 0, "UNKNOWN", "listen stream error"};
  if (auto it = detail.find("status"); it != detail.end() && it->is_string())
    error.status = it->get<std::string>();
  if (auto it = detail.find("message"); it != detail.end() && it->is_string())
    error.message = it->get<std::string>();
  if (auto it = detail.find("code"); it != detail.end() && it->is_number_integer())
    error.httpStatus = it->get<int>();
  static const char* const kRetried[] = {
      "CANCELLED",   "UNKNOWN", "DEADLINE_EXCEEDED", "RESOURCE_EXHAUSTED", "INTERNAL",
      "UNAVAILABLE", "ABORTED"};
  for (const char* status : kRetried) {
    if (error.status == status)
      error.kind = CloudError::Kind::Transient;
  }
  if (error.status == "UNAUTHENTICATED")
    error.kind = CloudError::Kind::Unauthenticated;
  return error;
}

// The error object of an array's data, plain or wrapped in one more array.
const json* errorOf(const json& data) {
  const json* first = data.is_array() && !data.empty() ? &data[0] : nullptr;
  if (first != nullptr && first->is_array() && !first->empty())
    first = &(*first)[0];
  if (first == nullptr || !first->is_object())
    return nullptr;
  auto it = first->find("error");
  return it != first->end() && it->is_object() ? &*it : nullptr;
}

bool unknownSession(const HttpResult& result) {
  return result.response && result.response->status == 400 &&
         result.response->body.find("Unknown SID") != std::string::npos;
}

// A server that does not speak the channel: no such path or method, or an
// answer to the handshake that opens no session.
bool noChannel(int status) {
  return status == 400 || status == 404 || status == 405 || status == 501;
}

// A handshake refused for the ID token it carried, or for what it may reach.
bool refusedCredentials(int status) {
  return status == 401 || status == 403;
}

}  // namespace

struct StreamListener::State : std::enable_shared_from_this<StreamListener::State> {
  FirestoreClient& client;
  runtime::EventLoop& loop;
  std::string collectionPath;
  ListenOptions options;
  SnapshotHandler onSnapshot;
  ErrorHandler onError;

  ListenQuery query;
  std::string channelUrl;
  ListenTarget target{kTargetId};
  Backoff backoff;
  std::mt19937 random{std::random_device{}()};
  std::uint32_t requestId = 0;

  bool cancelled = false;
  bool longPoll = false;
  bool everOpened = false;  // a session was opened once: the server has the channel
  bool delivered = false;   // the stream delivered a snapshot
  bool handshakeSent = false;
  int sessionsEndedEarly = 0;  // before the first snapshot
  bool refreshed = false;      // the token of this session was refreshed after a 401 already
  // Each attempt to open a session; answers to older ones are dropped.
  std::uint64_t attempt = 0;
  std::string idToken;
  ChannelSession session;
  bool arrivedSinceOpen = false;  // arrays came on this session
  std::shared_ptr<StreamedBody> get;
  ChannelChunkReader reader;
  bool getHadBytes = false;
  runtime::TimerId retryTimer = 0;
  runtime::TimerId firstByteTimer = 0;
  runtime::TimerId renewalTimer = 0;
  runtime::TimerId firstSnapshotTimer = 0;
  std::shared_ptr<PendingCall> tokenProbe;
  std::unique_ptr<CollectionListener> polling;

  State(FirestoreClient& c, runtime::EventLoop& l, std::string path, ListenOptions o,
        SnapshotHandler s, ErrorHandler e)
      : client(c),
        loop(l),
        collectionPath(std::move(path)),
        options(std::move(o)),
        onSnapshot(std::move(s)),
        onError(std::move(e)),
        channelUrl(c.listenChannelUrl()),
        backoff(c.backoffPolicy(), c.random01()) {
    longPoll = !client.transport().handsOutPiecesAsTheyCome();
    requestId = std::uniform_int_distribution<std::uint32_t>(1, 99999)(random);
    query.database = client.databaseName();
    std::size_t slash = collectionPath.rfind('/');
    query.parent = slash == std::string::npos ? client.documentsRoot()
                                              : client.fullName(collectionPath.substr(0, slash));
    query.collectionId =
        slash == std::string::npos ? collectionPath : collectionPath.substr(slash + 1);
    query.targetId = kTargetId;
  }

  template <typename F>
  auto guarded(F f) {
    return [weak = weak_from_this(), f = std::move(f)](auto&&... arguments) mutable {
      auto self = weak.lock();
      if (self && !self->cancelled)
        f(*self, std::forward<decltype(arguments)>(arguments)...);
    };
  }

  std::string cacheBuster() {
    return std::to_string(std::uniform_int_distribution<std::uint64_t>()(random));
  }

  void setTimer(runtime::TimerId& timer, std::chrono::milliseconds delay, void (State::*then)()) {
    cancelTimer(timer);
    timer = loop.setTimer(delay, guarded([&timer, then](State& self) {
                            timer = 0;
                            (self.*then)();
                          }));
  }
  void cancelTimer(runtime::TimerId& timer) {
    if (timer != 0)
      loop.cancelTimer(timer);
    timer = 0;
  }

  // --- opening a session ---------------------------------------------------

  void openSession() {
    if (!endSession())
      return;
    const std::uint64_t current = ++attempt;
    client.session().idToken(guarded([current](State& self, Result<std::string, AuthError> token) {
      if (current != self.attempt)
        return;
      if (!token.ok())
        return self.onFailure(fromAuth(token.error()));
      self.handshake(token.value());
    }));
  }

  void handshake(const std::string& token) {
    idToken = token;
    if (!handshakeSent && mayGiveWay())
      setTimer(firstSnapshotTimer, options.firstSnapshotDeadline, &State::onFirstSnapshotLate);
    handshakeSent = true;
    target.restart();
    const std::uint64_t current = attempt;
    client.transport().send(handshakeRequest(channelUrl, query, target.resumeToken(), token,
                                             requestId++, cacheBuster()),
                            guarded([current](State& self, HttpResult result) {
                              if (current == self.attempt)
                                self.onHandshake(std::move(result));
                            }));
  }

  void onHandshake(HttpResult result) {
    if (!isSuccess(result)) {
      CloudError error = classifyFailure(result);
      if (refusedCredentials(error.httpStatus) && mayGiveWay())
        return probeToken(error.httpStatus);
      if (error.kind == CloudError::Kind::Permanent && !everOpened && noChannel(error.httpStatus) &&
          options.transport == ListenTransport::Auto) {
        return fallBackToPolling("the server offers no listen channel (HTTP " +
                                 std::to_string(error.httpStatus) + ")");
      }
      return onFailure(std::move(error));
    }
    std::vector<ChannelArray> arrays;
    try {
      ChannelChunkReader opening;
      for (const auto& payload : opening.feed(result.response->body)) {
        for (auto& array : parseChannelArrays(payload))
          arrays.push_back(std::move(array));
      }
    } catch (const ChannelFramingError&) {
      arrays.clear();
    }
    std::optional<ChannelSession> opened = sessionFromHandshake(arrays, result.response->headers);
    if (!opened) {
      if (!everOpened && options.transport == ListenTransport::Auto)
        return fallBackToPolling(
            "the server offers no listen channel (an answer that opens no "
            "session)");
      return failed(malformed("the listen channel's handshake opened no session"));
    }
    everOpened = true;
    session = *opened;
    arrivedSinceOpen = false;
    scheduleRenewal();
    // Anything beyond the opening came with it.
    const std::uint64_t current = attempt;
    for (std::size_t i = 1; i < arrays.size(); ++i) {
      onArray(arrays[i]);
      if (cancelled || current != attempt)
        return;
    }
    startGet();
  }

  // The session carries the token it was opened with: before that token is
  // spent, a new session takes over with a fresh one.
  void scheduleRenewal() {
    auto due = client.session().renewalDue() - loop.now();
    setTimer(renewalTimer,
             std::max(std::chrono::duration_cast<std::chrono::milliseconds>(due),
                      std::chrono::milliseconds(0)),
             &State::openSession);
  }

  // The channel refused the token the handshake carried: when the REST calls
  // take that very token, the channel is what fails here, and polling
  // serves; when they refuse it too, it is the token, and it is refreshed
  // (or the failure reported) as after any 401.
  void probeToken(int refusedWith) {
    const std::uint64_t current = attempt;
    tokenProbe = client.probeToken(
        collectionPath, idToken,
        guarded([current, refusedWith](State& self, Result<Done, CloudError> outcome) {
          if (current != self.attempt)
            return;
          self.tokenProbe.reset();
          if (!outcome.ok())
            return self.onFailure(outcome.error());
          self.fallBackToPolling(
              "the listen channel refused the ID token that the REST calls "
              "accept (HTTP " +
              std::to_string(refusedWith) + ")");
        }));
  }

  void onFirstSnapshotLate() {
    fallBackToPolling("no snapshot over the listen stream within " +
                      std::to_string(options.firstSnapshotDeadline.count()) + " ms");
  }

  void refreshAndReopen(CloudError error) {
    if (refreshed) {
      error.kind = CloudError::Kind::Permanent;
      return failed(std::move(error));
    }
    if (!endSession())
      return;
    const std::uint64_t current = ++attempt;
    client.session().refreshAfterRejection(
        idToken, guarded([current](State& self, Result<std::string, AuthError> token) {
          if (current != self.attempt)
            return;
          if (!token.ok())
            return self.failed(fromAuth(token.error()));
          self.refreshed = true;
          self.handshake(token.value());
        }));
  }

  // --- the backchannel -----------------------------------------------------

  void startGet() {
    dropGet();
    reader = ChannelChunkReader{};
    getHadBytes = false;
    const std::uint64_t current = attempt;
    // The server sends a keep-alive at its interval; half as long again
    // without a byte means the GET is dead.
    auto idle = session.keepAlive * 3 / 2;
    get = std::make_shared<StreamedBody>(guarded([current](State& self, std::string_view piece) {
                                           if (current == self.attempt)
                                             self.onPiece(piece);
                                         }),
                                         idle);
    HttpRequest request =
        backchannelRequest(channelUrl, query.database, session, longPoll, idToken, cacheBuster());
    request.streamed = get;
    client.transport().send(std::move(request),
                            guarded([current, body = get](State& self, HttpResult result) {
                              if (current == self.attempt && body == self.get)
                                self.onGetEnded(std::move(result));
                            }));
    if (!longPoll && !arrivedSinceOpen)
      setTimer(firstByteTimer, options.firstByteDeadline, &State::onFirstByteLate);
  }

  void onFirstByteLate() {
    if (getHadBytes || longPoll)
      return;
    longPoll = true;
    std::cerr << "Cloud listener: no streamed answer within " << options.firstByteDeadline.count()
              << " ms (a buffering proxy on the way?); long-polling instead\n";
    startGet();  // the server sends again what the held-back GET did not deliver
  }

  void onPiece(std::string_view piece) {
    auto self = shared_from_this();  // a handler may let go of the listener
    getHadBytes = true;
    cancelTimer(firstByteTimer);
    std::vector<std::string> payloads;
    try {
      payloads = reader.feed(piece);
      for (const auto& payload : payloads) {
        for (const auto& array : parseChannelArrays(payload)) {
          if (cancelled || !get)
            return;
          onArray(array);
        }
      }
    } catch (const ChannelFramingError& error) {
      // A damaged stream: what was not taken is sent again on a new session.
      std::cerr << "Cloud listener: " << error.what() << "; opening the stream again\n";
      retryLater(CloudError{CloudError::Kind::Transient, 0, "UNAVAILABLE", error.what()});
    }
  }

  void onArray(const ChannelArray& array) {
    if (array.id <= session.lastArrayId)
      return;  // sent again; it came before
    session.lastArrayId = array.id;
    arrivedSinceOpen = true;
    refreshed = false;
    backoff.reset();
    const json& data = array.data;
    if (data.is_array() && !data.empty() && data[0].is_string()) {
      const std::string control = data[0].get<std::string>();
      if (control == "stop" || control == "close")
        reopenSession();
      return;  // "noop" and others keep the stream alive only
    }
    if (const json* detail = errorOf(data))
      return onFailure(inBandError(*detail));
    if (!data.is_array() || data.empty())
      return;
    TargetStep step;
    try {
      step = target.apply(data[0]);
    } catch (const DecodeError& error) {
      return failed(malformed(error.what()));
    } catch (const json::exception& error) {
      return failed(malformed(error.what()));
    }
    if (step.failure)
      return onFailure(std::move(*step.failure));
    if (step.relisten)
      return reopenSession();
    if (step.snapshot) {
      delivered = true;
      cancelTimer(firstSnapshotTimer);
      onSnapshot(*step.snapshot);  // may cancel
    }
  }

  void onGetEnded(HttpResult result) {
    get.reset();
    cancelTimer(firstByteTimer);
    if (isSuccess(result)) {
      // The server ends GETs now and then: reopen at once, the arrays after
      // the last one taken follow. One that brought nothing waits first.
      if (getHadBytes)
        return startGet();
      return setTimer(retryTimer, backoff.next(false), &State::startGet);
    }
    if (unknownSession(result))
      return reopenSession();
    CloudError error = classifyFailure(result);
    // Any other end of a GET: the session may be gone too, so a new one
    // resumes; only a handshake decides that a failure is for good.
    if (error.kind == CloudError::Kind::Permanent)
      error.kind = CloudError::Kind::Transient;
    onFailure(std::move(error));
  }

  // --- ending and starting over --------------------------------------------

  // A new session resuming from the last snapshot's token: at once after a
  // session that worked, after a backoff delay otherwise.
  void reopenSession() {
    if (arrivedSinceOpen) {
      openSession();
    } else {
      retryLater(CloudError{CloudError::Kind::Transient, 0, "UNAVAILABLE", "session ended"});
    }
  }

  void onFailure(CloudError error) {
    switch (error.kind) {
      case CloudError::Kind::Transient:
        return retryLater(error);
      case CloudError::Kind::Unauthenticated:
        return refreshAndReopen(std::move(error));
      case CloudError::Kind::Permanent:
        return failed(std::move(error));
    }
  }

  void retryLater(const CloudError& error) {
    if (!endSession())
      return;
    setTimer(retryTimer, backoff.next(error.resourceExhausted()), &State::openSession);
  }

  void dropGet() {
    cancelTimer(firstByteTimer);
    if (get)
      std::exchange(get, nullptr)->abort();
  }

  // Until the stream delivered its first snapshot, it may give way to
  // polling: a server may take the stream and never make it consistent.
  bool mayGiveWay() const { return options.transport == ListenTransport::Auto && !delivered; }

  // The session under way ended, or a new one takes over; false when this
  // was one session too many without a snapshot and polling took over.
  bool endSession() {
    const bool opened = !session.sid.empty();
    dropSession();
    if (opened && mayGiveWay() && ++sessionsEndedEarly >= kSessionsBeforeFirstSnapshot) {
      fallBackToPolling(std::to_string(sessionsEndedEarly) +
                        " listen sessions ended before a snapshot");
      return false;
    }
    return true;
  }

  void dropSession() {
    dropGet();
    cancelTimer(retryTimer);
    cancelTimer(renewalTimer);
    if (tokenProbe)
      std::exchange(tokenProbe, nullptr)->cancel();
    ++attempt;
    if (!session.sid.empty()) {
      // So that the server need not wait for the session to go stale. Its
      // answer concerns nobody.
      client.transport().send(
          terminateRequest(channelUrl, query.database, session, requestId++, cacheBuster()),
          [](HttpResult) {});
      session = ChannelSession{};
    }
  }

  // For the rest of the subscription; the first look is its first snapshot.
  void fallBackToPolling(const std::string& reason) {
    std::cerr << "Cloud listener: " << reason << "; polling every " << options.interval.count()
              << " ms instead\n";
    dropSession();
    cancelTimer(firstSnapshotTimer);
    polling = std::make_unique<CollectionListener>(client, loop, collectionPath, options,
                                                   onSnapshot, onError);
  }

  void failed(CloudError error) {
    cancel();
    onError(error);
  }

  void cancel() {
    if (cancelled)
      return;
    cancelled = true;
    dropSession();
    cancelTimer(firstSnapshotTimer);
    if (polling)
      polling->cancel();
  }
};

StreamListener::StreamListener(FirestoreClient& client, runtime::EventLoop& loop,
                               std::string collectionPath, ListenOptions options,
                               SnapshotHandler onSnapshot, ErrorHandler onError)
    : state_(std::make_shared<State>(client, loop, std::move(collectionPath), std::move(options),
                                     std::move(onSnapshot), std::move(onError))) {
  state_->openSession();
}

StreamListener::~StreamListener() {
  cancel();
}

void StreamListener::cancel() {
  state_->cancel();
}

std::unique_ptr<Listening> listenToCollection(FirestoreClient& client, runtime::EventLoop& loop,
                                              std::string collectionPath, ListenOptions options,
                                              Listening::SnapshotHandler onSnapshot,
                                              Listening::ErrorHandler onError) {
  if (options.transport == ListenTransport::Polling) {
    return std::make_unique<CollectionListener>(client, loop, std::move(collectionPath),
                                                std::move(options), std::move(onSnapshot),
                                                std::move(onError));
  }
  return std::make_unique<StreamListener>(client, loop, std::move(collectionPath),
                                          std::move(options), std::move(onSnapshot),
                                          std::move(onError));
}

}  // namespace tessivar::cloud
