/*
 * Speaks the Listen channel over raw HTTP from the client side. ListenChannel builds handshake,
 * forward and terminate POSTs and the streaming backchannel GET, and reads each answer through
 * AnswerReader, which parses the head and strips Content-Length or chunked coding as bytes arrive.
 * FrameParser cuts the decoded GET body into length-prefixed payloads, each a JSON array of arrays
 * whose first element is an array ID. A handshake comes first: it stores the SID and session id
 * that session_params puts on later requests. open() must precede open_status, arrays and
 * reader(), since they dereference the reader it creates, and arrays raises aid_ so the next open
 * acknowledges what came.
 */
#include "tools/cloud-emulator/tests/listen_channel.h"

#include <cctype>

#include <gtest/gtest.h>

namespace tessivar::emulator::testing {
namespace {

const std::string kChannel = "/google.firestore.v1.Firestore/Listen/channel";

// Keeps bytes std::isalnum accepts and -_.~, and writes every other byte as '%' with two uppercase
// hex digits, high nibble first; e.g. '/' (0x2F) becomes "%2F".
std::string url_encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Request keys are numbered from 0 within this body, whatever `ofs` is; e.g. two requests at ofs 2
// give "count=2&ofs=2&req0___data__=...&req1___data__=...".
std::string maps_body(int ofs, const std::vector<nlohmann::json>& requests) {
  std::string body = "count=" + std::to_string(requests.size()) + "&ofs=" + std::to_string(ofs);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    body += "&req" + std::to_string(i) + "___data__=" + url_encode(requests[i].dump());
  }
  return body;
}

}  // namespace

// Each read is limited to the time left; on timeout or a closed connection it returns false and
// keeps what arrived in raw_. Bytes past the blank line stay in raw_ for decode().
bool AnswerReader::read_head(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::size_t head_end = std::string::npos;
  while ((head_end = raw_.find("\r\n\r\n")) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || connection_.closed()) {
      return false;
    }
    raw_ += connection_.read_some(left);
  }
  const std::string head = raw_.substr(0, head_end);
  raw_.erase(0, head_end + 4);
  // The three characters after the first space, e.g. "HTTP/1.1 429 Too Many Requests" gives 429.
  status_ = std::stoi(head.substr(head.find(' ') + 1, 3));
  std::size_t at = head.find("\r\n");
  // Each header line runs from one CRLF to the next; names are lower-cased so header() must be
  // asked in lower case, a repeated name keeps its last value, and leading blanks are cut, so
  // "Content-Type:text/plain" and "Content-Type: text/plain" give the same value.
  while (at != std::string::npos) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      headers_[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = next;
  }
  // Chunked coding wins over Content-Length; with neither, the body is empty and the answer is
  // done at once.
  if (lower(header("transfer-encoding")) == "chunked") {
    state_ = State::chunk_size;
  } else {
    left_ = header("content-length").empty() ? 0 : std::stoul(header("content-length"));
    state_ = left_ > 0 ? State::sized : State::done;
  }
  return true;
}

std::string AnswerReader::header(const std::string& name) const {
  auto found = headers_.find(name);
  return found == headers_.end() ? "" : found->second;
}

std::string AnswerReader::decode() {
  std::string out;
  while (true) {
    if (state_ == State::sized || state_ == State::chunk_data) {
      const std::size_t take = std::min(left_, raw_.size());
      out += raw_.substr(0, take);
      raw_.erase(0, take);
      left_ -= take;
      if (left_ > 0) {
        return out;
      }
      state_ = state_ == State::sized ? State::done : State::chunk_end;
      continue;
    }
    if (state_ == State::done || state_ == State::head) {
      return out;
    }
    const std::size_t line_end = raw_.find("\r\n");
    if (line_end == std::string::npos) {
      return out;
    }
    const std::string line = raw_.substr(0, line_end);
    raw_.erase(0, line_end + 2);
    if (state_ == State::chunk_size) {
      // std::stoul stops at the first non-hex character, so anything after the size on that line
      // is ignored.
      left_ = std::stoul(line, nullptr, 16);
      state_ = left_ == 0 ? State::trailer : State::chunk_data;
    } else if (state_ == State::chunk_end) {
      EXPECT_TRUE(line.empty()) << "a chunk runs past its size";
      state_ = State::chunk_size;
    } else if (line.empty()) {
      state_ = State::done;
    }
  }
}

// Reads at most once, and only when nothing is already decoded; it can return empty when the wait
// passes or only framing bytes came.
std::string AnswerReader::read_body(std::chrono::milliseconds wait) {
  std::string out = decode();
  if (out.empty() && state_ != State::done) {
    raw_ += connection_.read_some(wait);
    out = decode();
  }
  return out;
}

