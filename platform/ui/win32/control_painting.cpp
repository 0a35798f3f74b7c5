/*
 * Paints the Win32 renderer's owner-drawn buttons, check squares and list-view check images with
 * GDI, turning logical measures into physical pixels through `toPhysical` and the given dpi.
 * `paintButton` picks fill, text and border colours from the style, then overrides them for
 * disabled or pressed states before drawing shadow, body, optional cross icon, label and focus
 * rectangle in that order. `makeCheckImages` reuses `paintCheckSquare` to paint both states into
 * one strip that becomes a masked image list. Each GDI object is held in an owning wrapper and
 * selected only for the scope that draws with it.
 */
#include "platform/ui/win32/control_painting.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/win32/dpi_scale.h"
#include "platform/ui/win32/gdi.h"

namespace tessivar::ui {
namespace {

constexpr Color kBlack{0xFF000000};
constexpr Color kWhite{0xFFFFFFFF};
constexpr double kButtonRadius = 4;
constexpr double kShadowDepth = 2;
constexpr double kCheckBorder = 2;
constexpr double kCheckRadius = 2;
constexpr double kTickSize = 10;
constexpr double kCrossSize = 14;
constexpr double kStrokeWidth = 2;
constexpr double kCheckGap = 6;
// The key colour of the strip in `makeCheckImages`: `ImageList_AddMasked` turns every pixel of it
// into mask.
constexpr COLORREF kTransparent = RGB(255, 0, 255);

// Greys laid over what is behind, as the toolkit's light theme has them.
Color disabledFill(Color behind) {
  return blend(behind, kBlack, 0.12);
}
Color disabledText(Color behind) {
  return blend(behind, kBlack, 0.38);
}
Color uncheckedBorder(Color behind) {
  return blend(behind, kBlack, 0.54);
}

// A rectangle with rounded corners, filled and with a border inside it.
void roundedRect(HDC dc, RECT r, int radius, Color fill, Color border, int borderWidth) {
  win32::UniqueGdiObject brush(CreateSolidBrush(toColorRef(fill)));
  win32::UniqueGdiObject pen(
      CreatePen(PS_INSIDEFRAME, std::max(1, borderWidth), toColorRef(border)));
  Selected withBrush(dc, brush.get());
  Selected withPen(dc, pen.get());
  // `RoundRect` takes the corner ellipse's width and height, hence twice the radius.
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 2 * radius, 2 * radius);
}

// Straight strokes of the given width with square ends.
void strokes(HDC dc, Color colour, int width,
             std::initializer_list<std::initializer_list<POINT>> lines) {
  LOGBRUSH solid{BS_SOLID, toColorRef(colour), 0};
  // A geometric pen is needed for the square end caps and mitred joins; each inner list is drawn
  // as one polyline.
  win32::UniqueGdiObject pen(
      ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_MITER,
                   static_cast<DWORD>(std::max(1, width)), &solid, 0, nullptr));
  Selected withPen(dc, pen.get());
  for (const auto& line : lines) {
    Polyline(dc, line.begin(), static_cast<int>(line.size()));
  }
}

void paintCross(HDC dc, POINT centre, Color colour, int dpi) {
  const int half = toPhysical(kCrossSize / 2, dpi);
  const int width = toPhysical(kStrokeWidth, dpi);
  strokes(dc, colour, width,
          {{{centre.x - half, centre.y - half}, {centre.x + half, centre.y + half}},
           {{centre.x - half, centre.y + half}, {centre.x + half, centre.y - half}}});
}

}  // namespace

