// The application library as engine.dll loads it, in a real window under
// Wine, with the real window manager and cloud plugins registered on the
// engine as the host registers them (the cloud ones over the emulator named
// by TESSIVAR_EMULATOR_URL): the sign-in screen as real controls, read back
// by their texts, and presses on its real BUTTON.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugins/firebase_core/firebase_core_plugin_c_api.h"
#include "platform/plugins/tests/emulator_support.h"
#include "platform/plugins/window_manager/win32/window_manager_plugin.h"
#include "platform/plugins/window_manager/window_manager_channel.h"
#include "platform/ui/win32/tests/own_window_keys.h"
#include "platform/ui/win32/tests/test_host.h"

namespace tessivar::app {
namespace {

using ui::hosttest::findDialog;
using ui::hosttest::findWindow;
using ui::hosttest::pumpUntil;
using ui::hosttest::textOf;

// Nothing listens there: without the emulator every sign-in fails at once.
constexpr char kNoCloud[] = "http://127.0.0.1:9";

// This carries the search state into the enumeration callback through its LPARAM.
struct Prefix {
  std::wstring prefix;
  HWND found = nullptr;
};

// The first STATIC below `parent` whose text begins with `prefix`.
HWND staticStartingWith(HWND parent, const std::wstring& prefix) {
  Prefix search{prefix};
  // EnumChildWindows visits descendants at every depth; returning FALSE from the callback stops it
  // at the first match.
  EnumChildWindows(
      parent,
      [](HWND window, LPARAM lparam) -> BOOL {
        auto* s = reinterpret_cast<Prefix*>(lparam);
        char name[32] = {};
        // The class name is compared without regard to case. A 32-character buffer is enough for
        // "Static"; longer names are cut short and so do not match.
        GetClassNameA(window, name, 32);
        if (_stricmp(name, "Static") == 0 && textOf(window).starts_with(s->prefix)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring cueBanner(HWND edit) {
  wchar_t text[64] = {};
  // EM_GETCUEBANNER takes the buffer in wParam and its length in characters in lParam; the buffer
  // stays empty when the edit has no cue.
  SendMessageW(edit, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(text), 64);
  return text;
}

void type(HWND edit, const std::string& text) {
  for (const char c : text) {
    // Each character goes through WM_CHAR, as typing would, so the edit's own input handling runs.
    SendMessageW(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  }
}

class AppLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed host means the application library never loaded, and every later step would find no
    // window.
    ASSERT_FALSE(host.failed()) << "engine.dll did not start data\\app.so";
    TsvEngine* engine = host.engine();
    // The window manager is registered on its registrar as the host registers it. The cloud sides
    // then take the messenger of the core plugin's registrar.
    TessivarWindowManagerRegisterWithRegistrar(
        TsvEngineGetPluginRegistrar(engine, plugins::window_manager::kRegistrarName));
    sides.emplace(TsvPluginRegistrarGetMessenger(
                      TsvEngineGetPluginRegistrar(engine, FIREBASE_CORE_PLUGIN_REGISTRAR_NAME)),
                  *loop, *transport, plugins::testing::emulatorEndpoints(origin), credentials);
    // The sign-in screen appears only once the plugins are registered and start-up has run over
    // them.
    ASSERT_TRUE(pumpUntil([&] { return button(L"Sign In") != nullptr; }))
        << "the sign-in screen did not show";
  }

  HWND button(const std::wstring& label) { return findWindow(host.view(), "Button", label); }
  HWND edit(std::size_t index) {
    HWND found = nullptr;
    for (std::size_t i = 0; i <= index; ++i) {
      // Each call starts after the Edit found before, among the view's direct children, so index 0
      // is the email field and 1 the password field; the result is null when there are fewer
      // edits.
      found = FindWindowExW(host.view(), found, L"Edit", nullptr);
    }
    return found;
  }
  // Presses "Sign In" and waits for the outcome; whether the progress
  // dialog showed meanwhile. Messages are dispatched one at a time, so a
  // dialog that a fast answer closes again is seen all the same.
  bool pressSignIn(const std::function<bool()>& outcome) {
    // BM_CLICK runs the button's click handling synchronously, as a real press would.
    SendMessageW(button(L"Sign In"), BM_CLICK, 0, 0);
    bool dialogShown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!outcome() && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      // Only one message is handled per pass, so the dialog check below runs between every two
      // messages. When none is waiting, the loop sleeps up to 10 ms for input.
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      } else {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      }
      HWND dialog = findDialog(host.window());
      // Once a dialog with a "Sign In" static has been seen, the flag stays true even after the
      // dialog closes.
      dialogShown =
          dialogShown || (dialog != nullptr && findWindow(dialog, "Static", L"Sign In") != nullptr);
    }
    // On timeout the flag is still returned, so callers check both the outcome and the dialog.
    EXPECT_TRUE(outcome()) << "no outcome within 20 s";
    return dialogShown;
  }

  const std::optional<std::string> emulator = plugins::testing::emulatorUrl();
  // With no emulator, the endpoints point at kNoCloud, so the screen still starts and sign-ins
  // fail.
  const std::string origin = emulator.value_or(kNoCloud);
  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  std::unique_ptr<cloud::HttpTransport> transport = cloud::makeHttpTransport(*loop);
  plugins::MemoryCredentialStore credentials;
  ui::hosttest::TestHost host{L"data\\app.so"};
  // Destroyed before the engine: the plugins' handlers go with its messenger.
  std::optional<plugins::testing::NativeSides> sides;
};

TEST_F(AppLibrary, StartUpSetsTheWindowAndShowsTheSignInScreenAsRealControls) {
  // The title is set by start-up through the real window manager plugin, so it may take several
  // pumps to appear.
  ASSERT_TRUE(pumpUntil([&] { return textOf(host.window()) == L"Tessivar V2.1.0 (14)"; }));
  const LONG style = GetWindowLongW(host.window(), GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0) << "not resizable";
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0) << "not maximizable";
  EXPECT_NE(style & WS_MINIMIZEBOX, 0) << "minimizable";
  EXPECT_TRUE(IsWindowVisible(host.window()));
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_TRUE(pumpUntil([&] {
    RECT outer{};
    GetWindowRect(host.window(), &outer);
    // The window size follows DPI from 400 by 350 logical pixels; at 144 dpi, for example, it is
    // 600 by 525.
    return outer.right - outer.left == MulDiv(400, dpi, 96) &&
           outer.bottom - outer.top == MulDiv(350, dpi, 96);
  })) << "400 x 350 logical";

  EXPECT_NE(findWindow(host.view(), "Static", L"Tessivar"), nullptr);
  HWND email = edit(0);
  HWND password = edit(1);
  ASSERT_NE(email, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(cueBanner(email), L"Email");
  EXPECT_EQ(cueBanner(password), L"Password");
  // A password character of 0 means the email edit shows its text unmasked.
  EXPECT_EQ(SendMessageW(email, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_NE(SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_TRUE(IsWindowEnabled(button(L"Sign In")));
}

TEST_F(AppLibrary, APressOnTheButtonSignsInAndAFailureShowsItsTextWithTheFieldsKept) {
  // The leading space must survive the failed sign-in unchanged in the field.
  type(edit(0), " nobody@tessivar.test");
  type(edit(1), "wrong");

  const bool dialogShown =
      pressSignIn([&] { return staticStartingWith(host.view(), L"[authentication/") != nullptr; });

  // The progress dialog appearing proves the button press reached the sign-in handler.
  EXPECT_TRUE(dialogShown) << "the press reached onSignInPressed";
  EXPECT_EQ(findDialog(host.window()), nullptr);
  EXPECT_EQ(textOf(edit(0)), L" nobody@tessivar.test");
  EXPECT_EQ(textOf(edit(1)), L"wrong");
}

TEST_F(AppLibrary, EnterInAFieldDoesNotSignIn) {
  for (std::size_t field : {0u, 1u}) {
    type(edit(field), "x");
    SetFocus(edit(field));
    // Enter is posted as key-down, character and key-up, as a real keystroke arrives, and then
    // settled before checking.
    PostMessageW(edit(field), WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(edit(field), WM_CHAR, L'\r', 0);
    PostMessageW(edit(field), WM_KEYUP, VK_RETURN, 0);
    ui::hosttest::settle();
  }

  EXPECT_EQ(findDialog(host.window()), nullptr);
  EXPECT_EQ(staticStartingWith(host.view(), L"[authentication/"), nullptr);
}

TEST_F(AppLibrary, TabGoesFromTheEmailToThePasswordAndTheButtonAndRoundTypingNoTab) {
  type(edit(0), "nobody@tessivar.test");
  const std::map<HWND, std::string> names = {
      {edit(0), "email"}, {edit(1), "password"}, {button(L"Sign In"), "Sign In"}};
  auto focused = [&] {
    auto it = names.find(GetFocus());
    return it == names.end() ? std::string("another window") : it->second;
  };
  SetFocus(edit(0));
  std::vector<std::string> reached;
  // Three Tabs forward go email to password to Sign In and back to email; three backward go Sign
  // In, password, email.
  for (const bool backwards : {false, false, false, true, true, true}) {
    ui::testing::pressKey(VK_TAB, backwards);
    reached.push_back(focused());
  }
  ui::hosttest::settle();

  EXPECT_EQ(reached, (std::vector<std::string>{"password", "Sign In", "email", "Sign In",
                                               "password", "email"}));
  EXPECT_EQ(textOf(edit(0)), L"nobody@tessivar.test");
  // The Tab presses must not be typed into the fields as characters.
  EXPECT_EQ(textOf(edit(1)), L"");
  EXPECT_EQ(findDialog(host.window()), nullptr) << "Tab presses nothing";
}

TEST_F(AppLibrary, ASuccessfulSignInOpensTheSessionSelectionScreen) {
  // A successful sign-in needs a real account, which only the emulator can create.
  if (!emulator) {
    GTEST_SKIP() << plugins::testing::kNoEmulator;
  }
  plugins::testing::EmulatorAdmin admin(*loop, *transport, origin);
  const plugins::AuthUser account = admin.signUp("correct horse");
  type(edit(0), account.email);
  type(edit(1), "correct horse");

  const bool dialogShown = pressSignIn(
      [&] { return findWindow(host.view(), "Static", L"Select a Timing session") != nullptr; });

  EXPECT_TRUE(dialogShown);
  // Widening byte by byte is right only because the generated e-mail is ASCII.
  const std::wstring email(account.email.begin(), account.email.end());  // ASCII
  EXPECT_NE(findWindow(host.view(), "Static", L"User :  " + email), nullptr);
  EXPECT_EQ(findWindow(host.view(), "Button", L"Sign In"), nullptr) << "the sign-in screen is gone";
}

}  // namespace
}  // namespace tessivar::app
