/*
 * Serves HTTP/1.x on loopback from one poll loop, with handlers run on a pool of worker threads.
 * serve_loop owns every Connection and moves it through phases: idle, head, body, handling, then
 * writing or streaming, then idle or head again, or lingering before it closes. Once a body is
 * complete, advance queues a Job under mutex_. A worker runs the handler and posts the answer
 * through post_answer, which queues it in answers_ and writes to the wake pipe, so the loop runs
 * take_answers. A handler may defer instead: a DeferredAnswer posts a whole answer or a chunked
 * stream from any thread and learns through the shared connected flag when the loop has closed the
 * connection. Deadlines expire connections, and at the connection cap the longest-waiting idle or
 * unfinished one gives way to a new one.
 */
#include "tools/cloud-emulator/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tools/cloud-emulator/http_request_head.h"

namespace tessivar::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// Size of the stack buffer for each recv in on_readable.
constexpr std::size_t kReadChunk = 64 * 1024;
// After an answer that ends the connection, what the peer still sends is
// read and dropped for this long, so closing with unread data does not reset
// the connection before the peer has read the answer.
constexpr std::chrono::milliseconds kLingerTime{2'000};

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // A status not listed still gets a well-formed status line.
      return "Status";
  }
}

std::string serialize_head(const httplib::Response& res, bool close, bool chunked) {
  std::string out =
      "HTTP/1.1 " + std::to_string(res.status) + " " + reason_phrase(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    // These three are written by the server itself, so they always match the body it sends and its
    // decision to close.
    if (name != "Content-Length" && name != "Connection" && name != "Transfer-Encoding") {
      out += name + ": " + value + "\r\n";
    }
  }
  out += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                 : "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

std::string serialize(const httplib::Response& res, bool close) {
  return serialize_head(res, close, false) + res.body;
}

// One piece of a chunked body; an empty piece would end the body, so it has
// no chunk at all.
std::string chunk_of(std::string_view piece) {
  if (piece.empty()) {
    return "";
  }
  char size[20];
  // 20 bytes hold up to 16 hex digits plus CRLF and NUL. A 300-byte piece starts with "12c\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + std::string(piece) + "\r\n";
}

// The zero-size chunk that ends a chunked body, with no trailers.
constexpr char kLastChunk[] = "0\r\n\r\n";

}  // namespace

// connected_ starts true. The first posted answer hands it to the Connection, and close_connection
// sets it false.
DeferredAnswer::DeferredAnswer(HttpServer& server, std::uint64_t connection, bool keep_alive)
    : server_(server),
      connection_(connection),
      keep_alive_(keep_alive),
      connected_(std::make_shared<std::atomic<bool>>(true)) {}

// An answer dropped unfinished ends the connection. If nothing went out, an empty head is posted
// so the loop enters streaming, and the cut then closes the connection without an answer.
// Otherwise the chunked body stops unterminated.
DeferredAnswer::~DeferredAnswer() {
  if (!finished_) {
    if (!begun_) {
      begun_ = true;
      server_.post_answer({connection_, "", true, AnswerPart::head, connected_});
    }
    finish("", AnswerPart::cut);
  }
}

void DeferredAnswer::reply(const httplib::Response& res) {
  // begun_ makes the first of reply and begin win; any later one is ignored. Setting finished_
  // keeps the destructor from cutting.
  if (begun_.exchange(true)) {
    return;
  }
  finished_ = true;
  server_.post_answer(
      {connection_, serialize(res, !keep_alive_), !keep_alive_, AnswerPart::whole, connected_});
}

void DeferredAnswer::begin(const httplib::Response& head) {
  if (begun_.exchange(true)) {
    return;
  }
  // The head's own body, if any, goes out as the first chunk.
  server_.post_answer({connection_, serialize_head(head, !keep_alive_, true) + chunk_of(head.body),
                       !keep_alive_, AnswerPart::head, connected_});
}

bool DeferredAnswer::send(std::string_view piece) {
  // Returns false before begin, after end or cut, or once the loop has closed the connection, so
  // the producer can stop.
  if (!begun_ || !open()) {
    return false;
  }
  if (!piece.empty()) {
    // Empty pieces are skipped, since chunk_of gives nothing for them.
    server_.post_answer({connection_, chunk_of(piece), false, AnswerPart::piece, connected_});
  }
  return true;
}