std::string AnswerReader::read_rest(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string out = decode();
  // Stops when the body is complete, the connection closes or the shared deadline passes,
  // whichever comes first.
  while (state_ != State::done && !connection_.closed()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    raw_ += connection_.read_some(left);
    out += decode();
  }
  return out;
}

// Lengths count UTF-16 units, so the scan walks UTF-8 lead bytes: a four-byte sequence counts two
// units, any shorter one counts one. E.g. "a", "é" (2 bytes) and a four-byte character are 7 bytes
// but length 4.
std::optional<std::string> FrameParser::next() {
  if (!units_) {
    const std::size_t line_end = buffer_.find('\n');
    if (line_end == std::string::npos) {
      return std::nullopt;
    }
    const std::string digits = buffer_.substr(0, line_end);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      ADD_FAILURE() << "not a length line: " << digits;
      // A bad length line drops the whole buffer, including any frames fed after it.
      buffer_.clear();
      return std::nullopt;
    }
    units_ = std::stoul(digits);
    start_ = at_ = line_end + 1;
    counted_ = 0;
  }
  while (counted_ < *units_ && at_ < buffer_.size()) {
    const auto lead = static_cast<unsigned char>(buffer_[at_]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    counted_ += bytes == 4 ? 2 : 1;
    at_ += bytes;
  }
  // at_ passes the buffer's end when a character is split between reads; it was already counted,
  // so the next call resumes there once the rest arrives.
  if (counted_ < *units_ || at_ > buffer_.size()) {
    return std::nullopt;
  }
  std::string payload = buffer_.substr(start_, at_ - start_);
  buffer_.erase(0, at_);
  units_.reset();
  return payload;
}

std::string database() {
  return "projects/demo-tessivar/databases/(default)";
}

// Splits at the last slash: "rooms/r1/messages" gives parent ".../documents/rooms/r1" and
// collectionId "messages"; a name without a slash sits directly under documents.
nlohmann::json add_target(const std::string& collection, int target_id,
                          const std::string& resume_token) {
  const std::size_t slash = collection.rfind('/');
  const std::string parent = database() + "/documents" +
                             (slash == std::string::npos ? "" : "/" + collection.substr(0, slash));
  const std::string id = slash == std::string::npos ? collection : collection.substr(slash + 1);
  nlohmann::json target = {
      {"query", {{"parent", parent}, {"structuredQuery", {{"from", {{{"collectionId", id}}}}}}}},
      {"targetId", target_id}};
  if (!resume_token.empty()) {
    target["resumeToken"] = resume_token;
  }
  return {{"database", database()}, {"addTarget", target}};
}

nlohmann::json remove_target(int target_id) {
  return {{"database", database()}, {"removeTarget", target_id}};
}

// Carries no RID; each caller appends its own.
std::string ListenChannel::session_params() const {
  return "database=" + url_encode(database()) + "&VER=8&gsessionid=" + http_session_id_ +
         "&SID=" + sid_;
}

