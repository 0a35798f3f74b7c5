// The fonts of the Win32 renderer, made once per style and DPI. A style that
// names a family gets the monospaced face for frames: that family when it is
// installed, else Consolas, else Courier New. Other text uses the system's
// message font.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <tuple>

#include "platform/ui/renderer.h"
#include "platform/win32/owned.h"

namespace tessivar::ui {

class Fonts {
 public:
  HFONT font(const TextStyle& style, int dpi);

  // The face a style is drawn with.
  std::wstring faceFor(const TextStyle& style);

 private:
  using Key = std::tuple<std::wstring, int, int>;  // face, pixel height, weight
  std::map<Key, win32::UniqueFont> fonts_;
  std::map<std::string, std::wstring> faces_;  // family asked for -> face used
  std::wstring uiFace_;
};

}  // namespace tessivar::ui
