/*
 * Keeps one session's outgoing arrays queued until the client acknowledges them, charging their
 * bytes both to the session and to the limit all sessions share. queue turns each message into
 * "[id,data]" text and stores it, unless a bound would be passed; then overflow drops everything
 * and leaves one error array. acknowledge frees the front of the queue and tracks since when the
 * client has lagged. attach and detach swap the backchannel GET, and flush writes, as one framed
 * chunk, each array the current GET has not carried yet, ending long polls after data and the
 * session once it is closing and everything has gone out.
 */
#include "tools/cloud-emulator/listen_session.h"

#include "tools/cloud-emulator/listen_responses.h"
#include "tools/cloud-emulator/webchannel_wire.h"

namespace tessivar::emulator {

namespace {

constexpr int kResourceExhausted = 8;  // gRPC

// The replace handler keeps dump from throwing on invalid UTF-8 in the data; bad bytes become
// replacement characters instead.
std::string array_text(std::int64_t id, nlohmann::json data) {
  return nlohmann::json::array({id, std::move(data)})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ListenSession::ListenSession(std::string id, std::string http_session_id, Caller caller,
                             std::size_t max_held_bytes, std::shared_ptr<SharedLimit> shared_limit)
    : id_(std::move(id)),
      http_session_id_(std::move(http_session_id)),
      caller_(std::move(caller)),
      max_held_bytes_(max_held_bytes),
      shared_limit_(std::move(shared_limit)) {}

// Returns whatever the outbox still holds to the shared limit, so the total stays right whichever
// thread drops the last reference.
ListenSession::~ListenSession() {
  release(held_bytes_);
}

void ListenSession::hold(std::size_t bytes) {
  held_bytes_ += bytes;
  shared_limit_->add(bytes);
}

void ListenSession::release(std::size_t bytes) {
  held_bytes_ -= bytes;
  shared_limit_->remove(bytes);
}

void ListenSession::queue(nlohmann::json data) {
  if (overflowed_) {
    return;
  }
  // The id is taken before the bounds checks, so an overflowing array still uses one up: if array
  // 5 overflows, the error goes out as 6.
  const std::int64_t id = next_array_++;
  std::string text = array_text(id, std::move(data));
  if (held_bytes_ + text.size() > max_held_bytes_) {
    return overflow("The stream holds more than " + std::to_string(max_held_bytes_) +
                    " bytes its client has not acknowledged");
  }
  if (!shared_limit_->fits(text.size())) {
    return overflow("The emulator's streams hold more than " +
                    std::to_string(shared_limit_->limit()) +
                    " bytes their clients have not acknowledged");
  }
  hold(text.size());
  outbox_.push_back({id, std::move(text)});
}

void ListenSession::overflow(const std::string& why) {
  overflowed_ = true;
  overflow_untold_ = true;
  closing_ = true;
  // A buffered GET's pending text is dropped too, so the error is all the client gets from here
  // on.
  held_ = std::string();
  const std::int64_t id = next_array_++;
  std::string error =
      array_text(id, stream_error(kResourceExhausted, "RESOURCE_EXHAUSTED",
                                  why + "; resume on a new stream from the last resume token."));
  release(held_bytes_);
  outbox_ = {};
  // The error goes out whatever the shared limit says: it is what lets go.
  hold(error.size());
  outbox_.push_back({id, std::move(error)});
}

void ListenSession::acknowledge(std::int64_t array_id) {
  // Pops each array up to `array_id`; an id below the front pops nothing.
  while (!outbox_.empty() && outbox_.front().id <= array_id) {
    release(outbox_.front().text.size());
    outbox_.pop_front();
  }
  // The client keeps up when nothing is left or the oldest array left has not gone out yet;
  // otherwise the lag keeps the time of the first request that fell behind.
  if (outbox_.empty() || outbox_.front().id > last_sent_) {
    lagging_since_.reset();
  } else if (!lagging_since_) {
    lagging_since_ = Clock::now();
  }
}

void ListenSession::attach(Backchannel backchannel) {
  detach();
  backchannel_ = std::move(backchannel);
  // Whatever is unacknowledged goes out again.
  sent_on_backchannel_ = 0;
  held_.clear();
  if (!backchannel_->buffered) {
    httplib::Response head;
    head.status = 200;
    head.set_header("Content-Type", "text/plain; charset=utf-8");
    head.set_header("Cache-Control", "no-cache, no-store");
    backchannel_->answer->begin(head);
  }
}

void ListenSession::detach() {
  if (!backchannel_) {
    return;
  }
  if (backchannel_->buffered) {
    httplib::Response whole;
    whole.status = 200;
    whole.set_content(held_, "text/plain; charset=utf-8");
    backchannel_->answer->reply(whole);
  } else {
    backchannel_->answer->end();
  }
  backchannel_.reset();
  held_.clear();
}

void ListenSession::flush(bool& cut_mid_chunk) {
  if (!backchannel_) {
    return;
  }
  if (!backchannel_->answer->open()) {
    backchannel_.reset();
    return;
  }
  std::string payload;
  for (const auto& array : outbox_) {
    // Arrays above the GET's mark join into one JSON array of arrays, e.g. ids 3 and 4 give
    // "[[3,…],[4,…]]".
    if (array.id > sent_on_backchannel_) {
      payload += (payload.empty() ? "[" : ",") + array.text;
      sent_on_backchannel_ = array.id;
    }
  }
  if (!payload.empty()) {
    payload += "]";
    last_sent_ = std::max(last_sent_, sent_on_backchannel_);
    const std::string chunk = frame_chunk(payload);
    if (backchannel_->buffered) {
      held_ += chunk;
    } else if (cut_mid_chunk) {
      cut_mid_chunk = false;
      // The arrays stay queued, so the next GET sends them again in full.
      backchannel_->answer->cut(chunk, chunk.size() / 2);
      backchannel_.reset();
      return;
    } else if (!backchannel_->answer->send(chunk)) {
      backchannel_.reset();
      return;
    }
    if (backchannel_->long_poll) {
      detach();
    }
  }
  // A closing session ends only once its last queued array has gone out on this GET.
  if (closing_ && (outbox_.empty() || outbox_.back().id <= sent_on_backchannel_)) {
    detach();
    over_ = true;
  }
}

std::size_t ListenSession::unacknowledged_bytes() const {
  std::size_t bytes = 0;
  for (const auto& array : outbox_) {
    // Arrays queued but not yet sent do not count.
    if (array.id <= last_sent_) {
      bytes += array.text.size();
    }
  }
  return bytes;
}

}  // namespace tessivar::emulator
