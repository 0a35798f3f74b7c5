/*
 * Loads the application library, looks up its entry export, and wraps both together; if either
 * step fails, no library is returned.
 */
#include "platform/engine/win32/app_library.h"

namespace tessivar::engine {

std::optional<AppLibrary> AppLibrary::load(const std::wstring& path, const std::string& entryName) {
  // The library's own folder is searched for the DLLs it imports.
  win32::UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    return std::nullopt;
  }
  const char* name = entryName.empty() ? TSV_APP_DEFAULT_ENTRY : entryName.c_str();
  FARPROC address = GetProcAddress(module.get(), name);
  if (address == nullptr) {
    return std::nullopt;
  }
  // The cast goes through void* to turn the generic procedure address into the entry's function
  // type.
  auto entry = reinterpret_cast<TsvAppEntry>(reinterpret_cast<void*>(address));
  return AppLibrary(std::move(module), entry);
}

}  // namespace tessivar::engine
