/*
 * Serves Firestore's Listen stream over WebChannel. A POST without SID opens a session, a POST
 * with SID forwards ListenRequests into it, a GET with RID=rpc attaches the backchannel that
 * carries queued responses back, and TYPE=terminate ends it. Targets are filled from the document
 * store and kept current by on_changes, which the store calls with each batch; a timer thread
 * sends heartbeats, ends backchannels, expired tokens and idle sessions, and gives memory back.
 * mutex_ guards sessions and switches and is never held across a call into the store, whose
 * callbacks take it themselves. Reads served to non-admin callers add up in billed_reads_.
 */
#include "tools/cloud-emulator/listen_service.h"

#include <charconv>

#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/document_json.h"
#include "tools/cloud-emulator/http_json.h"
#include "tools/cloud-emulator/listen_responses.h"
#include "tools/cloud-emulator/listen_token.h"
#include "tools/cloud-emulator/memory_release.h"
#include "tools/cloud-emulator/resource_path.h"
#include "tools/cloud-emulator/timestamp.h"
#include "tools/cloud-emulator/webchannel_wire.h"

namespace tessivar::emulator {
namespace {

using std::chrono::milliseconds;

const std::string kChannelPath = "/google.firestore.v1.Firestore/Listen/channel";
// The longest a long-poll GET (CI=1) stays open whatever TO asks for; also TO's default.
constexpr milliseconds kLongPollLimit{30'000};
// Length of both random identifiers a session gets: its ID and its HTTP session ID.
constexpr std::size_t kIdLength = 24;

// Sessions open at once. The program holds one per listener and ends it
// before it opens the next; the test programs that share an emulator held
// at most 5 at once. Past it, handshakes are refused (429), so a client
// that opens sessions and never uses them costs at most this many
// sessions' state.
constexpr std::size_t kMaxSessions = 256;
// The program listens with one target per session.
constexpr std::size_t kMaxTargetsPerSession = 100;
// What a session may hold that its client has not acknowledged. A
// session's first snapshot of 10,000 records takes about 4 MiB, so this
// leaves room for sessions of 40,000 records and more.
constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;
// What all sessions together may hold: eight sessions at their own limit,
// where 256 of them would hold 4 GiB.
constexpr std::size_t kMaxHeldBytesInAll = 128 * 1024 * 1024;

// gRPC codes.
constexpr int kInvalidArgument = 3;
constexpr int kNotFound = 5;
constexpr int kResourceExhausted = 8;
constexpr int kUnauthenticated = 16;

// An absent parameter gives `fallback`; a present one must be a whole base-10 integer with nothing
// after it, so "12" gives 12 and "-1" gives -1, while "12a", "" or "+1" throw 400.
std::int64_t number_param(const httplib::Request& req, const std::string& name,
                          std::int64_t fallback) {
  if (!req.has_param(name)) {
    return fallback;
  }
  const std::string text = req.get_param_value(name);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw invalid_argument("The parameter " + name + " must be a number.");
  }
  return value;
}

ApiError unknown_session() {
  return ApiError(400, "INVALID_ARGUMENT", "Unknown SID");
}

// A forwarded body as its first message id and messages; a parse failure becomes a 400 ApiError.
ForwardMaps forward_maps_of(std::string_view body) {
  auto maps = parse_forward_maps(body);
  if (auto* error = std::get_if<std::string>(&maps)) {
    throw invalid_argument(*error);
  }
  return std::move(std::get<ForwardMaps>(maps));
}

}  // namespace

ListenService::ListenService(DocumentStore& documents, std::string project)
    : documents_(documents),
      project_(std::move(project)),
      database_("projects/" + project_ + "/databases/(default)"),
      held_by_all_(std::make_shared<ListenSession::SharedLimit>(kMaxHeldBytesInAll)),
      next_heartbeat_(Clock::now() + switches_.heartbeat) {
  // Registered before the timer thread starts; the destructor removes it only after that thread
  // has been joined.
  documents_.set_change_listener([this](const ChangeBatch& batch) { on_changes(batch); });
  timers_ = std::thread([this] { run_timers(); });
}

// Sessions are finished and dropped under the lock; stopping_ makes run_timers leave its loop once
// woken, and only after the join is the store's listener removed.
ListenService::~ListenService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& [id, session] : sessions_) {
      session->finish();
    }
    sessions_.clear();
  }
  timers_changed_.notify_all();
  timers_.join();
  documents_.set_change_listener({});
}

