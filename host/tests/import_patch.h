// Stands in for a function that a module imports from a DLL, by rewriting
// that module's import address table: for tests that replace a system call
// at the edge (registry, DWM, DPI) or watch a call between two modules.
#pragma once

#include <windows.h>

namespace tessivar::host::test_support {

// Points `module`'s import of `function` from `dll` (case-insensitive name)
// at `replacement`; returns what it pointed at before, or null when the
// module does not import it by name.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace tessivar::host::test_support

namespace tessivar::host::test_support {

// PatchImport for the life of the object; the original comes back after.
class ScopedImportPatch {
 public:
  ScopedImportPatch(HMODULE module, const char* dll, const char* function, void* replacement)
      : module_(module),
        dll_(dll),
        function_(function),
        original_(PatchImport(module, dll, function, replacement)) {}
  ~ScopedImportPatch() {
    if (original_ != nullptr) {
      PatchImport(module_, dll_, function_, original_);
    }
  }
  ScopedImportPatch(const ScopedImportPatch&) = delete;
  ScopedImportPatch& operator=(const ScopedImportPatch&) = delete;

  bool active() const { return original_ != nullptr; }
  void* original() const { return original_; }

 private:
  HMODULE module_;
  const char* dll_;
  const char* function_;
  void* original_;
};

}  // namespace tessivar::host::test_support