void DeferredAnswer::end() {
  // end without begin sends an empty 200 stream.
  if (!begun_) {
    httplib::Response empty;
    empty.status = 200;
    begin(empty);
  }
  finish(kLastChunk, AnswerPart::last);
}

void DeferredAnswer::cut(std::string_view piece, std::size_t keep) {
  if (!begun_) {
    httplib::Response empty;
    empty.status = 200;
    begin(empty);
  }
  std::string chunk = chunk_of(piece);
  if (!chunk.empty()) {
    // Drops the trailing CRLF and all but keep bytes of the piece, so the size line promises more
    // than arrives: piece "abcdef" with keep 2 gives "6\r\nab", and the connection then closes.
    chunk.resize(chunk.size() - 2 - piece.size() + std::min(keep, piece.size()));
  }
  finish(std::move(chunk), AnswerPart::cut);
}

void DeferredAnswer::finish(std::string bytes, AnswerPart part) {
  // Only the first of end, cut or the destructor posts anything.
  if (finished_.exchange(true)) {
    return;
  }
  server_.post_answer({connection_, std::move(bytes), !keep_alive_, part, connected_});
}

bool DeferredAnswer::open() const {
  return !finished_ && *connected_;
}

std::shared_ptr<DeferredAnswer> Exchange::defer() {
  // Repeated calls return the same DeferredAnswer.
  if (!deferred_) {
    deferred_ = std::make_shared<DeferredAnswer>(server_, connection_, keep_alive_);
  }
  return deferred_;
}

struct HttpServer::Connection {
  // `streaming`: the head of a chunked answer is out, more may follow.
  enum class Phase { idle, head, body, handling, writing, streaming, lingering };
  // How a streamed answer ends once its queued bytes are written.
  enum class Ending { none, last, cut };

  // Key in connections_, taken from next_id_ and incremented on each accept.
  std::uint64_t id;
  int fd;
  Phase phase = Phase::idle;
  // Received bytes not yet consumed; after a head, the start of its body or of a pipelined
  // request.
  std::string in;
  RequestHead head;
  // Bytes to write, of which the first sent are already out.
  std::string out;
  std::size_t sent = 0;
  bool close_after_write = false;
  Ending ending = Ending::none;
  std::shared_ptr<std::atomic<bool>> connected;
  // When expire acts on the connection; time_point::max() means never.
  Clock::time_point deadline;
  // Since it was accepted, began a request or finished an answer.
  Clock::time_point waiting_since;
  // Marks an idle connection as kept alive after an answer rather than never used; longest_waiting
  // ranks the two differently.
  bool answered = false;
  // The turn_ the connection was accepted in, so it cannot be evicted in that same turn.
  std::uint64_t accepted_turn = 0;

  bool has_unsent() const { return sent < out.size(); }
};

