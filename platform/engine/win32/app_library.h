// The application library: loaded from its path, its entry found by name.
#pragma once

#include <optional>
#include <string>

#include "platform/engine/app_entry_api.h"
#include "platform/win32/owned.h"

namespace tessivar::engine {

class AppLibrary {
 public:
  // None when the library does not load or does not export the entry (an
  // empty name means TSV_APP_DEFAULT_ENTRY).
  static std::optional<AppLibrary> load(const std::wstring& path, const std::string& entryName);

  TsvAppEntry entry() const { return entry_; }

 private:
  AppLibrary(win32::UniqueModule module, TsvAppEntry entryFunction)
      : module_(std::move(module)), entry_(entryFunction) {}

  win32::UniqueModule module_;
  TsvAppEntry entry_;
};

}  // namespace tessivar::engine
