/*
 * Swaps one named entry in a loaded module's import address table and returns the address it held,
 * so a caller can forward to it or restore it by patching back. PatchImport walks the PE headers
 * to the import directory, finds the descriptor for dll case-insensitively, then scans its lookup
 * table in step with its address table and rewrites the slot whose name matches. It returns null
 * when the module, import directory, dll or function is not found.
 */
#include "host/tests/import_patch.h"

#include <cstring>

namespace tessivar::host::test_support {
namespace {

template <typename T>
T* at(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

void* replaceSlot(IMAGE_THUNK_DATA* slot, void* replacement) {
  DWORD protection = 0;
  // The address table may be read-only once loaded, so the slot is made writable for the write and
  // its old protection put back.
  VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &protection);
  void* original = reinterpret_cast<void*>(slot->u1.Function);
  slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
  VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
  return original;
}

}  // namespace

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  if (module == nullptr) {
    return nullptr;
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = at<const IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    return nullptr;
  }
  for (auto* descriptor = at<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    // The names are in the lookup table; the address table holds addresses.
    if (_stricmp(at<const char>(module, descriptor->Name), dll) != 0 ||
        descriptor->OriginalFirstThunk == 0) {
      continue;
    }
    auto* names = at<IMAGE_THUNK_DATA>(module, descriptor->OriginalFirstThunk);
    auto* slots = at<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
    // Entry i of the lookup table describes slot i of the address table, so both advance together.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        continue;
      }
      const auto* byName =
          at<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return replaceSlot(slots, replacement);
      }
    }
  }
  return nullptr;
}

}  // namespace tessivar::host::test_support
