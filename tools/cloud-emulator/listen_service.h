#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/caller.h"
#include "tools/cloud-emulator/document_store.h"
#include "tools/cloud-emulator/http_server.h"
#include "tools/cloud-emulator/listen_faults.h"
#include "tools/cloud-emulator/listen_session.h"
#include "tools/cloud-emulator/listen_target.h"

namespace tessivar::emulator {

// Firestore's Listen stream over WebChannel at
// /google.firestore.v1.Firestore/Listen/channel: the handshake POST, the
// backchannel GET (streamed, or long-polled with CI=1), forward POSTs with
// addTarget/removeTarget, and terminate. Sends each target's state, then
// every write as it happens, a consistent point with a resume token after
// each, and heartbeats; counts the reads Firestore would bill. Tests steer
// it through fault switches (apply_faults).
class ListenService {
 public:
  ListenService(DocumentStore& documents, std::string project);
  ~ListenService();
  ListenService(const ListenService&) = delete;
  ListenService& operator=(const ListenService&) = delete;

  static bool serves(const std::string& path);

  // `caller`: whom the request's bearer token names, if it verified. Only the
  // handshake needs one; the session carries it on. Throws ApiError.
  void handle(const httplib::Request& req, httplib::Response& res, Exchange& exchange,
              const std::optional<Caller>& caller);

  // The document store's writes, in order (called under its lock).
  void on_changes(const ChangeBatch& batch);

  // Switches and one-off events for tests (see README); answers how many
  // sessions were open. Throws ApiError for an unknown setting.
  nlohmann::json apply_faults(const nlohmann::json& settings);
  void clear_faults();

  // Reads billed to non-administrator listens since the start or the last reset.
  std::int64_t billed_reads() const { return billed_reads_; }
  void reset_billed_reads() { billed_reads_ = 0; }

 private:
  using Clock = std::chrono::steady_clock;
  using SessionPtr = std::shared_ptr<ListenSession>;

  void handshake(const httplib::Request& req, httplib::Response& res,
                 const std::optional<Caller>& caller);
  void backchannel(const httplib::Request& req, Exchange& exchange);
  void forward(const httplib::Request& req, httplib::Response& res);
  void terminate(const httplib::Request& req, httplib::Response& res);

  // The session a request names; throws 400 "Unknown SID". Lock held.
  SessionPtr find_session(const httplib::Request& req);
  // Applies forward messages in order, from `first_id` on.
  void apply_messages(const SessionPtr& session, std::int64_t first_id,
                      const std::vector<std::string>& messages);
  void apply_message(const SessionPtr& session, const std::string& text);
  void add_target(const SessionPtr& session, const ListenTarget& target);
  // ADD or RESET, the documents, CURRENT and a consistent point. Lock held.
  void send_state(ListenSession& session, const std::string& change_type, std::int32_t target_id,
                  const CollectionChanges& changes);
  // A NO_CHANGE for the whole stream as of `as_of`, unless the neverCurrent
  // switch holds consistency back. Lock held.
  void queue_consistent_point(ListenSession& session, std::int64_t as_of);
  bool refuses_handshakes() const;
  // Queues an error that ends the stream. Lock held.
  void fail_stream(ListenSession& session, int code, const std::string& status,
                   const std::string& message);
  // The current state again, for RESET or a filter. Without the lock.
  void resend_states(bool reset);
  void bill(const ListenSession& session, std::int64_t reads);
  std::string token_at(std::int64_t as_of) const;
  // Sends what each session has queued and forgets the sessions that ended.
  // Lock held.
  void flush_all();
  void run_timers();

  DocumentStore& documents_;
  std::string project_;
  std::string database_;
  std::atomic<std::int64_t> billed_reads_{0};

  mutable std::mutex mutex_;
  std::condition_variable timers_changed_;
  std::map<std::string, SessionPtr> sessions_;
  std::shared_ptr<ListenSession::SharedLimit> held_by_all_;
  ListenSwitches switches_;
  Clock::time_point next_heartbeat_;
  // How often a session was forgotten or let go of what it held, and how
  // often when their memory was last handed back.
  std::uint64_t let_go_ = 0;
  std::uint64_t let_go_when_released_ = 0;
  bool stopping_ = false;
  std::thread timers_;
};

}  // namespace tessivar::emulator
