/*
 * Percent-encodes outside text byte by byte as %XX with uppercase hex, keeping letters, digits and
 * "-_.~()"; encodePath applies this to each "/"-separated segment so the slashes survive as
 * separators.
 */
#include "platform/cloud/url.h"

namespace tessivar::cloud {

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                byte == '~' || byte == '(' || byte == ')';
    if (keep) {
      result += c;
    } else {
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 0xF];
    }
  }
  return result;
}

std::string encodePath(std::string_view path) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    // When no slash remains, slash is npos and slash - start exceeds the rest, so substr takes the
    // last segment; "a//b" keeps its empty segment.
    result += percentEncode(path.substr(start, slash - start));
    if (slash == std::string_view::npos)
      break;
    result += '/';
    start = slash + 1;
  }
  return result;
}

}  // namespace tessivar::cloud