bool ListenService::serves(const std::string& path) {
  return path == kChannelPath;
}

void ListenService::handle(const httplib::Request& req, httplib::Response& res, Exchange& exchange,
                           const std::optional<Caller>& caller) {
  // Every request on the channel must carry VER=8 and a database parameter, checked before the
  // method and before any body is read.
  if (req.get_param_value("VER") != "8") {
    throw invalid_argument("This channel speaks VER=8 only.");
  }
  if (!req.has_param("database")) {
    throw invalid_argument("The parameter database is required.");
  }
  if (req.method != "POST" && req.method != "GET") {
    throw not_found("No " + req.method + " method on the Listen channel.");
  }
  // The official web client POSTs it; a GET does as well.
  if (req.get_param_value("TYPE") == "terminate") {
    return terminate(req, res);
  }
  if (req.method == "POST") {
    return req.has_param("SID") ? forward(req, res) : handshake(req, res, caller);
  }
  if (req.get_param_value("RID") == "rpc") {
    return backchannel(req, exchange);
  }
  throw invalid_argument("A GET on the channel is the backchannel (RID=rpc) or terminate.");
}

void ListenService::handshake(const httplib::Request& req, httplib::Response& res,
                              const std::optional<Caller>& caller) {
  // Who asks, and for which database, before the body is read; the targets
  // come last.
  if (!caller || refuses_handshakes()) {
    // Without a caller, or while refuseHandshakes is on, the handshake fails as unauthenticated
    // whatever the request holds.
    throw unauthenticated();
  }
  // For an unknown database the body is not parsed; the session still opens, so the client learns
  // of NOT_FOUND as a stream error on its first backchannel.
  const bool known_database = req.get_param_value("database") == database_;
  const ForwardMaps maps = known_database ? forward_maps_of(req.body) : ForwardMaps{};
  // Built outside the lock; if the session cap is reached it is dropped when the 429 is thrown.
  auto session =
      std::make_shared<ListenSession>(random_identifier(kIdLength), random_identifier(kIdLength),
                                      *caller, kMaxHeldBytes, held_by_all_);
  std::int64_t keep_alive = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 256 sessions open the next handshake gets 429 and is never stored.
    if (sessions_.size() >= kMaxSessions) {
      throw ApiError(429, "RESOURCE_EXHAUSTED",
                     "This emulator serves at most " + std::to_string(kMaxSessions) +
                         " Listen sessions at once; end one (TYPE=terminate) or let one expire.");
    }
    sessions_[session->id()] = session;
    // Read under the same lock as the session is stored, so the period the client is told matches
    // the heartbeat in force.
    keep_alive = switches_.heartbeat.count();
    // Set to the body's first id so that apply_messages below skips none of its messages.
    session->set_next_message_id(maps.first_id);
    if (!known_database) {
      fail_stream(*session, kNotFound, "NOT_FOUND",
                  "The database " + req.get_param_value("database") + " does not exist.");
    }
  }
  apply_messages(session, maps.first_id, maps.data);
  res.status = 200;
  res.set_header("X-HTTP-Session-Id", session->http_session_id());
  res.set_header("Cache-Control", "no-cache, no-store");
  const nlohmann::json opened = nlohmann::json::array(
      {nlohmann::json::array({0, {"c", session->id(), "", 8, 12, keep_alive}})});
  res.set_content(frame_chunk(opened.dump()), "text/plain; charset=utf-8");
}

// Callers hold mutex_. A session that is missing, over, or whose gsessionid differs is "Unknown
// SID" (400); gsessionid is compared only when given. A lookup counts as activity for the idle
// timeout.
ListenService::SessionPtr ListenService::find_session(const httplib::Request& req) {
  auto found = sessions_.find(req.get_param_value("SID"));
  if (found == sessions_.end() || found->second->over() ||
      (req.has_param("gsessionid") &&
       req.get_param_value("gsessionid") != found->second->http_session_id())) {
    throw unknown_session();
  }
  found->second->touch();
  return found->second;
}

