// Reading what the host probe application library logged (host_probe_app.cpp).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tessivar::host::test_support {

// The probe's library file beside the test programs.
inline constexpr wchar_t kHostProbeApp[] = L"host_probe_app.dll";

// A fresh, empty log file for the probe, named in this process's
// environment, so the probe of this process and of every child started
// afterwards writes to it.
class HostProbeLog {
 public:
  HostProbeLog();
  ~HostProbeLog();
  HostProbeLog(const HostProbeLog&) = delete;
  HostProbeLog& operator=(const HostProbeLog&) = delete;

  std::vector<std::string> lines() const;
  // The lines that start with `prefix`.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const;
  bool contains(const std::string& line) const;

 private:
  std::wstring path_;
};

// The folder of the running test program, with a trailing backslash.
std::wstring testProgramFolder();

}  // namespace tessivar::host::test_support
