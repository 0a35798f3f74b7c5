/*
 * Creates a temporary log file and publishes its path in TESSIVAR_HOST_PROBE_LOG, where the probe
 * app looks for it; the destructor unsets the variable and deletes the file. Each read reopens and
 * rereads the whole file, so it sees every line the probe appended until then.
 */
#include "host/tests/host_probe_log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tessivar::host::test_support {

std::wstring testProgramFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self);
  // Keeps the trailing separator; with no separator, find_last_of gives npos and npos + 1 wraps to
  // 0, so the result is empty.
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

HostProbeLog::HostProbeLog() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t file[MAX_PATH];
  GetTempFileNameW(temp, L"hpl", 0, file);  // creates it empty
  path_ = file;
  SetEnvironmentVariableW(L"TESSIVAR_HOST_PROBE_LOG", path_.c_str());
}

HostProbeLog::~HostProbeLog() {
  SetEnvironmentVariableW(L"TESSIVAR_HOST_PROBE_LOG", nullptr);
  DeleteFileW(path_.c_str());
}

std::vector<std::string> HostProbeLog::lines() const {
  std::vector<std::string> result;
  std::ifstream in(std::filesystem::path(path_), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

std::vector<std::string> HostProbeLog::linesStartingWith(const std::string& prefix) const {
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    if (line.rfind(prefix, 0) == 0) {
      result.push_back(line);
    }
  }
  return result;
}

bool HostProbeLog::contains(const std::string& line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace tessivar::host::test_support