void ListenService::backchannel(const httplib::Request& req, Exchange& exchange) {
  // Parsed before the lock, so a malformed number fails without touching the session; AID is -1
  // when absent.
  const std::int64_t acknowledged = number_param(req, "AID", -1);
  const std::int64_t ci = number_param(req, "CI", 0);
  const std::int64_t requested_timeout = number_param(req, "TO", kLongPollLimit.count());
  std::lock_guard<std::mutex> lock(mutex_);
  SessionPtr session = find_session(req);
  session->acknowledge(acknowledged);
  ListenSession::Backchannel channel;
  channel.answer = exchange.defer();
  channel.long_poll = ci == 1;
  channel.buffered = switches_.buffer.count() > 0;
  milliseconds lifetime = switches_.backchannel_lifetime;
  // A long poll takes TO clamped to 1 ms..30 s, e.g. TO=45000 gives 30 s and TO=0 gives 1 ms;
  // otherwise with bufferMs above 0 the GET lasts exactly that long; otherwise backchannelMs.
  if (channel.long_poll) {
    lifetime = std::clamp(milliseconds(requested_timeout), milliseconds(1), kLongPollLimit);
  } else if (channel.buffered) {
    lifetime = switches_.buffer;
  }
  channel.ends = Clock::now() + lifetime;
  session->attach(std::move(channel));
  // Delivers what was queued while no backchannel was attached, and wakes the timers so their wait
  // ends no later than this channel's end.
  flush_all();
  timers_changed_.notify_all();
}

void ListenService::forward(const httplib::Request& req, httplib::Response& res) {
  SessionPtr session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = find_session(req);
    session->acknowledge(number_param(req, "AID", -1));
  }
  // Only a known session's body is read.
  const ForwardMaps maps = forward_maps_of(req.body);
  apply_messages(session, maps.first_id, maps.data);
  std::lock_guard<std::mutex> lock(mutex_);
  // Answers [1 if a backchannel is attached else 0, the last array id sent, the bytes still
  // unacknowledged], read after this body's messages were applied.
  const nlohmann::json state = {session->has_backchannel() ? 1 : 0, session->last_sent_array(),
                                session->unacknowledged_bytes()};
  res.status = 200;
  res.set_content(frame_chunk(state.dump()), "text/plain; charset=utf-8");
}

void ListenService::terminate(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flush that follows delivers what the session still holds and erases it from sessions_ once
  // it is over.
  find_session(req)->finish();
  flush_all();
  res.status = 200;
  res.set_content("", "text/plain; charset=utf-8");
}

void ListenService::apply_messages(const SessionPtr& session, std::int64_t first_id,
                                   const std::vector<std::string>& messages) {
  // Skips messages already applied: with next 5, first_id 3 and four messages (ids 3..6), skip is
  // 2, ids 5 and 6 are applied and next becomes 7. A body starting beyond next applies all of it
  // and moves next past its end.
  std::size_t skip = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A retried POST carries messages already applied.
    const std::int64_t next = session->next_message_id();
    if (next > first_id) {
      skip = static_cast<std::size_t>(
          std::min<std::int64_t>(next - first_id, static_cast<std::int64_t>(messages.size())));
    }
    session->set_next_message_id(
        std::max(next, first_id + static_cast<std::int64_t>(messages.size())));
  }
  // Applied in order outside the lock; each step takes mutex_ as it needs.
  for (std::size_t i = skip; i < messages.size(); ++i) {
    apply_message(session, messages[i]);
  }
}