// A fresh connection per call with Connection: close. Status stays 0 when sending fails or no head
// comes within 5 s; the body then gets up to 5 s more.
WholeAnswer ListenChannel::exchange(const std::string& method, const std::string& params,
                                    const std::string& body, bool with_bearer) {
  RawConnection connection(port_);
  std::string request = method + " " + kChannel + "?" + params + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (with_bearer && !bearer_.empty()) {
    request += "Authorization: Bearer " + bearer_ + "\r\n";
  }
  if (method == "POST") {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + body;
  WholeAnswer answer;
  if (!connection.send(request)) {
    return answer;
  }
  AnswerReader reader(connection);
  if (!reader.read_head(5s)) {
    return answer;
  }
  answer.status = reader.status();
  answer.http_session_id = reader.header("x-http-session-id");
  answer.body = reader.read_rest(5s);
  return answer;
}

WholeAnswer ListenChannel::handshake(const std::vector<nlohmann::json>& requests,
                                     const std::optional<std::string>& params) {
  // Later forwards number their maps after the handshake's, starting at its request count.
  next_ofs_ = static_cast<int>(requests.size());
  return handshake_body(maps_body(0, requests), params);
}

WholeAnswer ListenChannel::handshake_body(const std::string& maps,
                                          const std::optional<std::string>& params) {
  // A header block as the web clients write it: no blank after the colon.
  const std::string block = "X-Goog-Api-Client:gl-js/ fire/12.19.0\r\nContent-Type:text/plain\r\n" +
                            (bearer_.empty() ? "" : "Authorization:Bearer " + bearer_ + "\r\n");
  // rid_ advances even when `params` are given, since the argument of value_or is always
  // evaluated.
  std::string url = params.value_or("database=" + url_encode(database()) +
                                    "&VER=8&RID=" + std::to_string(rid_++) +
                                    "&CVER=22&X-HTTP-Session-Id=gsessionid&zx=k3j&t=1");
  std::string body = maps;
  // With TokenPlace::header the token goes as a real Authorization header through exchange; the
  // other two places carry it inside the block.
  if (place_ == TokenPlace::url) {
    url += "&%24httpHeaders=" + url_encode(block);
  } else if (place_ == TokenPlace::body) {
    body = "headers=" + url_encode(block) + "&" + body;
  }
  WholeAnswer answer = exchange("POST", url, body, place_ == TokenPlace::header);
  if (answer.status == 200) {
    FrameParser parser;
    parser.feed(answer.body);
    auto payload = parser.next();
    // A successful handshake answer must hold exactly one frame; the SID is read from the first
    // array's second element.
    EXPECT_TRUE(payload && parser.empty()) << answer.body;
    if (payload) {
      const auto opened = nlohmann::json::parse(*payload);
      sid_ = opened[0][1][1].get<std::string>();
    }
    http_session_id_ = answer.http_session_id;
  }
  return answer;
}

WholeAnswer ListenChannel::forward(const std::vector<nlohmann::json>& requests) {
  // E.g. after a handshake with one request, a forward of two sends ofs=1 and the next forward
  // sends ofs=3.
  WholeAnswer answer = forward_at(next_ofs_, requests);
  next_ofs_ += static_cast<int>(requests.size());
  return answer;
}

WholeAnswer ListenChannel::forward_at(int ofs, const std::vector<nlohmann::json>& requests) {
  // AID carries aid_, acknowledging the highest array ID taken off a GET so far.
  return forward_with(session_params() + "&RID=" + std::to_string(rid_++) +
                          "&AID=" + std::to_string(aid_) + "&zx=p2&t=1",
                      ofs, requests);
}

WholeAnswer ListenChannel::forward_with(const std::string& params, int ofs,
                                        const std::vector<nlohmann::json>& requests) {
  return exchange("POST", params, maps_body(ofs, requests), false);
}

WholeAnswer ListenChannel::terminate(const std::string& method) {
  return exchange(method,
                  session_params() + "&RID=" + std::to_string(rid_++) + "&TYPE=terminate&zx=q&t=1",
                  "", false);
}

WholeAnswer ListenChannel::get(const std::string& params) {
  return exchange("GET", params, "", false);
}

void ListenChannel::open(bool long_poll, const std::string& extra_params) {
  // The reader holds a reference to the connection, so it is dropped before the connection it
  // refers to is replaced. A failed send is not reported here; open_status then gives 0.
  reader_.reset();
  connection_ = std::make_unique<RawConnection>(port_);
  reader_ = std::make_unique<AnswerReader>(*connection_);
  frames_ = FrameParser();
  pending_.clear();
  connection_->send(backchannel_request(long_poll, extra_params));
}

std::string ListenChannel::backchannel_request(bool long_poll,
                                               const std::string& extra_params) const {
  return "GET " + kChannel + "?" + session_params() + "&RID=rpc&AID=" + std::to_string(aid_) +
         "&CI=" + (long_poll ? "1" : "0") + "&TYPE=xmlhttp&zx=r&t=1" + extra_params +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

int ListenChannel::open_status(std::chrono::milliseconds wait) {
  return reader_->read_head(wait) ? reader_->status() : 0;
}

// Hands out arrays in arrival order; any beyond `count` wait in pending_ for the next call until
// open() clears them.
std::vector<nlohmann::json> ListenChannel::take_arrays(std::size_t count) {
  std::vector<nlohmann::json> out;
  while (out.size() < count && !pending_.empty()) {
    out.push_back(pending_.front());
    pending_.erase(pending_.begin());
  }
  return out;
}

std::vector<nlohmann::json> ListenChannel::arrays(std::size_t count,
                                                  std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  // status() is 0 only until a head is read, so calling open_status first does not make this read
  // a second head.
  if (reader_->status() == 0 && !reader_->read_head(wait)) {
    return {};
  }
  // One deadline covers every read; the loop ends when enough arrays are pending, the body ends,
  // the connection breaks or time runs out.
  while (pending_.size() < count && !reader_->ended() && !reader_->broken()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    frames_.feed(reader_->read_body(left));
    while (auto payload = frames_.next()) {
      const auto parsed = nlohmann::json::parse(*payload, nullptr, false);
      EXPECT_TRUE(parsed.is_array()) << *payload;
      for (const auto& array : parsed) {
        // Array IDs only raise aid_, so an older array cannot lower the next acknowledgement.
        aid_ = std::max(aid_, array[0].get<std::int64_t>());
        pending_.push_back(array);
      }
    }
  }
  return take_arrays(count);
}

std::vector<nlohmann::json> ListenChannel::arrays_until_end(std::chrono::milliseconds wait) {
  // With no count to reach, only the body's end, a broken connection or the deadline stops the
  // reading.
  return arrays(std::numeric_limits<std::size_t>::max(), wait);
}

}  // namespace tessivar::emulator::testing
