// A Win32 call that failed, named with its error code, as the plugin DLLs
// answer it: thrown by the window operations, caught where a message is
// answered.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tessivar::plugins {

class Win32CallError : public std::runtime_error {
 public:
  // Takes GetLastError() of the call that just failed.
  explicit Win32CallError(const std::string& call)
      : Win32CallError(call, static_cast<long>(::GetLastError())) {}
  Win32CallError(const std::string& call, long code)
      : std::runtime_error(call + " failed (error " + std::to_string(code) + ")") {}
};

}  // namespace tessivar::plugins
