#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <httplib.h>

namespace tessivar::emulator {

// A request head that was read whole: method, path (percent-decoded), query
// parameters, headers, and what the head says about the body and the
// connection.
struct RequestHead {
  httplib::Request request;
  std::size_t body_length = 0;
  bool expects_continue = false;  // "Expect: 100-continue"
  bool keep_alive = true;
};

// Why a head is refused, as the answer to send before closing.
struct HeadFailure {
  int http_status;
  std::string message;
};

// Where the head ends in `received` (just past its blank line), or npos when
// it has not all arrived.
std::size_t find_head_end(std::string_view received);

// A head names at most this many fields: each costs a node of its own, so
// 64 KiB of "a:b" lines took about 1.8 MB per connection while its body was
// awaited (as many servers do, 100; clients send a dozen or two).
inline constexpr std::size_t kMaxHeaderFields = 100;

enum class HeaderLines { read, not_a_field, too_many_fields };

// "NAME: VALUE" lines from `at` (each ended by CRLF or a bare LF) into
// `headers`, up to an empty line or the end of `lines`; `at` is left past
// what was read. Stops at a line that is not a field, or past
// kMaxHeaderFields.
HeaderLines read_header_lines(std::string_view lines, std::size_t& at, httplib::Headers& headers);

// Parses a head as find_head_end() delimits it. Bodies are read by
// Content-Length only: a chunked body is refused.
std::variant<RequestHead, HeadFailure> parse_request_head(std::string_view head);

}  // namespace tessivar::emulator
