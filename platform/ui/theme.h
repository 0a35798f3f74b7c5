// The colours screens are drawn in. The toolkit has one design style, its
// earlier one, in which the colour scheme made from a seed uses the seed
// itself as the primary colour (app bars, ticked check boxes).
#pragma once

#include <cstdint>

#include "platform/ui/geometry.h"

namespace tessivar::ui {

enum class Brightness : std::uint8_t { light, dark };

struct Theme {
  Brightness brightness = Brightness::light;
  Color primary = colors::kPrimary;

  static constexpr Theme fromSeed(Color seed, Brightness brightness = Brightness::light) {
    return {brightness, seed};
  }
  bool operator==(const Theme&) const = default;
};

}  // namespace tessivar::ui
