#include "tools/cloud-emulator/http_json.h"

#include <cctype>
#include <vector>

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
// Small bodies pass whatever their shape.
constexpr std::size_t kJsonTreeAllowance = 64 * 1024;

// Reads a body once without building it, to learn whether its tree may be
// built: how deep it nests, and what the tree would take on the heap (the
// sizes of libstdc++'s nodes as the allocator rounds them).
class TreeEstimate : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum class Verdict { fits, too_deep, too_large, not_json };

  explicit TreeEstimate(std::size_t budget) : budget_(budget) {}
  Verdict verdict() const { return verdict_; }

  bool null() override { return value(0); }
  bool boolean(bool) override { return value(0); }
  bool number_integer(number_integer_t) override { return value(0); }
  bool number_unsigned(number_unsigned_t) override { return value(0); }
  bool number_float(number_float_t, const string_t&) override { return value(0); }
  bool string(string_t& text) override { return value(kString + heap_text(text.size())); }
  bool binary(binary_t&) override { return value(0); }
  bool start_object(std::size_t) override { return open(kObject, false); }
  bool key(string_t& name) override { return add(kMember + heap_text(name.size())); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(kArray, true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    verdict_ = Verdict::not_json;
    return false;
  }

 private:
  // What every value takes while the tree is freed: the library moves each
  // container's values onto a growing stack of its own first.
  static constexpr std::size_t kFreeing = 48;
  // An array's element, doubled for the vector's growth; a map's container;
  // a vector's; a string's; a map's node with its key and value.
  static constexpr std::size_t kSlot = 32;
  static constexpr std::size_t kObject = 64;
  static constexpr std::size_t kArray = 32;
  static constexpr std::size_t kString = 48;
  static constexpr std::size_t kMember = 96;

  // Text beyond the short-string buffer lives in a block of its own.
  static std::size_t heap_text(std::size_t length) {
    return length < 16 ? 0 : ((length + 16) / 16) * 16 + 16;
  }

  bool add(std::size_t bytes) {
    bytes_ += bytes;
    if (bytes_ > budget_) {
      verdict_ = Verdict::too_large;
      return false;
    }
    return true;
  }
  bool value(std::size_t bytes) {
    return add(kFreeing + bytes + (!in_array_.empty() && in_array_.back() ? kSlot : 0));
  }
  bool open(std::size_t bytes, bool array) {
    if (!value(bytes)) {
      return false;
    }
    if (in_array_.size() >= kMaxJsonDepth) {
      verdict_ = Verdict::too_deep;
      return false;
    }
    in_array_.push_back(array);
    return true;
  }
  bool close() {
    in_array_.pop_back();
    return true;
  }

  const std::size_t budget_;
  std::size_t bytes_ = 0;
  std::vector<bool> in_array_;
  Verdict verdict_ = Verdict::fits;
};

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
  TreeEstimate estimate(kJsonTreeAllowance + kJsonTreeBytesPerTextByte * body.size());
  nlohmann::json::sax_parse(body, &estimate);
  switch (estimate.verdict()) {
    case TreeEstimate::Verdict::fits:
      break;
    case TreeEstimate::Verdict::too_deep:
      throw invalid_argument("Invalid JSON payload received. The body nests more than " +
                             std::to_string(kMaxJsonDepth) + " deep.");
    case TreeEstimate::Verdict::too_large:
      throw ApiError(413, "INVALID_ARGUMENT",
                     "The body holds more values than " + std::to_string(body.size()) +
                         " bytes of JSON may hold here.");
    case TreeEstimate::Verdict::not_json:
      throw invalid_argument("Invalid JSON payload received. The body is not valid JSON.");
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
  out.reserve(text.size());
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

std::optional<httplib::Params> parse_form_pairs(std::string_view text) {
  httplib::Params out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    std::string_view pair = text.substr(start, end == std::string_view::npos ? end : end - start);
    const auto equals = pair.find('=');
    // "" and "=value" name nothing a route could read.
    if (equals != 0 && !pair.empty()) {
      if (out.size() == kMaxFormFields) {
        return std::nullopt;
      }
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
  auto pairs = parse_form_pairs(body);
  if (!pairs) {
    throw invalid_argument("The body holds more than " + std::to_string(kMaxFormFields) +
                           " fields.");
  }
  std::map<std::string, std::string> out;
  for (auto& [name, value] : *pairs) {
    out[name] = std::move(value);
  }
  return out;
}

std::string bearer_token(const httplib::Request& req) {
  return bearer_of(req.get_header_value("Authorization"));
}

std::string bearer_of(const std::string& header) {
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
