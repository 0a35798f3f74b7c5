/*
 * Builds a project's file paths from one folder and turns a project into the engine's C struct,
 * whose pointers borrow the project's strings and the caller's argv.
 */
#include "host/engine_project.h"

namespace tessivar::host {

EngineProject EngineProject::fromApplicationFolder(const std::wstring& folder) {
  EngineProject project;
  // The asset folder name must be a wide literal to join onto the folder; "data" gives "data\"
  // followed by that name.
  project.assetsPath = folder + L"\\" + TSV_ENGINE_ASSETS_FOLDER_NAME;
  project.icuDataPath = folder + L"\\icudtl.dat";
  project.appLibraryPath = folder + L"\\app.so";
  return project;
}

TsvEngineProject toEngineApi(const EngineProject& project, std::vector<const char*>& argv) {
  // argv is filled completely before api takes argv.data(), since push_back can move its buffer.
  argv.clear();
  for (const std::string& argument : project.arguments) {
    argv.push_back(argument.c_str());
  }
  TsvEngineProject api{};
  api.assets_path = project.assetsPath.c_str();
  api.icu_data_path = project.icuDataPath.c_str();
  api.app_library_path = project.appLibraryPath.c_str();
  api.entry_point = project.entryPointName.c_str();
  api.arguments = argv.data();
  api.argument_count = static_cast<std::int32_t>(argv.size());
  api.option_a = project.engineOptionA;
  api.option_b = project.engineOptionB;
  return api;
}

}  // namespace tessivar::host
