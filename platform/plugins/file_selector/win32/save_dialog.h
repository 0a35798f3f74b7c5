// The Windows save dialog (IFileSaveDialog) for a save request. Needs COM on
// the calling thread (the host initialises an apartment-threaded UI thread).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/plugins/file_selector/file_selector_channel.h"

namespace tessivar::plugins::file_selector {

// One entry of the dialog's file-type list: "CSV files" -> "*.csv".
struct FilterSpec {
  std::wstring label;
  std::wstring pattern;

  bool operator==(const FilterSpec&) const = default;
};

// A group without extensions accepts every file.
std::vector<FilterSpec> filterSpecs(const std::vector<TypeGroup>& groups);

// The dialog, modal to `owner` (may be null). Returns the chosen path, or
// none when the user cancelled; throws Win32CallError when it cannot be shown.
std::optional<std::wstring> showSaveDialog(HWND owner, const SaveRequest& request);

}  // namespace tessivar::plugins::file_selector
