// Sole owners of the Win32 handles the engine and the Win32 renderer hold,
// on the runtime's owner template (copy deleted, move allowed, released once).
#pragma once

#include <windows.h>

#include <commctrl.h>  // after windows.h, which it needs

#include "platform/runtime/owned_win32.h"

namespace tessivar::engine {

using runtime::UniqueWindow;

struct ModuleTraits {
  using Handle = HMODULE;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::FreeLibrary(h); }
};
struct FontTraits {
  using Handle = HFONT;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::DeleteObject(h); }
};
struct BrushTraits {
  using Handle = HBRUSH;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::DeleteObject(h); }
};
struct ImageListTraits {
  using Handle = HIMAGELIST;
  static Handle none() { return nullptr; }
  static void close(Handle h) { ::ImageList_Destroy(h); }
};

using UniqueModule = runtime::Owned<ModuleTraits>;
using UniqueFont = runtime::Owned<FontTraits>;
using UniqueBrush = runtime::Owned<BrushTraits>;
using UniqueImageList = runtime::Owned<ImageListTraits>;

}  // namespace tessivar::engine
