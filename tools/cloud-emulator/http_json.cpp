#include "tools/cloud-emulator/http_json.h"

#include <cctype>

#include "tools/cloud-emulator/api_error.h"

namespace tessivar::emulator {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Deeper than any valid request (Firestore values nest at most 20 maps, three
// JSON levels each); refusing more keeps every later walk of the tree, such as
// a copy, from exhausting the stack.
constexpr int kMaxJsonDepth = 100;

bool nests_too_deep(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

void reply_json(httplib::Response& res, int http_status, const nlohmann::json& body) {
  res.status = http_status;
  // Replace rather than throw on text that is not UTF-8: a reply always goes out.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=UTF-8");
}

nlohmann::json parse_json_object(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return nlohmann::json::object();
  }
  if (nests_too_deep(body)) {
    throw invalid_argument("Invalid JSON payload received. The body nests more than 100 deep.");
  }
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    throw invalid_argument("Invalid JSON payload received. The body is not valid JSON.");
  }
  if (!parsed.is_object()) {
    throw invalid_argument("Invalid JSON payload received. The body must be a JSON object.");
  }
  return parsed;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

httplib::Params parse_form_pairs(std::string_view text) {
  httplib::Params out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    std::string_view pair = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!pair.empty()) {
      auto equals = pair.find('=');
      out.emplace(
          percent_decode(pair.substr(0, equals), true),
          equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1), true));
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return out;
}

std::map<std::string, std::string> parse_form(const std::string& body) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : parse_form_pairs(body)) {
    out[name] = std::move(value);
  }
  return out;
}

std::string bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  // The scheme name is case-insensitive (RFC 7235).
  const std::string scheme = "bearer ";
  if (header.size() <= scheme.size()) {
    return "";
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) {
      return "";
    }
  }
  return header.substr(scheme.size());
}

}  // namespace tessivar::emulator