HttpServer::HttpServer(HttpLimits limits, Handler handler, ErrorAnswer on_http_error,
                       BodyLimit body_limit)
    : limits_(limits),
      handler_(std::move(handler)),
      on_http_error_(std::move(on_http_error)),
      body_limit_(std::move(body_limit)) {
  // Non-blocking, so wake never blocks and the drain in serve_loop stops. If the pipe cannot be
  // made, bind refuses to start.
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

// Open connections are closed without an answer.
HttpServer::~HttpServer() {
  for (auto& [id, connection] : connections_) {
    ::close(connection->fd);
  }
  for (int fd : {listen_fd_, wake_read_, wake_write_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

int HttpServer::bind(int port) {
  if (wake_read_ < 0) {
    return -1;
  }
  // Bound to loopback only.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 lets the kernel choose; getsockname reads back the port actually bound, which bind
  // returns.
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    ::close(fd);
    return -1;
  }
  listen_fd_ = fd;
  return ntohs(bound.sin_port);
}

bool HttpServer::run() {
  if (listen_fd_ < 0) {
    return false;
  }
  // Workers start before the loop. Once it stops, queued jobs are dropped and the workers are
  // woken to see stopping_.
  for (std::size_t i = 0; i < limits_.workers; ++i) {
    workers_.emplace_back([this] { work(); });
  }
  serve_loop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) {
    worker.join();
  }
  workers_.clear();
  return true;
}

void HttpServer::stop() {
  stopping_ = true;
  wake();
}

void HttpServer::wake() {
  const char byte = 1;
  // A full pipe already wakes the loop.
  [[maybe_unused]] auto ignored = ::write(wake_write_, &byte, 1);
}

void HttpServer::serve_loop() {
  std::vector<pollfd> polled;
  std::vector<std::uint64_t> ids;
  while (!stopping_) {
    // Counts loop turns; compared with accepted_turn.
    ++turn_;
    polled.clear();
    ids.clear();
    // Index 0 is always the wake pipe and index 1 the listener; connections follow in the order of
    // ids, hence i + 2 below.
    polled.push_back({wake_read_, POLLIN, 0});
    const auto now = Clock::now();
    const bool resumed = now >= accept_resumes_;
    // At the cap the listener is still polled while some connection could be evicted.
    const bool accepting =
        resumed && (connections_.size() < limits_.max_connections || longest_waiting() != nullptr);
    // With no events, the listener keeps its index without waking the loop.
    polled.push_back({listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    // The loop wakes at least once a second; deadlines are checked every turn.
    auto next_deadline = now + std::chrono::seconds(1);
    if (!resumed) {
      next_deadline = std::min(next_deadline, accept_resumes_);
    }
    for (const auto& [id, connection] : connections_) {
      using Phase = Connection::Phase;
      short events = 0;
      // A connection in handling is not polled at all, so what its peer sends meanwhile stays in
      // the socket until an answer is queued.
      if (connection->phase == Phase::writing ||
          (connection->phase == Phase::streaming && connection->has_unsent())) {
        events = POLLOUT;
      } else if (connection->phase != Phase::handling &&
                 !(connection->phase == Phase::streaming &&
                   connection->in.size() >= limits_.max_head_bytes)) {
        // Behind a streamed answer, a head's worth of what follows is read;
        // the rest waits with the peer until the answer ends.
        events = POLLIN;
      }
      if (events != 0) {
        polled.push_back({connection->fd, events, 0});
        ids.push_back(id);
        next_deadline = std::min(next_deadline, connection->deadline);
      }
    }
    // Rounded up so the loop does not wake just before a deadline and spin; a deadline already
    // past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now());
    ::poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count())));

    if ((polled[0].revents & POLLIN) != 0) {
      char drained[256];
      // Drains every wake byte, because one take_answers serves all answers posted so far.
      while (::read(wake_read_, drained, sizeof drained) > 0) {
      }
      take_answers();
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const short revents = polled[i + 2].revents;
      auto found = connections_.find(ids[i]);
      // The connection may have been closed earlier in this turn, for example by take_answers, so
      // it is looked up again.
      if (revents == 0 || found == connections_.end()) {
        continue;
      }
      Connection& connection = *found->second;
      // A connection is polled for only one of the two. Hang-up or error without POLLOUT goes to
      // on_readable, whose recv then fails or returns 0 and closes the connection.
      if ((revents & POLLOUT) != 0) {
        on_writable(connection);
      } else {
        on_readable(connection);
      }
    }
    // After the connections' own events, so that one accepted in the last
    // turn has had its request read before others are let in.
    if ((polled[1].revents & POLLIN) != 0) {
      accept_all();
    }
    expire(Clock::now());
  }
}

// Who gives way at the cap: first a connection still without a complete
// request (a peer that trickles its head or says nothing; otherwise such
// peers would keep everyone else out until they time out), then one idle
// after an answer (clients expect a kept-alive connection to be closed at
// any time) or lingering after its last; of those the one waiting longest.
HttpServer::Connection* HttpServer::longest_waiting() {
  using Phase = Connection::Phase;
  // Rank 0 is a request not yet complete, 1 is idle after an answer or lingering, and -1
  // (handling, writing, streaming) is never evicted. The lowest rank wins, and within a rank the
  // oldest waiting_since.
  auto rank = [](const Connection& connection) {
    switch (connection.phase) {
      case Phase::idle:
        return connection.answered ? 1 : 0;
      case Phase::head:
      case Phase::body:
        return 0;
      case Phase::lingering:
        return 1;
      default:
        return -1;
    }
  };
  Connection* found = nullptr;
  int found_rank = 0;
  for (const auto& [id, connection] : connections_) {
    const int connection_rank = rank(*connection);
    // Skipping this turn's connections stops accept_all from evicting what it just accepted; at
    // the cap with only new connections, accepting stops.
    if (connection_rank < 0 || connection->accepted_turn == turn_) {
      continue;
    }
    if (found == nullptr || connection_rank < found_rank ||
        (connection_rank == found_rank && connection->waiting_since < found->waiting_since)) {
      found = connection.get();
      found_rank = connection_rank;
    }
  }
  return found;
}

bool HttpServer::has_room() {
  return connections_.size() < limits_.max_connections || longest_waiting() != nullptr;
}

std::size_t HttpServer::open_streams() const {
  std::size_t streams = 0;
  for (const auto& [id, connection] : connections_) {
    streams += connection->phase == Connection::Phase::streaming ? 1 : 0;
  }
  return streams;
}

void HttpServer::pause_accepting() {
  using std::chrono::milliseconds;
  // From 0 the clamp gives 50 ms, then 100, 200 and so on, up to 1 s; a successful accept resets
  // it.
  accept_pause_ = std::clamp(accept_pause_ * 2, milliseconds(50), milliseconds(1'000));
  accept_resumes_ = Clock::now() + accept_pause_;
}

void HttpServer::accept_all() {
  while (has_room()) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      // When descriptors or memory run out, the listener is left unpolled for a while; EAGAIN
      // simply ends the loop.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pause_accepting();
      }
      return;
    }
    accept_pause_ = std::chrono::milliseconds(0);
    if (connections_.size() >= limits_.max_connections) {
      // has_room has just found a connection to evict, and nothing has changed since.
      close_connection(longest_waiting()->id);
    }
    // A streamed answer's pieces are small writes one after another; with
    // Nagle's algorithm each would wait for the peer's delayed ACK.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->id = next_id_++;
    connection->fd = fd;
    connection->waiting_since = Clock::now();
    // A fresh connection has idle_timeout to send its first byte.
    connection->deadline = connection->waiting_since + limits_.idle_timeout;
    connection->accepted_turn = turn_;
    connections_.emplace(connection->id, std::move(connection));
  }
}

