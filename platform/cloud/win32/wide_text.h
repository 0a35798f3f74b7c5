// UTF-8 to UTF-16 and back, for WinHTTP's wide-character API.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::cloud {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace tessivar::cloud
