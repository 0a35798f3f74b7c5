// Win32 constants that MinGW-w64's headers lack, with their documented values.
// Every module includes this one header instead of defining them itself.
#pragma once

#include <windows.h>

// dwmapi.h, Windows SDK 10.0.22000: the immersive dark title bar attribute.
#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif
