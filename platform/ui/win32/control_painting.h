// What the Win32 renderer draws itself: owner-drawn buttons in the toolkit's
// three styles and the check squares of boxes and list rows. Areas are in
// physical pixels; `dpi` scales the logical measures.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/ui/renderer.h"
#include "platform/win32/owned.h"

namespace tessivar::ui {

struct ButtonLook {
  ButtonStyle style = ButtonStyle::raised;
  std::optional<Color> background{};  // the node's own; none: the style's
  std::optional<Color> textColor{};   // none: the style's
  Color behind{0xFFFFFFFF};           // what lies under the button
  Icon icon = Icon::none;
  std::wstring label{};
  HFONT font = nullptr;
  bool enabled = true;
  bool pressed = false;
  bool focused = false;  // draws a focus rectangle
};

void paintButton(HDC dc, RECT area, const ButtonLook& look, int dpi);

// The side of a list row's check square.
inline constexpr double kCheckSquareSize = 14;

struct CheckLook {
  double size = kCheckSquareSize;
  bool checked = false;
  Color fill = colors::kPrimary;  // square and border when checked
  Color behind{0xFFFFFFFF};
  bool enabled = true;
};

// A square at the left of `area`, vertically centred: border 2, corners of
// radius 2; checked: filled with its border's colour and a white tick of 10;
// else `behind` with a grey border.
void paintCheckSquare(HDC dc, RECT area, const CheckLook& look, int dpi);

// The state images of a list view whose rows carry check squares on
// `behind`: 1 unticked, 2 ticked, each as wide as the square and the gap of
// 6 after it and about as high as a row, transparent around the square,
// which sits in the middle.
win32::UniqueImageList makeCheckImages(Color fill, Color behind, double rowHeight, int dpi);

}  // namespace tessivar::ui