void HttpServer::on_readable(Connection& connection) {
  using Phase = Connection::Phase;
  char buffer[kReadChunk];
  // One recv per readable event; anything left is read on a later turn.
  const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return;
  }
  if (n <= 0) {
    // The peer has gone (or closed its side, which HTTP/1.1 clients do only
    // when they are done); a request cut short gets no answer.
    close_connection(connection.id);
    return;
  }
  // A lingering connection's bytes are read and dropped; only end of stream or its deadline closes
  // it.
  if (connection.phase == Phase::lingering) {
    return;
  }
  connection.in.append(buffer, static_cast<std::size_t>(n));
  if (connection.phase == Phase::streaming) {
    // Sent behind a request still being answered; read once it is done.
    return;
  }
  // The first byte of a request starts the head deadline.
  if (connection.phase == Phase::idle) {
    connection.phase = Phase::head;
    connection.waiting_since = Clock::now();
    connection.deadline = connection.waiting_since + limits_.head_deadline;
  }
  advance(connection);
}

void HttpServer::advance(Connection& connection) {
  using Phase = Connection::Phase;
  if (connection.phase == Phase::head) {
    const std::size_t end = find_head_end(connection.in);
    // end is never past in.size(), so a complete but overlong head and an unfinished one longer
    // than the limit both reach the 400; an unfinished head within the limit waits.
    if (end == std::string::npos || end > limits_.max_head_bytes) {
      if (connection.in.size() > limits_.max_head_bytes) {
        fail_request(
            connection, 400,
            "The request head exceeds " + std::to_string(limits_.max_head_bytes) + " bytes.");
      }
      return;
    }
    auto parsed = parse_request_head(std::string_view(connection.in).substr(0, end));
    // Head bytes are dropped; what remains starts the body.
    connection.in.erase(0, end);
    if (auto* failure = std::get_if<HeadFailure>(&parsed)) {
      fail_request(connection, failure->http_status, failure->message);
      return;
    }
    connection.head = std::move(std::get<RequestHead>(parsed));
    std::size_t limit = limits_.max_body_bytes;
    // body_limit_ can only lower the server-wide limit for a request.
    if (body_limit_) {
      limit = std::min(limit, body_limit_(connection.head.request));
    }
    if (connection.head.body_length > limit) {
      fail_request(connection, 413,
                   "Request payload size exceeds the limit: " + std::to_string(limit) + " bytes.");
      return;
    }
    // The body arrives into one block of its own size, handed on whole.
    connection.in.reserve(connection.head.body_length);
    // Sent only while part of the body is still missing.
    if (connection.head.expects_continue && connection.in.size() < connection.head.body_length) {
      // Small enough to go out at once on a fresh connection; if it does
      // not, the client sends the body after its own wait anyway.
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] auto ignored =
          ::send(connection.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
    }
    connection.phase = Phase::body;
    connection.deadline = Clock::now() + limits_.body_deadline;
  }
  // Also reached at once for a zero-length body or a body that came with the head.
  if (connection.phase == Phase::body && connection.in.size() >= connection.head.body_length) {
    httplib::Request request = std::move(connection.head.request);
    // On an exact fit the buffer is moved into the request; otherwise the surplus is a pipelined
    // request and stays in in.
    if (connection.in.size() == connection.head.body_length) {
      request.body = std::move(connection.in);
      connection.in = std::string();
    } else {
      request.body = connection.in.substr(0, connection.head.body_length);
      connection.in.erase(0, connection.head.body_length);
    }
    connection.phase = Phase::handling;
    // No deadline while the handler runs; queuing an answer sets a new one.
    connection.deadline = Clock::time_point::max();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // head.keep_alive is still valid after head.request was moved out.
      jobs_.push_back({connection.id, std::move(request), connection.head.keep_alive});
    }
    work_ready_.notify_one();
  }
}

