// Start-up through main(): the first screen, the window requests in order,
// and what each failure stops or leaves running.
#include "app/main.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tests/startup_test_support.h"
#include "platform/plugins/app_folders/app_folders.h"
#include "platform/plugins/app_registrant/plugin_registrant.h"

namespace tessivar::app {
namespace {

using Requests = std::vector<std::string>;
using testing::StartUpTest;
using ui::NodeKind;

// The five window settings, in the order start-up sends them after ensureInitialized. The expected
// sequences reuse them, and so does FailingWindowSetting as its parameters.
const Requests kWindowSettings = {"setResizable", "setMinimizable", "setMaximizable",
                                  "setBrightness", "setTitle"};

// Flattens the parts in order; concat({{"a"}, {"b", "c"}}) gives a, b, c.
Requests concat(std::initializer_list<Requests> parts) {
  Requests all;
  for (const Requests& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// --- the first screen ------------------------------------------------------

TEST_F(StartUpTest, WithNobodySignedInTheFirstScreenIsTheSignInScreen) {
  start();

  EXPECT_TRUE(finished);
  // gtest evaluates the streamed text only when the expectation fails, and only then is startError
  // set and dereferenced.
  EXPECT_FALSE(startError) << startError->text();
  EXPECT_FALSE(signedInUser);
  // The title text and the Email field together identify the sign-in screen.
  EXPECT_TRUE(tester.exists(NodeKind::text, "Tessivar"));
  EXPECT_TRUE(tester.exists(NodeKind::textField, "Email"));
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  // The shell's light theme from the seed blue.
  EXPECT_EQ(tester.node(tester.nth(NodeKind::appBar)).props.background, ui::Color{0xFF2196F3});
}

TEST_F(StartUpTest, AUserKeptFromAnEarlierRunStartsOnTheSessionSelectionScreen) {
  // A user that the fake authentication side reports as already signed in at start-up.
  sides.keptUser = plugins::AuthUser{"uid-kept", "kept@example.com"};

  start();

  // Start-up takes the kept user over into the signedInUser global.
  EXPECT_EQ(signedInUser, sides.keptUser);
  EXPECT_TRUE(tester.exists(NodeKind::text, "Select a Timing session"));
  EXPECT_TRUE(tester.exists(NodeKind::text, "User :  kept@example.com"));
  // No password field: the sign-in screen was skipped.
  EXPECT_FALSE(tester.exists(NodeKind::textField, "Password"));
  ASSERT_TRUE(defaultCloudApp);
  EXPECT_EQ(defaultCloudApp->name(), plugins::kDefaultAppName);
}

// appId, projectId and measurementId differ here, yet start-up succeeds. The DefaultAppWith… rows
// below differ in apiKey, databaseURL or storageBucket and fail with "duplicate-app".
TEST_F(StartUpTest, ADefaultAppWithTheSameServicesIsTakenOverWhateverItsOtherOptions) {
  plugins::CloudOptions held = cloudOptions();
  held.appId = "another app";
  held.projectId = "another project";
  held.measurementId = "";
  sides.existingDefaultApp = held;

  start();

  EXPECT_FALSE(startError) << startError->text();
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
}

// --- failures of the two initialisations -------------------------------------

struct InitFailure {
  const char* name;
  // Changes the fake native sides before start() runs.
  std::function<void(testing::FakeNativeSides&)> arrange;
  const char* expectedCode;
  bool userTakenOver;  // the initialisation of the app had succeeded
  // The exact window requests made before start-up ends.
  Requests expectedWindowRequests;
};

// Prints only the name, since the std::function member cannot be printed.
void PrintTo(const InitFailure& each, std::ostream* out) {
  *out << each.name;
}

class InitFailures : public StartUpTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(InitFailures, EndStartUpWithNoScreenAndNoWindowSetting) {
  // A kept user is set in every row so that userTakenOver can tell whether the app initialisation
  // got far enough to take the user over.
  sides.keptUser = plugins::AuthUser{"uid-kept", "kept@example.com"};
  GetParam().arrange(sides);

  start();

  ASSERT_TRUE(finished);
  ASSERT_TRUE(startError);
  EXPECT_EQ(startError->code, GetParam().expectedCode);
  EXPECT_FALSE(screenShown());
  EXPECT_EQ(sides.windowRequests, GetParam().expectedWindowRequests);
  EXPECT_EQ(signedInUser.has_value(), GetParam().userTakenOver);
  // A failed start-up shows no screen and no message.
  EXPECT_FALSE(tester.message());
}

// App failures make no window request at all, so app initialisation comes first. Only the
// window-manager row has the app already initialised: its user is taken over and ensureInitialized
// is its only request.
INSTANTIATE_TEST_SUITE_P(
    StartUp, InitFailures,
    ::testing::Values(InitFailure{"AppInitialisationUnreachable",
                                  [](testing::FakeNativeSides& s) { s.unregisterCore(); },
                                  "channel-not-found",
                                  false,
                                  {}},
                      InitFailure{
                          "AppInitialisationReportsAnError",
                          [](testing::FakeNativeSides& s) { s.createFails = testing::kRefused; },
                          "failed",
                          false,
                          {}},
                      InitFailure{"DefaultAppWithOtherApiKey",
                                  [](testing::FakeNativeSides& s) {
                                    plugins::CloudOptions other = cloudOptions();
                                    other.apiKey = "another key";
                                    s.existingDefaultApp = other;
                                  },
                                  "duplicate-app",
                                  false,
                                  {}},
                      InitFailure{"DefaultAppWithOtherDatabase",
                                  [](testing::FakeNativeSides& s) {
                                    plugins::CloudOptions other = cloudOptions();
                                    other.databaseURL = "https://elsewhere.example";
                                    s.existingDefaultApp = other;
                                  },
                                  "duplicate-app",
                                  false,
                                  {}},
                      InitFailure{"DefaultAppWithOtherBucket",
                                  [](testing::FakeNativeSides& s) {
                                    plugins::CloudOptions other = cloudOptions();
                                    other.storageBucket = "elsewhere";
                                    s.existingDefaultApp = other;
                                  },
                                  "duplicate-app",
                                  false,
                                  {}},
                      InitFailure{"WindowManagerInitialisationFails",
                                  [](testing::FakeNativeSides& s) {
                                    // Only ensureInitialized fails, so the app initialisation
                                    // before it has succeeded.
                                    s.failingWindowRequests = {"ensureInitialized"};
                                  },
                                  "failed",
                                  true,
                                  {"ensureInitialized"}}),
    [](const ::testing::TestParamInfo<InitFailure>& each) { return each.param.name; });

// --- the window requests -----------------------------------------------------

struct WindowState {
  const char* name;
  bool fullScreen;
  bool maximized;
  bool minimized;
  Requests readyToShow;
};

void PrintTo(const WindowState& each, std::ostream* out) {
  *out << each.name;
}

class WindowStates : public StartUpTest, public ::testing::WithParamInterface<WindowState> {};

// The expected order is ensureInitialized, the five settings, the row's ready-to-show steps, and
// then setSize, setSkipTaskbar, show and focus.
TEST_P(WindowStates, AreLeftBeforeTheSizeIsSetAndTheWindowShownAndFocused) {
  sides.fullScreen = GetParam().fullScreen;
  sides.maximized = GetParam().maximized;
  sides.minimized = GetParam().minimized;

  start();

  EXPECT_EQ(sides.windowRequests, concat({{"ensureInitialized"},
                                          kWindowSettings,
                                          GetParam().readyToShow,
                                          {"setSize", "setSkipTaskbar", "show", "focus"}}));
  EXPECT_TRUE(screenShown());
}

// Each "is" query that answers true is followed at once by the request that leaves that state:
// setFullScreen after isFullScreen, unmaximize after isMaximized, restore after isMinimized.
// AllThree makes all three corrections, and Normal makes none.
INSTANTIATE_TEST_SUITE_P(
    StartUp, WindowStates,
    ::testing::Values(WindowState{"Normal",
                                  false,
                                  false,
                                  false,
                                  {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                                   "isMaximized", "isMinimized"}},
                      WindowState{"FullScreen",
                                  true,
                                  false,
                                  false,
                                  {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                                   "setFullScreen", "isMaximized", "isMinimized"}},
                      WindowState{"Maximized",
                                  false,
                                  true,
                                  false,
                                  {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                                   "isMaximized", "unmaximize", "isMinimized"}},
                      WindowState{"Minimized",
                                  false,
                                  false,
                                  true,
                                  {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                                   "isMaximized", "isMinimized", "restore"}},
                      WindowState{"AllThree",
                                  true,
                                  true,
                                  true,
                                  {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                                   "setFullScreen", "isMaximized", "unmaximize", "isMinimized",
                                   "restore"}}),
    [](const ::testing::TestParamInfo<WindowState>& each) { return each.param.name; });

// What the requests carry, recorded by a native side that keeps the messages.
TEST_F(StartUpTest, TheRequestsCarryTheTitleFlagsAndSize) {
  std::vector<engine::Json> messages;
  // Keeps every window-manager message. Each "is…" query gets false, so no corrective request
  // follows; every other request gets null.
  engine::ChannelHandler recorder(
      messenger.handle(), plugins::window_manager::kChannel,
      [&](const engine::Json& message, engine::Responder& responder) {
        messages.push_back(message);
        responder.result(message.at("method").get<std::string>().starts_with("is")
                             ? engine::Json(false)
                             : engine::Json(nullptr));
      });
  start();

  // Returns the first recorded message's arguments for the method. When the method was never sent
  // it returns null JSON, so a missing request fails the comparison instead of throwing.
  auto arguments = [&](const std::string& method) {
    for (const engine::Json& m : messages) {
      if (m.at("method") == method) {
        return m.at("arguments");
      }
    }
    return engine::Json();
  };
  EXPECT_EQ(arguments("setResizable"), (engine::Json{{"value", false}}));
  EXPECT_EQ(arguments("setMinimizable"), (engine::Json{{"value", true}}));
  EXPECT_EQ(arguments("setMaximizable"), (engine::Json{{"value", false}}));
  EXPECT_EQ(arguments("setBrightness"), (engine::Json{{"brightness", "dark"}}));
  // The exact window title text.
  EXPECT_EQ(arguments("setTitle"), (engine::Json{{"title", "Tessivar V2.1.0 (14)"}}));
  EXPECT_EQ(arguments("setTitleBarStyle"),
            (engine::Json{{"style", "normal"}, {"windowButtonVisibility", true}}));
  // 400 by 350 is the same size the main screen asks for when it is left through Change.
  EXPECT_EQ(arguments("setSize"), (engine::Json{{"width", 400.0}, {"height", 350.0}}));
  EXPECT_EQ(arguments("setSkipTaskbar"), (engine::Json{{"value", false}}));
}

// --- failing requests --------------------------------------------------------

class FailingWindowSetting : public StartUpTest,
                             public ::testing::WithParamInterface<std::string> {};

// A failing setter is skipped: the sequence matches the Normal row, with no start error and no
// message.
TEST_P(FailingWindowSetting, IsIgnored) {
  sides.failingWindowRequests = {GetParam()};

  start();

  EXPECT_FALSE(startError);
  EXPECT_EQ(sides.windowRequests,
            concat({{"ensureInitialized"},
                    kWindowSettings,
                    {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen", "isMaximized",
                     "isMinimized", "setSize", "setSkipTaskbar", "show", "focus"}}));
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  EXPECT_FALSE(tester.message());
}

// One instance per window setting, five in all, numbered because no name generator is given.
INSTANTIATE_TEST_SUITE_P(StartUp, FailingWindowSetting, ::testing::ValuesIn(kWindowSettings));

struct ReadyToShowFailure {
  const char* failing;
  bool fullScreen;  // so that leaving it is asked for
  // The requests after the five settings, ending with the one that fails.
  Requests madeAfterWindowSettings;
};

void PrintTo(const ReadyToShowFailure& each, std::ostream* out) {
  *out << each.failing;
}

class FailingReadyToShowAction : public StartUpTest,
                                 public ::testing::WithParamInterface<ReadyToShowFailure> {};

// The failing request ends the ready-to-show sequence and nothing after it is sent, yet the
// sign-in screen runs and no message is shown.
TEST_P(FailingReadyToShowAction, EndsTheStepWhileTheUiRuns) {
  sides.failingWindowRequests = {GetParam().failing};
  sides.fullScreen = GetParam().fullScreen;

  start();

  EXPECT_EQ(sides.windowRequests,
            concat({{"ensureInitialized"}, kWindowSettings, GetParam().madeAfterWindowSettings}));
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  EXPECT_FALSE(tester.message());
}

// For example, the setSize row makes the three "is" queries and setSize and then nothing more. The
// setFullScreen row sets fullScreen so that setFullScreen is requested at all.
INSTANTIATE_TEST_SUITE_P(
    StartUp, FailingReadyToShowAction,
    ::testing::Values(
        ReadyToShowFailure{"waitUntilReadyToShow", false, {"waitUntilReadyToShow"}},
        ReadyToShowFailure{"setTitleBarStyle", false, {"waitUntilReadyToShow", "setTitleBarStyle"}},
        ReadyToShowFailure{
            "isFullScreen", false, {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen"}},
        ReadyToShowFailure{
            "setFullScreen",
            true,
            {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen", "setFullScreen"}},
        ReadyToShowFailure{"setSize",
                           false,
                           {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                            "isMaximized", "isMinimized", "setSize"}},
        ReadyToShowFailure{"setSkipTaskbar",
                           false,
                           {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                            "isMaximized", "isMinimized", "setSize", "setSkipTaskbar"}},
        // showAndFocusWindow waits for the show before it focuses.
        ReadyToShowFailure{"show",
                           false,
                           {"waitUntilReadyToShow", "setTitleBarStyle", "isFullScreen",
                            "isMaximized", "isMinimized", "setSize", "setSkipTaskbar", "show"}}),
    [](const ::testing::TestParamInfo<ReadyToShowFailure>& each) { return each.param.failing; });

// With waitUntilReadyToShow left unanswered, the window requests stop there, while start-up still
// finishes and shows the sign-in screen.
TEST_F(StartUpTest, TheUiStartsWhileReadyToShowIsNeverAnswered) {
  sides.readyToShowAnswers = false;

  start();

  EXPECT_TRUE(finished);
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  EXPECT_EQ(sides.windowRequests,
            concat({{"ensureInitialized"}, kWindowSettings, {"waitUntilReadyToShow"}}));
}

// --- the plugin registration ahead of main -------------------------------------

TEST_F(StartUpTest, AThrowingInstallationWarnsOnceAndEverythingAfterItRuns) {
  // The registration's warning is written to this stream, so its exact text can be checked.
  std::ostringstream console;
  std::vector<plugins::PluginInstallation> installations =
      plugins::appPluginInstallations(engine::MessengerClient(messenger.handle()));
  // The first installation is the one the warning below names, and it is made to throw.
  installations[0].install = [] { throw std::runtime_error("no file dialog here"); };

  // Installs before start(), as the section heading says.
  plugins::installPlugins(installations, console);
  start();

  EXPECT_EQ(console.str(),
            "FileSelectorWindows threw an error: no file dialog here. The application may not work "
            "as expected until this plugin is removed from the project's list of packages.\n");
  // The app-folders installation after the throwing one still ran and set the Windows instance.
  EXPECT_NE(dynamic_cast<plugins::AppFoldersWindows*>(plugins::AppFoldersPlatform::instance()),
            nullptr);
  EXPECT_TRUE(tester.exists(NodeKind::button, "Sign In"));
  // Clears the process-wide instance so later tests do not see it.
  plugins::AppFoldersPlatform::setInstance(nullptr);
}

}  // namespace
}  // namespace tessivar::app