void paintButton(HDC dc, RECT area, const ButtonLook& look, int dpi) {
  const bool raised = look.style == ButtonStyle::raised;
  // Flat and outlined buttons default to `behind`, so only their label or border stands out.
  Color fill = look.background.value_or(raised ? colors::kPrimary : look.behind);
  Color text = look.textColor.value_or(raised ? kWhite : colors::kPrimary);
  Color border = fill;
  if (look.style == ButtonStyle::outlined) {
    border = colors::kPrimary;
  }
  if (!look.enabled) {
    // A flat or outlined button without its own background keeps the surface colour when disabled;
    // only raised or coloured bodies turn grey.
    if (raised || look.background) {
      fill = disabledFill(look.behind);
    }
    text = disabledText(look.behind);
    border = look.style == ButtonStyle::outlined ? disabledFill(look.behind) : fill;
  } else if (look.pressed) {
    fill = raised ? blend(fill, kBlack, 0.12) : blend(fill, colors::kPrimary, 0.12);
    border = look.style == ButtonStyle::outlined ? border : fill;
  }

  // Everything outside the rounded body shows what is behind the button.
  win32::UniqueGdiObject behind(CreateSolidBrush(toColorRef(look.behind)));
  // Fills the whole area first so the corners cut off by the rounded body show what is behind.
  FillRect(dc, &area, static_cast<HBRUSH>(behind.get()));
  const int radius = toPhysical(kButtonRadius, dpi);
  RECT body = area;
  if (raised && look.enabled) {
    // A shadow under the body lifts it off the surface; pressed, it sinks.
    const int depth = toPhysical(kShadowDepth, dpi);
    body.bottom -= depth;
    RECT shadow = body;
    // With a depth of 3 the shadow drops 3 pixels, pressed only 1 (integer half), so the button
    // looks pushed down.
    OffsetRect(&shadow, 0, look.pressed ? depth / 2 : depth);
    const Color shade = blend(look.behind, kBlack, 0.24);
    roundedRect(dc, shadow, radius, shade, shade, 1);
  }
  roundedRect(dc, body, radius, fill, border, toPhysical(1, dpi));

  RECT labelArea = body;
  if (look.icon == Icon::clear) {
    const bool alone = look.label.empty();
    const int side = body.bottom - body.top;
    // The icon takes a square as wide as the body is high: for a body 36 high, the cross centres
    // 18 from the left and the label starts 36 in; without a label it centres on the whole body.
    const POINT centre{alone ? (body.left + body.right) / 2 : body.left + side / 2,
                       (body.top + body.bottom) / 2};
    paintCross(dc, centre, text, dpi);
    labelArea.left += alone ? 0 : side;
  }
  if (!look.label.empty()) {
    Selected withFont(dc, look.font != nullptr ? static_cast<HGDIOBJ>(look.font)
                                               : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, toColorRef(text));
    DrawTextW(dc, look.label.c_str(), static_cast<int>(look.label.size()), &labelArea,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  if (look.focused && look.enabled) {
    RECT focus = body;
    const int inset = toPhysical(3, dpi);
    InflateRect(&focus, -inset, -inset);
    // The label set the DC's text colour above; these fix black and white so the focus rectangle
    // does not take the label's colour.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    DrawFocusRect(dc, &focus);
  }
}

void paintCheckSquare(HDC dc, RECT area, const CheckLook& look, int dpi) {
  const int side = toPhysical(look.size, dpi);
  // Centres the square vertically; an area shorter than the square puts it at the top instead of
  // above it. An area 22 high with a side of 14 places it 4 down.
  const int top = area.top + std::max(0, static_cast<int>(area.bottom - area.top - side) / 2);
  const RECT square{area.left, top, area.left + side, top + side};
  const Color border = !look.enabled  ? disabledText(look.behind)
                       : look.checked ? look.fill
                                      : uncheckedBorder(look.behind);
  roundedRect(dc, square, toPhysical(kCheckRadius, dpi), look.checked ? border : look.behind,
              border, toPhysical(kCheckBorder, dpi));
  if (!look.checked) {
    return;
  }
  // The tick's corner points in its box of 10 by 10.
  const int box = toPhysical(kTickSize, dpi);
  const POINT origin{square.left + (side - box) / 2, square.top + (side - box) / 2};
  auto at = [&](double x, double y) {
    // Scales tick points from the 10-unit grid to the physical box: with a box of 20, (1.5, 5)
    // lands at (3, 10) from the origin.
    return POINT{origin.x + static_cast<LONG>(std::lround(x * box / kTickSize)),
                 origin.y + static_cast<LONG>(std::lround(y * box / kTickSize))};
  };
  strokes(dc, kWhite, toPhysical(kStrokeWidth, dpi), {{at(1.5, 5), at(4, 7.5), at(8.5, 2.5)}});
}

win32::UniqueImageList makeCheckImages(Color fill, Color behind, double rowHeight, int dpi) {
  const int width = toPhysical(kCheckSquareSize + kCheckGap, dpi);
  // The list view adds a margin of its own below its images.
  const int height = toPhysical(std::max(kCheckSquareSize, rowHeight - 2), dpi);
  win32::UniqueImageList images(ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 2, 0));
  HDC screen = GetDC(nullptr);
  win32::UniqueGdiObject strip(CreateCompatibleBitmap(screen, 2 * width, height));
  win32::UniqueMemoryDc dc(CreateCompatibleDC(screen));
  // The compatible bitmap and DC are already made, so the screen DC is released before any
  // drawing.
  ReleaseDC(nullptr, screen);
  if (!images || !strip || !dc) {
    // On any failure the list is returned as it is, possibly empty or without images.
    return images;
  }
  {
    Selected into(dc.get(), strip.get());
    const RECT all{0, 0, 2 * width, height};
    win32::UniqueGdiObject clear(CreateSolidBrush(kTransparent));
    FillRect(dc.get(), &all, static_cast<HBRUSH>(clear.get()));
    // Index 0 is the unticked square and index 1 the ticked one; `AddMasked` splits the strip at
    // `width` into these two images.
    paintCheckSquare(dc.get(), RECT{0, 0, width, height},
                     {.checked = false, .fill = fill, .behind = behind}, dpi);
    paintCheckSquare(dc.get(), RECT{width, 0, 2 * width, height},
                     {.checked = true, .fill = fill, .behind = behind}, dpi);
  }
  // The block above ends `into` before the strip goes to the image list.
  ImageList_AddMasked(images.get(), static_cast<HBITMAP>(strip.get()), kTransparent);
  return images;
}

}  // namespace tessivar::ui
