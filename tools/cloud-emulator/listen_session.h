#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/caller.h"
#include "tools/cloud-emulator/http_server.h"

namespace tessivar::emulator {

// One WebChannel session of the Listen stream: the arrays queued for the
// client until it acknowledges them, the backchannel GET they go out on, and
// the session's targets. Not thread-safe: the service guards it.
//
// What it holds for its client is bounded: an array that would take it past
// `max_held_bytes`, or take all sessions together past their shared limit,
// lets go of everything held and ends the session with an in-band
// RESOURCE_EXHAUSTED instead; the client resumes on a new session from the
// last token it took, and the server replays what it missed.
class ListenSession {
 public:
  using Clock = std::chrono::steady_clock;

  struct Backchannel {
    std::shared_ptr<DeferredAnswer> answer;
    bool long_poll = false;  // ends as soon as data has gone out
    bool buffered = false;   // lets nothing out until it ends
    Clock::time_point ends;
  };

  // What all sessions hold together, against one limit: each session's own
  // bound times the number of sessions would be gigabytes. Sessions may end
  // on any thread, so the count is atomic.
  class SharedLimit {
   public:
    explicit SharedLimit(std::size_t limit) : limit_(limit) {}
    std::size_t limit() const { return limit_; }
    bool fits(std::size_t bytes) const { return held_ + bytes <= limit_; }
    void add(std::size_t bytes) { held_ += bytes; }
    void remove(std::size_t bytes) { held_ -= bytes; }

   private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
  };

  ListenSession(std::string id, std::string http_session_id, Caller caller,
                std::size_t max_held_bytes, std::shared_ptr<SharedLimit> shared_limit);
  ~ListenSession();
  ListenSession(const ListenSession&) = delete;
  ListenSession& operator=(const ListenSession&) = delete;

  const std::string& id() const { return id_; }
  const std::string& http_session_id() const { return http_session_id_; }
  const Caller& caller() const { return caller_; }

  // The targets: id → collection path below the documents root.
  std::map<std::int32_t, std::string>& targets() { return targets_; }

  // Queues one array; ids count up from 1 (0 was the handshake's). Nothing
  // more is queued once the session has overflowed.
  void queue(nlohmann::json data);
  // A request of the client says it has every array up to `array_id`.
  void acknowledge(std::int64_t array_id);
  // Since when the client's requests have left arrays unacknowledged that
  // had gone out before them; nothing while they keep up.
  std::optional<Clock::time_point> lagging_since() const { return lagging_since_; }
  // True once, after the session let go of what it held.
  bool take_overflow() { return std::exchange(overflow_untold_, false); }
  // Forward messages up to this id have been applied; retries are skipped.
  std::int64_t next_message_id() const { return next_message_id_; }
  void set_next_message_id(std::int64_t id) { next_message_id_ = id; }

  // A new GET takes over from the one before, which ends.
  void attach(Backchannel backchannel);
  // Ends the GET, if any (a buffered one lets out what it held).
  void detach();
  bool has_backchannel() const { return backchannel_.has_value(); }
  const std::optional<Backchannel>& backchannel() const { return backchannel_; }
  // Sends the arrays the current GET has not carried yet. With
  // `cut_mid_chunk` (cleared once used) the chunk breaks off halfway and the
  // GET with it.
  void flush(bool& cut_mid_chunk);

  // After what is queued has gone out, the session ends.
  void close_after_delivery() { closing_ = true; }
  bool closing() const { return closing_; }
  // Ends the session now; its GET ends normally.
  void finish() {
    detach();
    over_ = true;
  }
  // Ended: the service forgets it.
  bool over() const { return over_; }

  std::int64_t last_sent_array() const { return last_sent_; }
  std::size_t unacknowledged_bytes() const;

  void touch() { last_activity_ = Clock::now(); }
  Clock::time_point last_activity() const { return last_activity_; }

 private:
  struct Array {
    std::int64_t id;
    std::string text;  // [id,data]
  };

  void overflow(const std::string& why);
  void hold(std::size_t bytes);
  void release(std::size_t bytes);

  std::string id_;
  std::string http_session_id_;
  Caller caller_;
  std::map<std::int32_t, std::string> targets_;

  std::deque<Array> outbox_;
  std::size_t max_held_bytes_;
  std::shared_ptr<SharedLimit> shared_limit_;
  std::size_t held_bytes_ = 0;  // the texts in outbox_
  bool overflowed_ = false;
  bool overflow_untold_ = false;
  std::optional<Clock::time_point> lagging_since_;
  std::int64_t next_array_ = 1;
  std::int64_t last_sent_ = 0;
  std::int64_t next_message_id_ = 0;

  std::optional<Backchannel> backchannel_;
  std::int64_t sent_on_backchannel_ = 0;  // highest id the current GET carried
  std::string held_;                      // what a buffered GET holds back
  bool closing_ = false;
  bool over_ = false;
  Clock::time_point last_activity_ = Clock::now();
};

}  // namespace tessivar::emulator