void ListenService::apply_message(const SessionPtr& session, const std::string& text) {
  // Any bad request ends the whole stream with INVALID_ARGUMENT once what is queued has been
  // delivered, not only this message.
  auto refuse = [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_stream(*session, kInvalidArgument, "INVALID_ARGUMENT", message);
    flush_all();
  };
  nlohmann::json request;
  try {
    request = parse_json_object(text);
    for (const auto& [name, value] : request.items()) {
      if (name != "database" && name != "addTarget" && name != "removeTarget" && name != "labels") {
        return refuse("Unknown name \"" + name + "\" in a ListenRequest.");
      }
    }
    // database must be present and equal to this service's; a missing one compares as null and is
    // refused.
    if (request.value("database", nlohmann::json()) != database_) {
      return refuse("ListenRequest.database must be " + database_ + ".");
    }
    // Exactly one of the two: both or neither is refused.
    if (request.contains("addTarget") == request.contains("removeTarget")) {
      return refuse("A ListenRequest holds either addTarget or removeTarget.");
    }
    if (request.contains("addTarget")) {
      auto read = read_add_target(request["addTarget"], database_, session->caller());
      // A target that read_add_target refuses gets a REMOVE carrying its cause, and the stream
      // stays open.
      if (auto* refused = std::get_if<RefusedTarget>(&read)) {
        std::lock_guard<std::mutex> lock(mutex_);
        session->queue(
            target_change("REMOVE", refused->id, "", rpc_status(refused->code, refused->message)));
        return flush_all();
      }
      return add_target(session, std::get<ListenTarget>(read));
    }
    const auto& remove = request["removeTarget"];
    if (!remove.is_number_integer()) {
      return refuse("removeTarget must be a target id.");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Removing an id that is not there is no error: the erase does nothing and the REMOVE is still
    // sent.
    const auto id = remove.get<std::int32_t>();
    session->targets().erase(id);
    session->queue(target_change("REMOVE", id));
    flush_all();
  } catch (const ApiError& error) {
    refuse(error.what());
  }
}

void ListenService::add_target(const SessionPtr& session, const ListenTarget& target) {
  {
    // The lock is let go after these checks, so the callback below checks the session again, as it
    // may have closed meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (session->closing()) {
      return;
    }
    if (session->targets().size() >= kMaxTargetsPerSession) {
      session->queue(
          target_change("REMOVE", target.id, "",
                        rpc_status(kResourceExhausted, "A stream holds at most " +
                                                           std::to_string(kMaxTargetsPerSession) +
                                                           " targets here.")));
      return flush_all();
    }
  }
  std::optional<ResumePoint> resume;
  // A resume token that does not decode refuses this target only.
  if (target.resume_token) {
    resume = decode_resume_token(*target.resume_token);
    if (!resume) {
      std::lock_guard<std::mutex> lock(mutex_);
      session->queue(target_change("REMOVE", target.id, "",
                                   rpc_status(kInvalidArgument, "Invalid resume token.")));
      return flush_all();
    }
  }
  std::optional<std::int64_t> since;
  if (resume) {
    since = resume->as_of;
  }
  // Without a resume the whole collection is read; with one, from its as_of. The callback takes
  // mutex_ itself.
  documents_.read_changes(target.collection, since, [&](const CollectionChanges& changes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session->over() || session->closing()) {
      return;
    }
    // A target id already in use fails the whole stream, unlike a refused target.
    if (session->targets().count(target.id) != 0) {
      fail_stream(*session, kInvalidArgument, "INVALID_ARGUMENT",
                  "Target id " + std::to_string(target.id) + " is already in use on this stream.");
      return flush_all();
    }
    // A token ahead of the store's data is refused for this target only.
    if (resume && resume->as_of > changes.as_of) {
      session->queue(target_change(
          "REMOVE", target.id, "",
          rpc_status(kInvalidArgument, "The resume token is later than this emulator's data.")));
      return flush_all();
    }
    session->targets()[target.id] = target.collection;
    send_state(*session, "ADD", target.id, changes);
    const auto written = static_cast<std::int64_t>(changes.written.size());
    const auto size = static_cast<std::int64_t>(changes.size);
    // tracked: the token was issued no longer than trackingMs ago, e.g. 10 minutes ago against the
    // default 30 minutes.
    const bool tracked = resume && now_micros() - resume->issued_micros <=
                                       std::chrono::microseconds(switches_.tracking).count();
    // A query is billed one read at least; a resume the server still tracks
    // only what changed, a later one like a new query.
    bill(*session, !resume   ? std::max<std::int64_t>(1, written)
                   : tracked ? written
                             : std::max<std::int64_t>(1, size));
    flush_all();
  });
}

void ListenService::send_state(ListenSession& session, const std::string& change_type,
                               std::int32_t target_id, const CollectionChanges& changes) {
  // Queued in order: the change of change_type, each written document, each deleted id with the
  // read time, then, unless neverCurrent, CURRENT with a fresh token and a consistent point at
  // as_of.
  const std::string read_time = rfc3339_micros(changes.as_of);
  session.queue(target_change(change_type, target_id));
  for (const auto& document : changes.written) {
    session.queue(document_change(document_json(project_, document), target_id));
  }
  // The target must already be in targets(): each caller stores or checks it first.
  const std::string& collection = session.targets()[target_id];
  for (const auto& id : changes.deleted_ids) {
    session.queue(
        document_delete(document_name(project_, collection + "/" + id), target_id, read_time));
  }
  if (switches_.never_current) {
    return;
  }
  // One token serves both CURRENT and the consistent point.
  const std::string token = token_at(changes.as_of);
  session.queue(target_change("CURRENT", target_id, token));
  session.queue(consistent_point(token, read_time));
}

