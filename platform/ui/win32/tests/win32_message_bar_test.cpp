// The transient message as the toolkit lays it out and the renderer shows
// it with real fonts under Wine: every line inside the bar's margins, the
// bar at the bottom of the view, as high as its lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/tests/long_error.h"
#include "platform/ui/widgets.h"
#include "platform/ui/win32/tests/renderer_harness.h"

namespace tessivar::ui {
namespace {

using rendertest::classOf;
using rendertest::textOf;
using rendertest::ToolkitHarness;

// The window's screen rectangle mapped into the view's client coordinates; the RECT is passed as
// its two corner POINTs.
RECT rectInView(HWND window, HWND view) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, view, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The message's text (the STATIC whose text starts with `start`) and the
// bar it lies on (the STATIC without text around it).
struct MessageWindows {
  HWND text = nullptr;
  HWND bar = nullptr;
};

// Looks only at the view's direct children, keeping the visible Static ones; the text is the last
// whose text starts with start, and the bar is an empty Static whose rectangle contains the
// text's, the last such one if several do.
MessageWindows findMessage(HWND view, const std::wstring& start) {
  MessageWindows found;
  std::vector<HWND> statics;
  for (HWND child = GetWindow(view, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (classOf(child) == "Static" && (GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) != 0) {
      statics.push_back(child);
      if (textOf(child).starts_with(start)) {
        found.text = child;
      }
    }
  }
  for (HWND each : statics) {
    if (found.text != nullptr && textOf(each).empty() &&
        contains(rectInView(each, view), rectInView(found.text, view))) {
      found.bar = each;
    }
  }
  return found;
}

// Splits on CRLF only: "a\r\nb" gives {"a", "b"}, "a\r\n" gives {"a", ""}, and an empty text gives
// one empty line.
std::vector<std::wstring> linesOf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(L"\r\n", start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// How the control draws its lines: their widths and the height of a line.
struct Drawn {
  std::vector<int> widths;
  int lineHeight = 0;
};

// Measures with the control's own font, selected into its DC and put back before the DC is
// released, so widths match what the control draws.
Drawn measureLines(HWND control) {
  Drawn drawn;
  HDC dc = GetDC(control);
  HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  drawn.lineHeight = metrics.tmHeight;
  for (const std::wstring& line : linesOf(textOf(control))) {
    RECT bounds{0, 0, 0, 0};
    DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &bounds,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    drawn.widths.push_back(bounds.right - bounds.left);
  }
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return drawn;
}

// Wrapping may turn blanks into line breaks and adds CRLF pairs, so comparing texts without blanks
// and breaks checks only that no character was lost.
std::wstring withoutBlanksAndBreaks(const std::wstring& text) {
  std::wstring kept;
  for (const wchar_t c : text) {
    if (c != L' ' && c != L'\r' && c != L'\n') {
      kept += c;
    }
  }
  return kept;
}

class MessageBar : public ::testing::TestWithParam<int> {
 protected:
  void show(const std::string& message) {
    harness.toolkit().replaceScreen(Center{.child = Text{.text = "screen"}});
    harness.toolkit().showMessage(message);
    harness.pump();
    GetClientRect(harness.view(), &view);
  }
  // Logical pixels at 96 DPI to device pixels at the test's DPI: 16 becomes 24 at 144 DPI, and 28
  // becomes 42.
  int scaled(int logical) const { return MulDiv(logical, GetParam(), 96); }

  // A 400 × 350 view at the DPI this instance is run with.
  ToolkitHarness harness{{400, 350}, GetParam()};
  RECT view{};
};

TEST_P(MessageBar, TwoLinesShowOneAboveTheOtherInABarAsHighAsThem) {
  show("Unable to access the server.\nCheck your internet connection.");
  const MessageWindows message = findMessage(harness.view(), L"Unable");
  ASSERT_NE(message.text, nullptr);
  ASSERT_NE(message.bar, nullptr);
  EXPECT_EQ(textOf(message.text),
            L"Unable to access the server.\r\nCheck your internet connection.");

  const Drawn drawn = measureLines(message.text);
  const RECT text = rectInView(message.text, harness.view());
  const RECT bar = rectInView(message.bar, harness.view());
  // Between two and three line heights: both lines fit and there is no room for a third.
  EXPECT_GE(text.bottom - text.top, 2 * drawn.lineHeight) << "room for both lines";
  EXPECT_LT(text.bottom - text.top, 3 * drawn.lineHeight) << "and no more";
  // The bar is the text's height plus 28 logical pixels, with 1 pixel of slack for rounding when
  // scaled.
  EXPECT_NEAR(bar.bottom - bar.top, (text.bottom - text.top) + scaled(28), 1);
  EXPECT_EQ(bar.bottom, view.bottom) << "at the bottom edge";
  EXPECT_EQ(bar.left, 0);
  EXPECT_EQ(bar.right, view.right);
}

TEST_P(MessageBar, ALongErrorWrapsInsideTheWindowWithEveryCharacter) {
  const std::string error = testing::kLongError;
  show(error);
  const MessageWindows message = findMessage(harness.view(), L"[authentication/");
  ASSERT_NE(message.text, nullptr);
  ASSERT_NE(message.bar, nullptr);

  const RECT text = rectInView(message.text, harness.view());
  // The text stands the same scaled margin from both sides of the view, e.g. 24 pixels at 144 DPI.
  EXPECT_EQ(text.left, scaled(16)) << "the inner margin, scaled";
  EXPECT_EQ(view.right - text.right, scaled(16));
  EXPECT_TRUE(contains(view, rectInView(message.bar, harness.view())));
  const Drawn drawn = measureLines(message.text);
  // More than three lines shows that the error was wrapped.
  EXPECT_GT(drawn.widths.size(), 3u);
  for (std::size_t i = 0; i < drawn.widths.size(); ++i) {
    EXPECT_LE(drawn.widths[i], text.right - text.left) << "line " << i << " is cut";
  }
  // Lines times line height must fit the text's height, or the bottom lines would be cut.
  EXPECT_LE(static_cast<int>(drawn.widths.size()) * drawn.lineHeight, text.bottom - text.top)
      << "the last line is cut";
  EXPECT_EQ(withoutBlanksAndBreaks(textOf(message.text)),
            withoutBlanksAndBreaks(std::wstring(error.begin(), error.end())));
}

// Each test runs at 96 and at 144 DPI, under the names "At96Dpi" and "At144Dpi".
INSTANTIATE_TEST_SUITE_P(Dpi, MessageBar, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& each) {
                           return "At" + std::to_string(each.param) + "Dpi";
                         });

}  // namespace
}  // namespace tessivar::ui
