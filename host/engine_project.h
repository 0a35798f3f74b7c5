// The application files and start arguments the host hands to the UI engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/engine_api.h"

namespace tessivar::host {

struct EngineProject {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring appLibraryPath;
  std::string entryPointName;  // empty: the application library's default entry
  std::vector<std::string> arguments;
  std::int32_t engineOptionA = 0;
  std::int32_t engineOptionB = 0;

  // "data\<asset folder>", "data\icudtl.dat" and "data\app.so", left relative.
  static EngineProject fromApplicationFolder(const std::wstring& folder);
};

// The engine's C view of a project; points into `project` and `argv`, which
// must outlive it.
TsvEngineProject toEngineApi(const EngineProject& project, std::vector<const char*>& argv);

}  // namespace tessivar::host
