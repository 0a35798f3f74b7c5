/*
 * Resolves the face a text style is drawn with and creates GDI fonts for it, caching both. faceFor
 * maps an empty family to the system message font, read once, and any other family to the first
 * installed of itself and Consolas, else Courier New, remembering the answer per family. font keys
 * HFONTs by face, pixel height and weight, so styles that differ only in other fields share one
 * font.
 */
#include "platform/ui/win32/fonts.h"

#include "platform/ui/win32/dpi_scale.h"
#include "platform/ui/win32/wide_text.h"

namespace tessivar::ui {
namespace {

int CALLBACK noteFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool installed(const std::wstring& face) {
  // LF_FACESIZE counts the terminating null, so a name of LF_FACESIZE characters cannot fit.
  if (face.empty() || face.size() >= LF_FACESIZE) {
    return false;
  }
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  face.copy(wanted.lfFaceName, face.size());
  bool found = false;
  win32::WindowDc screen(nullptr);
  EnumFontFamiliesExW(screen.get(), &wanted, noteFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

std::wstring systemMessageFace() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) &&
      metrics.lfMessageFont.lfFaceName[0] != L'\0') {
    return metrics.lfMessageFont.lfFaceName;
  }
  return L"Segoe UI";
}

}  // namespace

std::wstring Fonts::faceFor(const TextStyle& style) {
  if (style.family.empty()) {
    if (uiFace_.empty()) {
      uiFace_ = systemMessageFace();
    }
    return uiFace_;
  }
  auto known = faces_.find(style.family);
  if (known != faces_.end()) {
    return known->second;
  }
  std::wstring face = L"Courier New";
  for (const std::wstring& candidate : {toWide(style.family), std::wstring(L"Consolas")}) {
    if (installed(candidate)) {
      face = candidate;
      break;
    }
  }
  // The choice is cached even when it is a fallback, so a family installed later is not seen by
  // this object.
  return faces_.emplace(style.family, face).first->second;
}

HFONT Fonts::font(const TextStyle& style, int dpi) {
  const std::wstring face = faceFor(style);
  // A negative lfHeight asks GDI for the character height: size 12 at 144 DPI gives MulDiv(12,
  // 144, 96) = 18, so -18.
  const int height = -toPhysical(style.size, dpi);
  Key key{face, height, style.weight};
  auto& slot = fonts_[key];
  if (!slot) {
    LOGFONTW description{};
    description.lfHeight = height;
    description.lfWeight = style.weight;
    description.lfCharSet = DEFAULT_CHARSET;
    description.lfQuality = CLEARTYPE_QUALITY;
    if (!style.family.empty()) {
      // Where even the last fallback is missing, the font mapper still picks
      // a monospaced face.
      description.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    }
    face.copy(description.lfFaceName, std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    slot = win32::UniqueFont(CreateFontIndirectW(&description));
  }
  return slot.get();
}

}  // namespace tessivar::ui
