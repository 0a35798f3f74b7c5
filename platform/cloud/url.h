// Building the URLs and bodies of REST calls from outside text (paths, keys,
// tokens), so none of it can change a URL's or a form's structure.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::cloud {

// Percent-encodes all but RFC 3986's unreserved characters and "()" (as in
// "(default)"); for one path segment or one query value.
std::string percentEncode(std::string_view text);

// A path of segments separated by "/", each segment encoded.
std::string encodePath(std::string_view path);

}  // namespace tessivar::cloud
