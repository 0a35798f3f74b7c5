#include "tools/cloud-emulator/listen_service.h"

#include <charconv>

#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/document_json.h"
#include "tools/cloud-emulator/http_json.h"
#include "tools/cloud-emulator/listen_responses.h"
#include "tools/cloud-emulator/listen_token.h"
#include "tools/cloud-emulator/resource_path.h"
#include "tools/cloud-emulator/timestamp.h"
#include "tools/cloud-emulator/webchannel_wire.h"

namespace tessivar::emulator {
namespace {

using std::chrono::milliseconds;

const std::string kChannelPath = "/google.firestore.v1.Firestore/Listen/channel";
// Sessions without a GET and without requests are forgotten after this.
constexpr std::chrono::minutes kIdleSessionLife{5};
constexpr milliseconds kLongPollLimit{30'000};
constexpr std::size_t kIdLength = 24;

// gRPC codes.
constexpr int kInvalidArgument = 3;
constexpr int kNotFound = 5;
constexpr int kUnauthenticated = 16;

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

}  // namespace

ListenService::ListenService(DocumentStore& documents, std::string project)
    : documents_(documents),
      project_(std::move(project)),
      database_("projects/" + project_ + "/databases/(default)"),
      next_heartbeat_(Clock::now() + switches_.heartbeat) {
  documents_.set_change_listener([this](const ChangeBatch& batch) { on_changes(batch); });
  timers_ = std::thread([this] { run_timers(); });
}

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
  if (!caller || refuses_handshakes()) {
    throw unauthenticated();
  }
  auto maps = parse_forward_maps(req.body);
  if (auto* error = std::get_if<std::string>(&maps)) {
    throw invalid_argument(*error);
  }
  auto session = std::make_shared<ListenSession>(random_identifier(kIdLength),
                                                 random_identifier(kIdLength), *caller);
  std::int64_t keep_alive = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[session->id()] = session;
    keep_alive = switches_.heartbeat.count();
    session->set_next_message_id(std::get<ForwardMaps>(maps).first_id);
  }
  if (req.get_param_value("database") != database_) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_stream(*session, kNotFound, "NOT_FOUND",
                "The database " + req.get_param_value("database") + " does not exist.");
  } else {
    const auto& forward_maps = std::get<ForwardMaps>(maps);
    apply_messages(session, forward_maps.first_id, forward_maps.data);
  }
  res.status = 200;
  res.set_header("X-HTTP-Session-Id", session->http_session_id());
  res.set_header("Cache-Control", "no-cache, no-store");
  const nlohmann::json opened = nlohmann::json::array(
      {nlohmann::json::array({0, {"c", session->id(), "", 8, 12, keep_alive}})});
  res.set_content(frame_chunk(opened.dump()), "text/plain; charset=utf-8");
}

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
  if (channel.long_poll) {
    lifetime = std::clamp(milliseconds(requested_timeout), milliseconds(1), kLongPollLimit);
  } else if (channel.buffered) {
    lifetime = switches_.buffer;
  }
  channel.ends = Clock::now() + lifetime;
  session->attach(std::move(channel));
  flush_all();
  timers_changed_.notify_all();
}

void ListenService::forward(const httplib::Request& req, httplib::Response& res) {
  auto maps = parse_forward_maps(req.body);
  if (auto* error = std::get_if<std::string>(&maps)) {
    throw invalid_argument(*error);
  }
  SessionPtr session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = find_session(req);
    session->acknowledge(number_param(req, "AID", -1));
  }
  const auto& forward_maps = std::get<ForwardMaps>(maps);
  apply_messages(session, forward_maps.first_id, forward_maps.data);
  std::lock_guard<std::mutex> lock(mutex_);
  const nlohmann::json state = {session->has_backchannel() ? 1 : 0, session->last_sent_array(),
                                session->unacknowledged_bytes()};
  res.status = 200;
  res.set_content(frame_chunk(state.dump()), "text/plain; charset=utf-8");
}

void ListenService::terminate(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mutex_);
  SessionPtr session = find_session(req);
  session->finish();
  sessions_.erase(session->id());
  res.status = 200;
  res.set_content("", "text/plain; charset=utf-8");
}

void ListenService::apply_messages(const SessionPtr& session, std::int64_t first_id,
                                   const std::vector<std::string>& messages) {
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
  for (std::size_t i = skip; i < messages.size(); ++i) {
    apply_message(session, messages[i]);
  }
}

