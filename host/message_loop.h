// The thread's message loop.
#pragma once

#include <windows.h>

namespace tessivar::host {

using GetMessageFunction = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);

// Translates and dispatches every message of the thread until WM_QUIT (true)
// or until fetching a message fails (false: -1 would otherwise repeat for
// ever).
bool RunMessageLoop(GetMessageFunction getMessage = GetMessageW);

}  // namespace tessivar::host