void ListenService::queue_consistent_point(ListenSession& session, std::int64_t as_of) {
  if (!switches_.never_current) {
    session.queue(consistent_point(token_at(as_of), rfc3339_micros(as_of)));
  }
}

// Takes mutex_ itself, so handshake calls it before taking the lock.
bool ListenService::refuses_handshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switches_.refuse_handshakes;
}

void ListenService::fail_stream(ListenSession& session, int code, const std::string& status,
                                const std::string& message) {
  session.queue(stream_error(code, status, message));
  // The error is queued first so that it reaches the client before the session closes.
  session.close_after_delivery();
}

void ListenService::bill(const ListenSession& session, std::int64_t reads) {
  // Reads of admin callers are not counted.
  if (!session.caller().admin) {
    billed_reads_ += reads;
  }
}

std::string ListenService::token_at(std::int64_t as_of) const {
  // The token holds as_of and the time it was issued; add_target checks that time against
  // trackingMs.
  return encode_resume_token({as_of, now_micros()});
}

void ListenService::on_changes(const ChangeBatch& batch) {
  // Runs under the document store's lock, in the writer's thread: nothing
  // may escape into the write.
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string read_time = rfc3339_micros(batch.time);
    // Sessions closing or without targets are skipped. For each target, every change in its
    // collection is queued; a written document bills one read, a deletion none, and a document
    // watched by two targets is queued once for each.
    for (auto& [sid, session] : sessions_) {
      if (session->closing() || session->targets().empty()) {
        continue;
      }
      bool changed = false;
      for (const auto& [target_id, collection] : session->targets()) {
        for (const auto& change : batch.changes) {
          if (change.key.collection != collection) {
            continue;
          }
          changed = true;
          if (change.document) {
            session->queue(document_change(document_json(project_, *change.document), target_id));
            bill(*session, 1);
          } else {
            session->queue(document_delete(
                document_name(project_, collection + "/" + change.key.id), target_id, read_time));
          }
        }
      }
      // A tick is a heartbeat: a fresh token while nothing changes.
      if (changed || batch.changes.empty()) {
        queue_consistent_point(*session, batch.time);
      }
    }
    flush_all();
  } catch (...) {
  }
}

void ListenService::resend_states(bool reset) {
  // Targets are copied out under the lock, then each collection is read with the lock let go; the
  // callback skips a target removed since, or now watching another collection.
  struct Entry {
    SessionPtr session;
    std::int32_t target_id;
    std::string collection;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [sid, session] : sessions_) {
      for (const auto& [target_id, collection] : session->targets()) {
        entries.push_back({session, target_id, collection});
      }
    }
  }
  for (const auto& entry : entries) {
    documents_.read_changes(entry.collection, std::nullopt, [&](const CollectionChanges& changes) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& targets = entry.session->targets();
      auto found = targets.find(entry.target_id);
      if (entry.session->over() || entry.session->closing() || found == targets.end() ||
          found->second != entry.collection) {
        return;
      }
      // reset sends a RESET state and bills it like a new query of the whole collection, at least
      // 1.
      if (reset) {
        send_state(*entry.session, "RESET", entry.target_id, changes);
        bill(*entry.session, std::max<std::int64_t>(1, static_cast<std::int64_t>(changes.size)));
      } else {
        // One more than there is: the client must start over.
        entry.session->queue(
            existence_filter(entry.target_id, static_cast<std::int64_t>(changes.size) + 1));
        queue_consistent_point(*entry.session, changes.as_of);
      }
      flush_all();
    });
  }
}

