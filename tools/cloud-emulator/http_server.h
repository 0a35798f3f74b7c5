#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tessivar::emulator {

// What one connection may take, and how long. A peer that sends slowly or
// not at all costs only its own connection: one thread waits on every
// connection at once, and workers see only requests that arrived whole.
struct HttpLimits {
  // Firestore's limit on one request; a route may take less (BodyLimit).
  std::size_t max_body_bytes = 10 * 1024 * 1024;
  std::size_t max_head_bytes = 64 * 1024;
  // From a request's first byte until its head has arrived.
  std::chrono::milliseconds head_deadline{10'000};
  // From the end of the head until the body has arrived.
  std::chrono::milliseconds body_deadline{30'000};
  // A kept-alive connection with no request and no answer in progress.
  std::chrono::milliseconds idle_timeout{60'000};
  // Until an answer has been taken by the peer.
  std::chrono::milliseconds write_deadline{30'000};
  // Connections open at once; more wait in the listen backlog. Well below
  // the usual limit of 1024 descriptors a process may hold. At the cap, the
  // connection that has waited longest for a complete request gives way to a
  // new one, then the one idle longest after an answer.
  std::size_t max_connections = 256;
  // Streamed answers open at once (a Listen GET lasts a minute): past this a
  // new one is refused with 503, so streams never hold every connection.
  std::size_t max_streams = 128;
  // Requests handled at once (a handler may sleep for an injected delay).
  std::size_t workers = 32;
};

class HttpServer;

// How the bytes of an answer continue what its connection is sending.
enum class AnswerPart {
  whole,  // a complete answer
  head,   // the start of a streamed answer
  piece,  // more of it
  last,   // its end
  cut,    // its last bytes before the connection drops
};

// An answer given after the handler has returned: whole, or in pieces with
// chunked transfer coding for as long as its owner wants. Any thread; calls
// take effect in the order they are made. An answer still unfinished when
// its last owner lets go is cut off.
class DeferredAnswer {
 public:
  DeferredAnswer(HttpServer& server, std::uint64_t connection, bool keep_alive);
  ~DeferredAnswer();
  DeferredAnswer(const DeferredAnswer&) = delete;
  DeferredAnswer& operator=(const DeferredAnswer&) = delete;

  // The whole answer at once (Content-Length), unless one has begun.
  void reply(const httplib::Response& res);
  // The status and headers of `head`; the body follows through send().
  void begin(const httplib::Response& head);
  // One piece of the body; false once the answer is over or the peer has gone.
  bool send(std::string_view piece);
  // The end of the body.
  void end();
  // The chunk that would carry `piece` with only its first `keep` bytes of
  // data, then the connection drops: a body broken off inside a piece.
  void cut(std::string_view piece, std::size_t keep);
  // False once the answer is over or the peer has gone.
  bool open() const;

 private:
  friend class HttpServer;
  void finish(std::string bytes, AnswerPart part);

  HttpServer& server_;
  const std::uint64_t connection_;
  const bool keep_alive_;
  std::atomic<bool> begun_{false};
  std::atomic<bool> finished_{false};
  // Cleared by the server when the connection goes.
  std::shared_ptr<std::atomic<bool>> connected_;
};

// What a handler may do besides filling in its response: defer the answer.
class Exchange {
 public:
  Exchange(HttpServer& server, std::uint64_t connection, bool keep_alive)
      : server_(server), connection_(connection), keep_alive_(keep_alive) {}
  // The response object is then ignored; the returned answer is sent instead.
  std::shared_ptr<DeferredAnswer> defer();
  bool deferred() const { return deferred_ != nullptr; }

 private:
  HttpServer& server_;
  std::uint64_t connection_;
  bool keep_alive_;
  std::shared_ptr<DeferredAnswer> deferred_;
};

// HTTP/1.1 on 127.0.0.1 for the emulator: keep-alive, Content-Length bodies,
// "Expect: 100-continue", answers deferred or streamed (DeferredAnswer). The
// handler runs on a worker thread with the whole request; failures of the
// HTTP layer itself are answered through `on_http_error` (status and
// message), in the same shape as the handler's.
class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, Exchange&)>;
  using ErrorAnswer =
      std::function<void(int http_status, const std::string& message, httplib::Response& res)>;
  // The most a request's route takes as a body, from its head; a longer body
  // is refused with 413 before it is read. Runs on the serving thread.
  using BodyLimit = std::function<std::size_t(const httplib::Request& head)>;

  HttpServer(HttpLimits limits, Handler handler, ErrorAnswer on_http_error,
             BodyLimit body_limit = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free one); the bound port, or -1.
  int bind(int port);
  // Serves until stop(); false when it could not start.
  bool run();
  // Safe from any thread, also before run().
  void stop();

 private:
  struct Connection;
  struct Job {
    std::uint64_t connection;
    httplib::Request request;
    bool keep_alive = true;
  };
  friend class DeferredAnswer;
  friend class Exchange;
  struct Answer {
    std::uint64_t connection;
    std::string bytes;
    bool close;
    AnswerPart part = AnswerPart::whole;
    std::shared_ptr<std::atomic<bool>> connected;
  };

  void serve_loop();
  Connection* longest_waiting();
  bool has_room();
  std::size_t open_streams() const;
  void pause_accepting();
  void accept_all();
  void on_readable(Connection& connection);
  void advance(Connection& connection);
  void on_writable(Connection& connection);
  void fail_request(Connection& connection, int http_status, const std::string& message);
  void queue_answer(Connection& connection, std::string bytes, bool close);
  void continue_answer(Connection& connection, Answer& answer);
  void finish_answer(Connection& connection);
  void post_answer(Answer answer);
  void take_answers();
  void expire(std::chrono::steady_clock::time_point now);
  void close_connection(std::uint64_t id);
  void work();
  void wake();

  HttpLimits limits_;
  Handler handler_;
  ErrorAnswer on_http_error_;
  BodyLimit body_limit_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::atomic<bool> stopping_{false};
  // Out of descriptors: accepting waits until a connection closes or a
  // growing pause has passed, rather than being woken again and again by the
  // peers in the backlog.
  std::chrono::steady_clock::time_point accept_resumes_{};
  std::chrono::milliseconds accept_pause_{0};
  // Each turn of the loop; a connection accepted in this one has not been
  // read yet and never gives way.
  std::uint64_t turn_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> jobs_;
  std::vector<Answer> answers_;
  std::vector<std::thread> workers_;
};

}  // namespace tessivar::emulator
