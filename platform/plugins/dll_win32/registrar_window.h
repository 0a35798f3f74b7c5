// The host's top-level window as a plugin finds it: the root owner of the
// engine's view. The host embeds the view only after registering the
// plugins, so the window is looked up on every use, not at registration.
#pragma once

#include <windows.h>

#include "platform/engine/engine_api.h"

namespace tessivar::plugins {

// The top-level window that holds the view, or null while the view is not in
// one (still under the engine's message-only parent, or gone).
inline HWND topLevelWindowOf(HWND view) {
  if (view == nullptr || !::IsWindow(view)) {
    return nullptr;
  }
  HWND root = ::GetAncestor(view, GA_ROOT);
  if (root == nullptr || root == view || ::GetAncestor(root, GA_PARENT) != ::GetDesktopWindow()) {
    return nullptr;
  }
  return root;
}

inline HWND topLevelWindowOf(TsvPluginRegistrar* registrar) {
  return topLevelWindowOf(::TsvViewGetHwnd(::TsvPluginRegistrarGetView(registrar)));
}

}  // namespace tessivar::plugins
