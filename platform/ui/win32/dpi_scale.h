// Logical lengths (96 DPI) to physical pixels and back: the one place where
// the Win32 renderer scales.
#pragma once

#include <windows.h>

#include <cmath>

namespace tessivar::ui {

inline int toPhysical(double logical, int dpi) {
  return MulDiv(static_cast<int>(std::lround(logical)), dpi, 96);
}

inline double toLogical(int physical, int dpi) {
  return physical * 96.0 / dpi;
}

}  // namespace tessivar::ui
