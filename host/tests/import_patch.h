// Stands in for a function that a module imports from a DLL, by rewriting
// that module's import address table: for tests that replace a system call
// at the edge (registry, DWM, DPI) or watch a call between two modules.
#pragma once

#include <windows.h>

namespace tessivar::host::testing {

// Points `module`'s import of `function` from `dll` (case-insensitive name)
// at `replacement`; returns what it pointed at before, or null when the
// module does not import it by name.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace tessivar::host::testing
