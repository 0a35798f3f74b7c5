// UTF-8 <-> UTF-16 for the W functions. A text that is not valid UTF-8 has
// no UTF-16 form (std::nullopt): it is refused, never mangled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivar::runtime {

std::optional<std::wstring> toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

}  // namespace tessivar::runtime