void HttpServer::fail_request(Connection& connection, int http_status, const std::string& message) {
  httplib::Response res;
  res.status = http_status;
  on_http_error_(http_status, message, res);
  // Refusals always close the connection after they are written.
  queue_answer(connection, serialize(res, true), true);
}

void HttpServer::queue_answer(Connection& connection, std::string bytes, bool close) {
  connection.phase = Connection::Phase::writing;
  connection.out = std::move(bytes);
  connection.sent = 0;
  connection.close_after_write = close;
  connection.deadline = Clock::now() + limits_.write_deadline;
  // Writes at once; what the socket does not take waits for POLLOUT.
  on_writable(connection);
}

void HttpServer::on_writable(Connection& connection) {
  using Phase = Connection::Phase;
  while (connection.sent < connection.out.size()) {
    const ssize_t n = ::send(connection.fd, connection.out.data() + connection.sent,
                             connection.out.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    if (n <= 0) {
      close_connection(connection.id);
      return;
    }
    connection.sent += static_cast<std::size_t>(n);
  }
  // Frees the buffer rather than keeping its capacity.
  connection.out = std::string();
  connection.sent = 0;
  if (connection.phase == Phase::streaming) {
    if (connection.ending == Connection::Ending::none) {
      // The stream stays open with nothing queued, so no deadline applies until the next piece.
      connection.deadline = Clock::time_point::max();
      return;
    }
    if (connection.ending == Connection::Ending::cut) {
      close_connection(connection.id);
      return;
    }
    // After the last chunk, the answer finishes like an ordinary one.
    connection.ending = Connection::Ending::none;
    connection.phase = Phase::writing;
  }
  finish_answer(connection);
}

void HttpServer::finish_answer(Connection& connection) {
  using Phase = Connection::Phase;
  connection.answered = true;
  connection.waiting_since = Clock::now();
  if (connection.close_after_write) {
    ::shutdown(connection.fd, SHUT_WR);
    connection.in.clear();
    connection.phase = Phase::lingering;
    connection.deadline = Clock::now() + kLingerTime;
    return;
  }
  // A request sent behind the last one (pipelined) is read on at once.
  if (connection.in.empty()) {
    connection.phase = Phase::idle;
    connection.deadline = Clock::now() + limits_.idle_timeout;
  } else {
    connection.phase = Phase::head;
    connection.deadline = Clock::now() + limits_.head_deadline;
    advance(connection);
  }
}

void HttpServer::take_answers() {
  std::vector<Answer> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One lock takes every posted answer; they are applied in posting order.
    answers.swap(answers_);
  }
  for (auto& answer : answers) {
    auto found = connections_.find(answer.connection);
    // Answers for connections already closed are dropped.
    if (found != connections_.end()) {
      continue_answer(*found->second, answer);
    }
  }
}

