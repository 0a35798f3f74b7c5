/*
 * Makes a relative path absolute by putting the running executable's folder, from
 * GetModuleFileNameW, in front of it. Drive-rooted and UNC paths pass through unchanged.
 */
#include "platform/engine/win32/paths.h"

#include <windows.h>

namespace tessivar::engine {
namespace {

bool isAbsolute(const std::wstring& path) {
  // Examples: "C:\x" and "d:/x" are absolute. "C:x" and "\x" are not, so they get the folder
  // prepended.
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

std::wstring executableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return {};
    }
    // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size, so
    // a full buffer means retry at double the size.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const auto slash = buffer.find_last_of(L"\\/");
  // The trailing separator is kept, so plain concatenation works. With no separator the result is
  // empty and the path stays relative.
  return slash == std::wstring::npos ? std::wstring() : buffer.substr(0, slash + 1);
}

}  // namespace

std::wstring resolveAgainstExecutableFolder(const std::wstring& path) {
  if (path.empty() || isAbsolute(path)) {
    return path;
  }
  return executableFolder() + path;
}

}  // namespace tessivar::engine
