/*
 * Parses an HTTP/1.0 or HTTP/1.1 request head into an httplib::Request, plus what the head says
 * about the body and the connection. find_head_end finds where a head stops in a receive buffer.
 * parse_request_head then reads that prefix: the request line through next_line, the fields
 * through read_header_lines, then the Transfer-Encoding, Content-Length, Expect and Connection
 * fields. Every refusal is returned as a HeadFailure value that carries the status to answer with.
 */
#include "tools/cloud-emulator/http_request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/cloud-emulator/http_json.h"

namespace tessivar::emulator {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  // first is not npos here, so the last non-blank position exists: "  ab \t" gives first 2 and
  // last 3, so substr(2, 2) is "ab".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the comma-separated header value holds `token`.
bool has_token(std::string_view value, std::string_view token) {
  std::size_t start = 0;
  // Using <= lets an empty value, or the empty item after a trailing comma, still be compared
  // once.
  while (start <= value.size()) {
    const auto comma = value.find(',', start);
    // When no comma follows, comma - start wraps around and substr clamps to the end, so the last
    // item is taken whole: "Upgrade, close" checks "Upgrade" and then "close".
    if (equals_ignoring_case(trim(value.substr(start, comma - start)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return false;
}

// The next line of `head` from `at`, without its CRLF (or bare LF).
std::string_view next_line(std::string_view head, std::size_t& at) {
  const auto end = head.find('\n', at);
  // With no LF left, end - at wraps around and the rest is taken, and at moves to the end so that
  // callers stop.
  std::string_view line = head.substr(at, end - at);
  at = end == std::string_view::npos ? head.size() : end + 1;
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

HeadFailure bad_request(std::string message) {
  return {400, std::move(message)};
}

}  // namespace

std::size_t find_head_end(std::string_view received) {
  // Lines end with CRLF; a bare LF is read as one too.
  for (std::size_t at = received.find('\n'); at != std::string_view::npos;
       at = received.find('\n', at + 1)) {
    // A bare-LF blank line: "...\n\n" ends the head just past the second LF.
    if (at + 1 < received.size() && received[at + 1] == '\n') {
      return at + 2;
    }
    // For "GET / HTTP/1.1\r\n\r\n" the LF at 15 is followed by CR and LF, so this returns 18, the
    // whole text. The bounds checks return npos while the blank line is only partly in.
    if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n') {
      return at + 3;
    }
  }
  return std::string_view::npos;
}

HeaderLines read_header_lines(std::string_view lines, std::size_t& at, httplib::Headers& headers) {
  while (at < lines.size()) {
    const std::string_view line = next_line(lines, at);
    if (line.empty()) {
      break;
    }
    const auto colon = line.find(':');
    // A colon at position 0 would give a field with an empty name.
    if (colon == std::string_view::npos || colon == 0) {
      return HeaderLines::not_a_field;
    }
    // The check comes before emplace, so exactly kMaxHeaderFields fields are kept and the next one
    // is refused.
    if (headers.size() == kMaxHeaderFields) {
      return HeaderLines::too_many_fields;
    }
    headers.emplace(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  // Also reached when the lines run out without a blank line.
  return HeaderLines::read;
}

std::variant<RequestHead, HeadFailure> parse_request_head(std::string_view head) {
  RequestHead out;
  httplib::Request& request = out.request;
  std::size_t at = 0;
  std::string_view line = next_line(head, at);
  // Some clients send an empty line between requests.
  while (line.empty() && at < head.size()) {
    line = next_line(head, at);
  }
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  // Exactly one space, or none, is refused. Extra spaces end up in the target: "GET /a b HTTP/1.1"
  // gives the target "/a b".
  if (first_space == std::string_view::npos || first_space == last_space) {
    return bad_request("The request line is not METHOD TARGET VERSION.");
  }
  request.method = std::string(line.substr(0, first_space));
  std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  request.version = std::string(line.substr(last_space + 1));
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
    return bad_request("Only HTTP/1.0 and HTTP/1.1 are served.");
  }
  // The absolute form, as a proxy would send it.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) == scheme) {
      const auto slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  if (target.empty() || target.front() != '/') {
    return bad_request("The request target must be a path.");
  }
  request.target = std::string(target);
  const auto question = target.find('?');
  // The path is decoded without treating '+' as a space; the query is handed raw to the form
  // parser, and target keeps the raw text.
  request.path = percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) {
    auto params = parse_form_pairs(target.substr(question + 1));
    if (!params) {
      return bad_request("The query holds more than " + std::to_string(kMaxFormFields) +
                         " parameters.");
    }
    request.params = std::move(*params);
  }

  switch (read_header_lines(head, at, request.headers)) {
    case HeaderLines::read:
      break;
    case HeaderLines::not_a_field:
      return bad_request("A header line is not NAME: VALUE.");
    case HeaderLines::too_many_fields:
      return HeadFailure{
          431, "The head names more than " + std::to_string(kMaxHeaderFields) + " fields."};
  }

  // Any Transfer-Encoding field is refused, whatever its value.
  if (request.has_header("Transfer-Encoding")) {
    return HeadFailure{411, "Send the body with Content-Length; chunked bodies are not read here."};
  }
  const auto lengths = request.headers.equal_range("Content-Length");
  for (auto it = lengths.first; it != lengths.second; ++it) {
    const std::string& text = it->second;
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // from_chars takes no sign or spaces and reports overflow. Repeated fields must agree: "10"
    // twice is accepted, "10" then "12" is refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        (it != lengths.first && length != out.body_length)) {
      return bad_request("Content-Length must be one decimal number.");
    }
    out.body_length = length;
  }
  out.expects_continue = has_token(request.get_header_value("Expect"), "100-continue");
  const std::string connection = request.get_header_value("Connection");
  // HTTP/1.1 keeps the connection unless "close" is named; HTTP/1.0 keeps it only when
  // "keep-alive" is named.
  out.keep_alive = request.version == "HTTP/1.1" ? !has_token(connection, "close")
                                                 : has_token(connection, "keep-alive");
  return out;
}

}  // namespace tessivar::emulator