void HttpServer::continue_answer(Connection& connection, Answer& answer) {
  using Phase = Connection::Phase;
  // Answers from workers carry no flag; only a DeferredAnswer supplies one.
  if (answer.connected) {
    connection.connected = answer.connected;
  }
  if (answer.part == AnswerPart::whole) {
    // A whole answer is ignored unless the connection is waiting for one.
    if (connection.phase == Phase::handling) {
      queue_answer(connection, std::move(answer.bytes), answer.close);
    }
    return;
  }
  if (answer.part == AnswerPart::head) {
    if (connection.phase != Phase::handling) {
      return;
    }
    // This connection is not streaming yet, so it is not counted: with max_streams 4 and four
    // streams open, it gets the 503.
    if (open_streams() >= limits_.max_streams) {
      // Closed after the refusal: the owner's later pieces find no connection.
      if (connection.connected) {
        *connection.connected = false;
      }
      fail_request(connection, 503,
                   "At most " + std::to_string(limits_.max_streams) +
                       " answers are streamed at once; try again later.");
      return;
    }
    connection.phase = Phase::streaming;
    connection.ending = Connection::Ending::none;
    connection.out.clear();
    connection.sent = 0;
  } else if (connection.phase != Phase::streaming) {
    return;
  }
  // A new write deadline starts only when the buffer had emptied, so while bytes are still unsent
  // the earlier deadline stands.
  if (!connection.has_unsent()) {
    connection.out.clear();
    connection.sent = 0;
    connection.deadline = Clock::now() + limits_.write_deadline;
  }
  connection.out += answer.bytes;
  if (answer.part == AnswerPart::last) {
    connection.ending = Connection::Ending::last;
    // The close decision comes from the DeferredAnswer's keep_alive.
    connection.close_after_write = answer.close;
  } else if (answer.part == AnswerPart::cut) {
    connection.ending = Connection::Ending::cut;
  }
  on_writable(connection);
}

void HttpServer::post_answer(Answer answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  wake();
}

void HttpServer::expire(Clock::time_point now) {
  using Phase = Connection::Phase;
  std::vector<std::uint64_t> due;
  for (const auto& [id, connection] : connections_) {
    if (connection->deadline <= now) {
      due.push_back(id);
    }
  }
  for (std::uint64_t id : due) {
    Connection& connection = *connections_.at(id);
    // Head and body timeouts get a 408 answer; any other expired connection, whether idle,
    // writing, streaming or lingering, is closed without one.
    if (connection.phase == Phase::head) {
      fail_request(connection, 408,
                   "The request head did not arrive within " +
                       std::to_string(limits_.head_deadline.count()) + " ms.");
    } else if (connection.phase == Phase::body) {
      fail_request(connection, 408,
                   "The request body did not arrive within " +
                       std::to_string(limits_.body_deadline.count()) + " ms after its head.");
    } else {
      close_connection(id);
    }
  }
}

void HttpServer::close_connection(std::uint64_t id) {
  auto found = connections_.find(id);
  if (found != connections_.end()) {
    // connected is null until a deferred answer has reached the connection.
    if (found->second->connected) {
      *found->second->connected = false;
    }
    ::close(found->second->fd);
    // accept_resumes_ is then reset, so the listener is polled again at once now that a descriptor
    // is free.
    connections_.erase(found);
    // A descriptor is free again.
    accept_resumes_ = {};
  }
}

void HttpServer::work() {
  while (true) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // On stop a worker returns even when jobs are still queued.
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    httplib::Response res;
    res.status = 200;
    Exchange exchange(*this, job.connection, job.keep_alive);
    bool failed = false;
    try {
      handler_(job.request, res, exchange);
    } catch (...) {
      failed = true;
      res = httplib::Response();
      res.status = 500;
      on_http_error_(500, "Internal error.", res);
    }
    // A deferred answer is sent by its DeferredAnswer, and res is dropped; only after an exception
    // is res sent through it, which does nothing if the stream has begun.
    if (exchange.deferred()) {
      // Without effect when the answer has begun meanwhile.
      if (failed) {
        exchange.defer()->reply(res);
      }
      continue;
    }
    // Worker answers carry no connected flag; whether to close follows the request's keep_alive.
    post_answer({job.connection, serialize(res, !job.keep_alive), !job.keep_alive,
                 AnswerPart::whole, nullptr});
  }
}

}  // namespace tessivar::emulator