void ListenService::apply_message(const SessionPtr& session, const std::string& text) {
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
    if (request.value("database", nlohmann::json()) != database_) {
      return refuse("ListenRequest.database must be " + database_ + ".");
    }
    if (request.contains("addTarget") == request.contains("removeTarget")) {
      return refuse("A ListenRequest holds either addTarget or removeTarget.");
    }
    if (request.contains("addTarget")) {
      auto read = read_add_target(request["addTarget"], database_, session->caller());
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
    const auto id = remove.get<std::int32_t>();
    session->targets().erase(id);
    session->queue(target_change("REMOVE", id));
    flush_all();
  } catch (const ApiError& error) {
    refuse(error.what());
  }
}

void ListenService::add_target(const SessionPtr& session, const ListenTarget& target) {
  std::optional<ResumePoint> resume;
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
  documents_.read_changes(target.collection, since, [&](const CollectionChanges& changes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session->over() || session->closing()) {
      return;
    }
    if (session->targets().count(target.id) != 0) {
      fail_stream(*session, kInvalidArgument, "INVALID_ARGUMENT",
                  "Target id " + std::to_string(target.id) + " is already in use on this stream.");
      return flush_all();
    }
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
  const std::string read_time = rfc3339_micros(changes.as_of);
  session.queue(target_change(change_type, target_id));
  for (const auto& document : changes.written) {
    session.queue(document_change(document_json(project_, document), target_id));
  }
  const std::string& collection = session.targets()[target_id];
  for (const auto& id : changes.deleted_ids) {
    session.queue(
        document_delete(document_name(project_, collection + "/" + id), target_id, read_time));
  }
  if (switches_.never_current) {
    return;
  }
  const std::string token = token_at(changes.as_of);
  session.queue(target_change("CURRENT", target_id, token));
  session.queue(consistent_point(token, read_time));
}

void ListenService::queue_consistent_point(ListenSession& session, std::int64_t as_of) {
  if (!switches_.never_current) {
    session.queue(consistent_point(token_at(as_of), rfc3339_micros(as_of)));
  }
}

bool ListenService::refuses_handshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return switches_.refuse_handshakes;
}

void ListenService::fail_stream(ListenSession& session, int code, const std::string& status,
                                const std::string& message) {
  session.queue(stream_error(code, status, message));
  session.close_after_delivery();
}

void ListenService::bill(const ListenSession& session, std::int64_t reads) {
  if (!session.caller().admin) {
    billed_reads_ += reads;
  }
}

std::string ListenService::token_at(std::int64_t as_of) const {
  return encode_resume_token({as_of, now_micros()});
}

void ListenService::on_changes(const ChangeBatch& batch) {
  // Runs under the document store's lock, in the writer's thread: nothing
  // may escape into the write.
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string read_time = rfc3339_micros(batch.time);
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
    events = read_listen_faults(settings, switches_);
    if (switches_.heartbeat != heartbeat) {
      next_heartbeat_ = Clock::now() + switches_.heartbeat;
    }
    open_sessions = sessions_.size();
    for (auto& [sid, session] : sessions_) {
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
  timers_changed_.notify_all();
  if (events.reset || events.wrong_filter_count) {
    resend_states(events.reset);
  }
  return {{"sessions", open_sessions}};
}

void ListenService::clear_faults() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switches_ = ListenSwitches{};
    next_heartbeat_ = Clock::now() + switches_.heartbeat;
  }
  timers_changed_.notify_all();
}

void ListenService::flush_all() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it->second->flush(switches_.cut_next_chunk);
    it = it->second->over() ? sessions_.erase(it) : std::next(it);
  }
}

void ListenService::run_timers() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    auto now = Clock::now();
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
    auto next = std::min(next_heartbeat_, now + std::chrono::seconds(1));
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      ListenSession& session = *it->second;
      const auto& channel = session.backchannel();
      if (channel && channel->ends <= now) {
        session.detach();
      }
      const auto expires = session.caller().token_expires_at;
      if (expires > 0 && now_seconds >= expires && !session.closing()) {
        fail_stream(session, kUnauthenticated, "UNAUTHENTICATED",
                    "The ID token of this stream has expired.");
      }
      if (!session.has_backchannel() && now - session.last_activity() > kIdleSessionLife) {
        session.finish();
      }
      if (session.backchannel()) {
        next = std::min(next, session.backchannel()->ends);
      }
      it = session.over() ? sessions_.erase(it) : std::next(it);
    }
    flush_all();
    timers_changed_.wait_until(lock, next);
  }
}

}  // namespace tessivar::emulator
