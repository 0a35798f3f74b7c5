// Sizes, rectangles and colours of the toolkit. Every length is in logical
// pixels (96 DPI); renderers scale them to the display.
#pragma once

#include <cstdint>
#include <limits>

namespace tessivar::ui {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// 0xAARRGGBB.
struct Color {
  std::uint32_t argb = 0xFF000000;
  bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color kPrimary{0xFF2196F3};  // the theme's seed blue
inline constexpr Color kPurple{0xFF9C27B0};
inline constexpr Color kDeepOrange{0xFFFF5722};
}  // namespace colors

}  // namespace tessivar::ui
