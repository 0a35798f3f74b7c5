#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/tests/raw_connection.h"

namespace tessivar::emulator::testing {

using namespace std::chrono_literals;

// An HTTP answer read off a raw connection as it arrives: the head, then the
// body (Content-Length or chunked) with the transfer coding taken off.
class AnswerReader {
 public:
  explicit AnswerReader(RawConnection& connection) : connection_(connection) {}

  // False when no whole head came within `wait`.
  bool read_head(std::chrono::milliseconds wait);
  int status() const { return status_; }
  // By lower-case name; empty when absent.
  std::string header(const std::string& name) const;
  // Body bytes that arrived within `wait`.
  std::string read_body(std::chrono::milliseconds wait);
  // The rest of the body, until it ends, breaks or `wait` passes.
  std::string read_rest(std::chrono::milliseconds wait);
  // The body is complete.
  bool ended() const { return state_ == State::done; }
  // The connection closed before the body was complete.
  bool broken() const { return connection_.closed() && state_ != State::done; }

 private:
  enum class State { head, sized, chunk_size, chunk_data, chunk_end, trailer, done };
  std::string decode();

  RawConnection& connection_;
  std::string raw_;
  State state_ = State::head;
  int status_ = 0;
  std::map<std::string, std::string> headers_;
  std::size_t left_ = 0;
};

// The channel's framing: "<length in UTF-16 units>\n<payload>", one after
// another, fed in pieces of any size.
class FrameParser {
 public:
  void feed(const std::string& bytes) { buffer_ += bytes; }
  // The next whole payload; a malformed length fails the test.
  std::optional<std::string> next();
  bool empty() const { return buffer_.empty(); }

 private:
  std::string buffer_;
  // The payload being read: where it starts, how far it was scanned and how
  // many units that was, so that a large one arriving in many reads is
  // scanned once.
  std::optional<std::size_t> units_;
  std::size_t start_ = 0;
  std::size_t at_ = 0;
  std::size_t counted_ = 0;
};

struct WholeAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string http_session_id;
};

// "projects/demo-tessivar/databases/(default)"
std::string database();
// A ListenRequest adding a target on `collection` (below the documents root).
nlohmann::json add_target(const std::string& collection, int target_id,
                          const std::string& resume_token = "");
nlohmann::json remove_target(int target_id);

// Where the handshake carries the ID token: a real header, as native clients
// send it; the body's "headers" field, as the web client does since 2022; or
// the "$httpHeaders" URL parameter, as it did before.
enum class TokenPlace { header, body, url };

// One client of the Listen channel over raw HTTP, as a native client speaks it.
class ListenChannel {
 public:
  ListenChannel(int port, std::string bearer, TokenPlace place = TokenPlace::header)
      : port_(port), bearer_(std::move(bearer)), place_(place) {}

  // The handshake; keeps SID and gsessionid. `params` replace the usual ones.
  WholeAnswer handshake(const std::vector<nlohmann::json>& requests,
                        const std::optional<std::string>& params = std::nullopt);
  // The same with a body of any text.
  WholeAnswer handshake_body(const std::string& body,
                             const std::optional<std::string>& params = std::nullopt);
  WholeAnswer forward(const std::vector<nlohmann::json>& requests);
  // Sends a POST with these maps at `ofs` (a retry reuses an old one).
  WholeAnswer forward_at(int ofs, const std::vector<nlohmann::json>& requests);
  // The same with `params` as the whole query (e.g. one naming only the SID).
  WholeAnswer forward_with(const std::string& params, int ofs,
                           const std::vector<nlohmann::json>& requests);
  // The official web client POSTs it; older clients GET it.
  WholeAnswer terminate(const std::string& method = "POST");

  // Opens the backchannel GET with AID = the last array received.
  void open(bool long_poll = false, const std::string& extra_params = "");
  // The request open() sends.
  std::string backchannel_request(bool long_poll, const std::string& extra_params = "") const;
  // The GET's head has come: its status, 0 if none came.
  int open_status(std::chrono::milliseconds wait = 5s);
  // Arrays off the GET until `count` have come (or it ends, or `wait` passes).
  std::vector<nlohmann::json> arrays(std::size_t count, std::chrono::milliseconds wait = 5s);
  // Arrays until the GET ends (or `wait` passes).
  std::vector<nlohmann::json> arrays_until_end(std::chrono::milliseconds wait = 5s);
  AnswerReader& reader() { return *reader_; }
  // A whole GET: what a request on the channel without streaming gets back.
  WholeAnswer get(const std::string& params);

  const std::string& sid() const { return sid_; }
  std::int64_t aid() const { return aid_; }
  void set_aid(std::int64_t aid) { aid_ = aid; }
  std::string session_params() const;

 private:
  WholeAnswer exchange(const std::string& method, const std::string& params,
                       const std::string& body, bool with_bearer);
  std::vector<nlohmann::json> take_arrays(std::size_t count);

  int port_;
  std::string bearer_;
  TokenPlace place_;
  std::string sid_;
  std::string http_session_id_;
  std::int64_t aid_ = 0;
  int next_ofs_ = 0;
  int rid_ = 4711;
  std::unique_ptr<RawConnection> connection_;
  std::unique_ptr<AnswerReader> reader_;
  FrameParser frames_;
  std::vector<nlohmann::json> pending_;
};

}  // namespace tessivar::emulator::testing
