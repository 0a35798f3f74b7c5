/*
 * Builds and shows an IFileSaveDialog for a SaveRequest. Groups become file-type filters; then the
 * name, folder and button text are set. After Show, the chosen item's file-system path is
 * returned. Each failing HRESULT becomes a Win32CallError naming the call, except a cancel, which
 * returns none.
 */
#include "platform/plugins/file_selector/win32/save_dialog.h"

#include <shobjidl.h>

#include "platform/plugins/dll_win32/win32_call_error.h"
#include "platform/ui/win32/wide_text.h"
#include "platform/win32/owned.h"

namespace tessivar::plugins::file_selector {
namespace {

void check(HRESULT result, const char* call) {
  if (FAILED(result)) {
    throw Win32CallError(call, static_cast<long>(result));
  }
}

// The shell's string, freed with CoTaskMemFree.
std::wstring takeShellText(wchar_t* text) {
  // A null text from the shell gives an empty string; CoTaskMemFree accepts null.
  std::wstring copy = text != nullptr ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

}  // namespace

std::vector<FilterSpec> filterSpecs(const std::vector<TypeGroup>& groups) {
  std::vector<FilterSpec> specs;
  for (const auto& group : groups) {
    std::wstring pattern;
    for (const auto& extension : group.extensions) {
      // The separator goes only between patterns, so {"txt","log"} gives "*.txt;*.log".
      if (!pattern.empty()) {
        pattern += L';';
      }
      pattern += L"*." + ui::toWide(extension);
    }
    specs.push_back({ui::toWide(group.label), pattern.empty() ? L"*.*" : pattern});
  }
  return specs;
}

std::optional<std::wstring> showSaveDialog(HWND owner, const SaveRequest& request) {
  win32::ComPtr<IFileSaveDialog> dialog;
  check(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                         dialog.putVoid()),
        "CoCreateInstance(FileSaveDialog)");

  const std::vector<FilterSpec> specs = filterSpecs(request.acceptedTypeGroups);
  if (!specs.empty()) {
    // Each COMDLG_FILTERSPEC holds only pointers into specs, which lives to the end of the
    // function and so outlasts the SetFileTypes call; the call is skipped when there are no
    // groups.
    std::vector<COMDLG_FILTERSPEC> filters;
    for (const auto& spec : specs) {
      filters.push_back({spec.label.c_str(), spec.pattern.c_str()});
    }
    check(dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data()),
          "IFileSaveDialog::SetFileTypes");
  }
  // No default extension: the app adds its own, which would then double it.
  check(dialog->SetFileName(ui::toWide(request.suggestedName).c_str()),
        "IFileSaveDialog::SetFileName");
  if (request.initialDirectory) {
    win32::ComPtr<IShellItem> folder;
    // A folder that cannot be parsed fails the whole request rather than being ignored.
    check(SHCreateItemFromParsingName(ui::toWide(*request.initialDirectory).c_str(), nullptr,
                                      IID_IShellItem, folder.putVoid()),
          "SHCreateItemFromParsingName");
    check(dialog->SetFolder(folder.get()), "IFileSaveDialog::SetFolder");
  }
  if (request.confirmButtonText) {
    check(dialog->SetOkButtonLabel(ui::toWide(*request.confirmButtonText).c_str()),
          "IFileSaveDialog::SetOkButtonLabel");
  }

  const HRESULT shown = dialog->Show(owner);
  // A cancel is an HRESULT failure, so it is tested before check would throw on it.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return std::nullopt;
  }
  check(shown, "IFileSaveDialog::Show");

  win32::ComPtr<IShellItem> chosen;
  check(dialog->GetResult(chosen.put()), "IFileSaveDialog::GetResult");
  wchar_t* path = nullptr;
  // SIGDN_FILESYSPATH gives a file-system path, and the caller owns the returned text, which
  // takeShellText frees.
  check(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path), "IShellItem::GetDisplayName");
  return takeShellText(path);
}

}  // namespace tessivar::plugins::file_selector
