/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, each in two passes. The first
 * call passes no buffer to learn the length, and the second fills a string of exactly that length.
 * Empty input returns an empty string before any call is made.
 */
#include "platform/runtime/text_win32.h"

#include <algorithm>

#include "platform/win32/owned.h"

namespace tessivar::runtime {

std::optional<std::wstring> toUtf16(std::string_view utf8) {
  if (utf8.empty()) {
    return std::wstring();
  }
  const int size = static_cast<int>(utf8.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  // With MB_ERR_INVALID_CHARS the sizing call returns 0 on any invalid UTF-8 sequence, so such
  // input yields nullopt.
  if (length <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(utf16.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  // A sizing result of 0 or less becomes an empty string through std::max.
  std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace tessivar::runtime
