/*
 * Turns the process's UTF-16 command line into UTF-8 arguments with the Windows argument-splitting
 * and conversion calls.
 */
#include "host/command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace tessivar::host {

std::string WideToUtf8(const wchar_t* text) {
  if (!text) {
    return {};
  }
  // With length -1 the first call measures the text including its terminating zero, and
  // WC_ERR_INVALID_CHARS makes it return 0 on an unpaired surrogate.
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size == 0) {
    return {};
  }
  const int targetLength = size - 1;  // without the terminating zero
  if (targetLength == 0) {
    return {};
  }
  std::string utf8(static_cast<std::size_t>(targetLength), '\0');
  // The explicit length leaves the terminator out, so nothing is written past the string's size.
  const int converted =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(wcslen(text)),
                          utf8.data(), targetLength, nullptr, nullptr);
  if (converted == 0) {
    return {};
  }
  return utf8;
}

std::vector<std::string> CollectCommandLineArguments() {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (!parts) {
    return arguments;
  }
  // Starting at 1 skips the program's name.
  for (int i = 1; i < count; ++i) {
    arguments.push_back(WideToUtf8(parts[i]));
  }
  // Releases the array CommandLineToArgvW allocated.
  LocalFree(parts);
  return arguments;
}

}  // namespace tessivar::host
