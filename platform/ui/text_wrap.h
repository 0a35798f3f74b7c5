// Lines of a text as they show in a given width: the text's own line ends
// ("\n" or "\r\n") break it, and a line wider than the width goes on over
// further lines, broken before the word that does not fit (the blank there
// shows nowhere) or, for a word wider than the whole width, inside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessivar::ui {

// The width of one line of text, in the unit of `width` below.
using LineWidth = std::function<double(std::string_view line)>;

// `text` with its lines joined by "\n"; a line end at the very end shows
// nothing and is dropped. Every line keeps at least one character, so a
// width too narrow for any gives one character per line.
std::string wrapText(std::string_view text, double width, const LineWidth& widthOf);

}  // namespace tessivar::ui
