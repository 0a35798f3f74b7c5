// The toolkit's texts are UTF-8; Win32 wants UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace tessivar::ui {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace tessivar::ui
