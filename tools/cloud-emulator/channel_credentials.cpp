/*
 * Collects every bearer token a Listen channel request carries and answers one only when they all
 * agree. The tokens come from the real Authorization headers, each `$httpHeaders` URL parameter
 * and, for a handshake, each `headers` form field. The header blocks are parsed with
 * read_header_lines, and each Authorization value goes through bearer_of.
 */
#include "tools/cloud-emulator/channel_credentials.h"

#include <vector>

#include "tools/cloud-emulator/http_json.h"
#include "tools/cloud-emulator/http_request_head.h"

namespace tessivar::emulator {
namespace {

// The bearer tokens of a header block; a block that is not one has none.
void add_block_tokens(std::string_view block, std::vector<std::string>& tokens) {
  httplib::Headers headers;
  std::size_t at = 0;
  // A block that does not parse as header lines adds no token and raises no error.
  if (read_header_lines(block, at, headers) != HeaderLines::read) {
    return;
  }
  const auto range = headers.equal_range("Authorization");
  for (auto it = range.first; it != range.second; ++it) {
    tokens.push_back(bearer_of(it->second));
  }
}

}  // namespace

std::optional<std::string> channel_bearer_token(const httplib::Request& req) {
  std::vector<std::string> tokens;
  const auto headers = req.headers.equal_range("Authorization");
  for (auto it = headers.first; it != headers.second; ++it) {
    tokens.push_back(bearer_of(it->second));
  }
  const auto params = req.params.equal_range("$httpHeaders");
  for (auto it = params.first; it != params.second; ++it) {
    add_block_tokens(it->second, tokens);
  }
  // Only the handshake carries the block in its body.
  if (req.method == "POST" && !req.has_param("SID")) {
    if (auto fields = parse_form_pairs(req.body)) {
      const auto blocks = fields->equal_range("headers");
      for (auto it = blocks.first; it != blocks.second; ++it) {
        add_block_tokens(it->second, tokens);
      }
    }
  }
  // Every token must equal the first: {"a","a"} gives "a", and {"a","b"} gives nothing. Whatever
  // bearer_of returns is compared, so an empty result disagrees with a real token.
  for (const auto& token : tokens) {
    if (token != tokens.front()) {
      return std::nullopt;
    }
  }
  // No token at all gives the empty string, which callers can tell apart from the nullopt of
  // disagreeing tokens.
  return tokens.empty() ? "" : tokens.front();
}

}  // namespace tessivar::emulator
