// Small GDI helpers of the Win32 renderer: an object selected into a DC for
// a scope, and the toolkit's colours as COLORREFs.
#pragma once

#include <windows.h>

#include <utility>

#include <cstdint>

#include "platform/ui/geometry.h"

namespace tessivar::ui {

// Selects `object` into `dc` and puts the previous one back at the end of
// the scope.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~Selected() { SelectObject(dc_, previous_); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

inline COLORREF toColorRef(Color color) {
  const std::uint32_t argb = color.argb;
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

inline Color fromColorRef(COLORREF colour) {
  return Color{0xFF000000u | (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
               (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour)};
}

// `over` laid on `under` with the given opacity (0..1), as an opaque colour.
inline Color blend(Color under, Color over, double opacity) {
  auto channel = [&](int shift) {
    const double a = (under.argb >> shift) & 0xFF;
    const double b = (over.argb >> shift) & 0xFF;
    return static_cast<std::uint32_t>(a + (b - a) * opacity + 0.5) << shift;
  };
  return Color{0xFF000000u | channel(16) | channel(8) | channel(0)};
}

}  // namespace tessivar::ui
