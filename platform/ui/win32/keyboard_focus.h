// Tab and Shift+Tab between the controls of one window, as a dialog box
// moves the focus, for windows whose keys come from a plain message loop
// (no IsDialogMessage in it).
#pragma once

#include <windows.h>

#include <vector>

namespace tessivar::ui {

// Whether a key down is Tab without Ctrl or Alt (Shift picks the way).
bool isTabKey(UINT message, WPARAM wparam);
bool shiftIsDown();

// Whether the window can take the focus: shown and enabled by its own style,
// as the dialog manager tests it (not its parents').
bool takesFocus(HWND window);

// The tab stop after `from` (before it when `backwards`) among `stops`, in
// their order and wrapping around, skipping disabled and hidden ones; from a
// window not among them, the first (the last). Null when none can take it.
HWND nextTabStop(const std::vector<HWND>& stops, HWND from, bool backwards);

// Gives `target` the focus as the dialog manager does on Tab: an edit gets
// its whole text selected, and the window's focus cues show from now on.
void focusByKeyboard(HWND target);

}  // namespace tessivar::ui
