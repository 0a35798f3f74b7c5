#include "platform/ui/renderer.h"

#include <algorithm>

namespace tessivar::ui {

namespace {

// Average advance of a glyph as a share of the font size: a monospaced face
// is wider than the proportional UI font.
double glyphWidth(const TextStyle& style) {
  const bool mono = style.family.find("Mono") != std::string::npos;
  return style.size * (mono ? 0.6 : 0.55) * (style.weight >= 700 ? 1.05 : 1.0);
}

}  // namespace

Size Renderer::measureText(std::string_view text, const TextStyle& style) const {
  // A line end at the very end draws no line of its own.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::size_t lines = 1;
  std::size_t longest = 0;
  std::size_t current = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++lines;
      longest = std::max(longest, current);
      current = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {  // one per UTF-8 character
      ++current;
    }
  }
  longest = std::max(longest, current);
  const double lineHeight = style.size * style.height.value_or(1.2);
  return {static_cast<double>(longest) * glyphWidth(style),
          static_cast<double>(lines) * lineHeight};
}

}  // namespace tessivar::ui