nlohmann::json ListenService::apply_faults(const nlohmann::json& settings) {
  ListenEvents events;
  std::size_t open_sessions = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto heartbeat = switches_.heartbeat;
    // A bad setting throws here before anything changes; the ApiError leaves through the lock's
    // scope.
    events = read_listen_faults(settings, switches_);
    // A changed heartbeat counts from now, not from the old schedule.
    if (switches_.heartbeat != heartbeat) {
      next_heartbeat_ = Clock::now() + switches_.heartbeat;
    }
    // Counted before flush_all can erase sessions, so the reply gives the number open when the
    // request arrived.
    open_sessions = sessions_.size();
    for (auto& [sid, session] : sessions_) {
      // One event per session, by precedence: forgetting ends it at once, stop sends the stop word
      // and an error a stream error, both closing after delivery.
      if (events.forget_sessions) {
        session->finish();
      } else if (events.stop) {
        session->queue(control("stop"));
        session->close_after_delivery();
      } else if (!events.error.is_null()) {
        session->queue(stream_error(events.error));
        session->close_after_delivery();
      }
    }
    flush_all();
  }
  // Woken because heartbeat and backchannel settings may have changed.
  timers_changed_.notify_all();
  // Both read from the store, so they run after the lock is let go; reset wins when both are set.
  if (events.reset || events.wrong_filter_count) {
    resend_states(events.reset);
  }
  return {{"sessions", open_sessions}};
}

void ListenService::clear_faults() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every switch goes back to its default, and the next heartbeat is counted from now.
    switches_ = ListenSwitches{};
    next_heartbeat_ = Clock::now() + switches_.heartbeat;
  }
  timers_changed_.notify_all();
}

// Called with mutex_ held. Each session sends what it can, cut when cutNextChunk is on; an
// overflow or a session that is over adds to let_go_, and sessions that are over are erased here,
// the way finished sessions leave the map.
void ListenService::flush_all() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it->second->flush(switches_.cut_next_chunk);
    if (it->second->take_overflow()) {
      ++let_go_;
    }
    if (it->second->over()) {
      it = sessions_.erase(it);
      ++let_go_;
    } else {
      ++it;
    }
  }
}

void ListenService::run_timers() {
  // Holds mutex_ except around tick(), around memory release and while waiting between turns.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    auto now = Clock::now();
    // The store is ticked without the lock, as with every call into the store; noops then go only
    // to streaming backchannels, not to long polls.
    if (now >= next_heartbeat_) {
      next_heartbeat_ = now + switches_.heartbeat;
      lock.unlock();
      documents_.tick();
      lock.lock();
      for (auto& [sid, session] : sessions_) {
        const auto& channel = session->backchannel();
        if (channel && !channel->long_poll && !session->closing()) {
          session->queue(control("noop"));
        }
      }
      now = Clock::now();
    }
    const std::int64_t now_seconds = now_micros() / 1'000'000;
    // The wait ends at the next heartbeat, after one second at most, or at the earliest
    // backchannel end.
    auto next = std::min(next_heartbeat_, now + std::chrono::seconds(1));
    for (auto& [sid, pointer] : sessions_) {
      ListenSession& session = *pointer;
      const auto& channel = session.backchannel();
      // A backchannel past its end is detached, which ends that GET.
      if (channel && channel->ends <= now) {
        session.detach();
      }
      const auto expires = session.caller().token_expires_at;
      // token_expires_at 0 means no expiry; once the ID token has expired the stream fails with
      // UNAUTHENTICATED.
      if (expires > 0 && now_seconds >= expires && !session.closing()) {
        fail_stream(session, kUnauthenticated, "UNAUTHENTICATED",
                    "The ID token of this stream has expired.");
      }
      const auto lagging = session.lagging_since();
      // A session ends after idleSessionMs (5 minutes by default) with no backchannel and no
      // activity, or after lagging that long behind what it was sent.
      if ((!session.has_backchannel() && now - session.last_activity() > switches_.idle_session) ||
          (lagging && now - *lagging > switches_.idle_session)) {
        session.finish();
      }
      if (session.backchannel()) {
        next = std::min(next, session.backchannel()->ends);
      }
    }
    flush_all();
    // Memory is given back only after a turn in which some session was let go, and without the
    // lock.
    if (let_go_ != let_go_when_released_) {
      let_go_when_released_ = let_go_;
      lock.unlock();
      release_free_memory();
      lock.lock();
    }
    timers_changed_.wait_until(lock, next);
  }
}

}  // namespace tessivar::emulator
