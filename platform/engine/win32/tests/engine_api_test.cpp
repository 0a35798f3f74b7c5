// The embedding API under Wine, through real windows: a probe application
// library shows what the engine told it in a STATIC control, read back with
// GetWindowTextW.
#include "platform/engine/engine_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Must equal the probe library's own kClaimedMessage. The two constants are defined separately.
constexpr UINT kClaimedMessage = WM_APP + 7;  // the probe answers it with 42
constexpr wchar_t kProbe[] = L"engine_probe_app.dll";

// The defaults are the probe library, an empty entry name and no arguments, so create({}) runs the
// probe's tessivar_app_main.
struct ProjectSpec {
  std::wstring library = kProbe;
  std::string entry;
  std::vector<std::string> arguments;
};

struct ControllerDeleter {
  void operator()(TsvViewController* controller) const { TsvViewControllerDestroy(controller); }
};
using Controller = std::unique_ptr<TsvViewController, ControllerDeleter>;

// The pointers placed in project refer to spec and to the local vector, and both live only until
// create returns. Every view is 320 by 200.
Controller create(const ProjectSpec& spec) {
  std::vector<const char*> arguments;
  for (const auto& argument : spec.arguments) {
    arguments.push_back(argument.c_str());
  }
  // Value-initialized, so every field not set below is zero or null.
  TsvEngineProject project{};
  project.assets_path = L"data\\assets";
  project.icu_data_path = L"data\\icudtl.dat";
  project.app_library_path = spec.library.c_str();
  project.entry_point = spec.entry.c_str();
  project.arguments = arguments.data();
  project.argument_count = static_cast<int32_t>(arguments.size());
  return Controller(TsvViewControllerCreate(320, 200, &project));
}

HWND viewWindow(TsvViewController* controller) {
  return TsvViewGetHwnd(TsvViewControllerGetView(controller));
}

// Dispatches every message queued for this thread without blocking. Tests call it so that work the
// engine queued on this thread gets a chance to run.
void drainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The probe's status control is child id 1 of the view. Text longer than 511 characters comes back
// truncated.
std::wstring statusOf(TsvViewController* controller) {
  wchar_t text[512] = {};
  GetWindowTextW(GetDlgItem(viewWindow(controller), 1), text, 512);
  return text;
}

bool contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// statusPart is checked only when engineExpected is true, because a failed start leaves no probe
// to show a status.
struct CreationCase {
  const char* name;
  ProjectSpec spec;
  bool engineExpected;
  std::wstring statusPart;  // shown by the probe when it started
};

class Creation : public testing::TestWithParam<CreationCase> {};

// Every project yields a child view window, whether or not the application starts. Only a started
// application yields an engine.
TEST_P(Creation, GivesAViewAndAnEngineOnlyWhenTheApplicationStarts) {
  const auto& param = GetParam();
  Controller controller = create(param.spec);
  ASSERT_NE(controller, nullptr);
  HWND view = viewWindow(controller.get());
  ASSERT_TRUE(IsWindow(view));
  EXPECT_TRUE(GetWindowLongPtrW(view, GWL_STYLE) & WS_CHILD);
  TsvEngine* engine = TsvViewControllerGetEngine(controller.get());
  EXPECT_EQ(engine != nullptr, param.engineExpected);
  if (param.engineExpected) {
    EXPECT_TRUE(contains(statusOf(controller.get()), param.statusPart))
        << statusOf(controller.get());
  }
}

// In the arguments case, show() joins the arguments with '|', so the empty third argument gives
// "||". The trailing space comes from the " redraws=" that show() appends next.
INSTANTIATE_TEST_SUITE_P(
    Projects, Creation,
    testing::Values(
        CreationCase{"EmptyEntryNameRunsTheDefaultEntry", {kProbe, "", {}}, true, L"entry=default"},
        CreationCase{"NamedEntryRuns", {kProbe, "probe_other_entry", {}}, true, L"entry=other"},
        CreationCase{"ArgumentsArriveInOrderAsUtf8",
                     {kProbe, "", {"a", "b c", "", "\xC3\xA9"}},
                     true,
                     L"args=a|b c||\u00E9 "},
        CreationCase{"MissingLibraryGivesNoEngine", {L"no_such_app.dll", "", {}}, false, L""},
        CreationCase{
            "LibraryWithoutEntryGivesNoEngine", {L"engine_no_entry_app.dll", "", {}}, false, L""},
        CreationCase{"UnknownEntryNameGivesNoEngine", {kProbe, "no_such_entry", {}}, false, L""},
        CreationCase{"EntryThatDeclinesGivesNoEngine", {kProbe, "", {"--decline"}}, false, L""}),
    [](const testing::TestParamInfo<CreationCase>& each) { return each.param.name; });

// A null project is accepted and yields a view window without an engine.
TEST(Creation, WithoutProjectGivesAViewButNoEngine) {
  Controller controller(TsvViewControllerCreate(100, 100, nullptr));
  ASSERT_NE(controller, nullptr);
  EXPECT_NE(viewWindow(controller.get()), nullptr);
  EXPECT_EQ(TsvViewControllerGetEngine(controller.get()), nullptr);
}

// A nonzero return means the application claimed the message and wrote 42 to result. WM_SIZE goes
// unclaimed. A controller without an engine and a null controller both return 0.
TEST(Messages, TopLevelMessageIsHandledOnlyWhenTheApplicationClaimsIt) {
  Controller controller = create({});
  LRESULT result = 0;
  EXPECT_NE(TsvViewControllerHandleTopLevelMessage(controller.get(), nullptr, kClaimedMessage, 0, 0,
                                                   &result),
            0);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(
      TsvViewControllerHandleTopLevelMessage(controller.get(), nullptr, WM_SIZE, 0, 0, &result), 0);

  // Uses a missing library, so this controller has a view but no engine.
  Controller failed = create({L"no_such_app.dll", "", {}});
  EXPECT_EQ(
      TsvViewControllerHandleTopLevelMessage(failed.get(), nullptr, kClaimedMessage, 0, 0, &result),
      0);
  EXPECT_EQ(
      TsvViewControllerHandleTopLevelMessage(nullptr, nullptr, kClaimedMessage, 0, 0, &result), 0);
}

// WM_COMMAND sent to the view reaches the probe's view_message hook, which counts it and refreshes
// the status text.
TEST(Messages, ViewMessagesReachTheApplication) {
  Controller controller = create({});
  SendMessageW(viewWindow(controller.get()), WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
  EXPECT_TRUE(contains(statusOf(controller.get()), L"commands=1"));
}

TEST(Messages, FontReloadAndStreamResyncReachTheApplication) {
  Controller controller = create({});
  TsvEngineReloadSystemFonts(TsvViewControllerGetEngine(controller.get()));
  TsvResyncOutputStreams();
  EXPECT_TRUE(contains(statusOf(controller.get()), L"fonts=1 streams=1"));
  // Called with a null engine to check that the call returns without failing.
  TsvEngineReloadSystemFonts(nullptr);
}

// After SetParent the view lives in a foreign window. Resetting the controller must still destroy
// the view, which is why the host is destroyed only afterwards.
TEST(Messages, ViewIsEmbeddedByReparenting) {
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  Controller controller = create({});
  HWND view = viewWindow(controller.get());
  SetParent(view, host);
  EXPECT_TRUE(IsChild(host, view));
  EXPECT_TRUE(IsChild(view, GetDlgItem(view, 1)));
  controller.reset();
  EXPECT_FALSE(IsWindow(view));
  DestroyWindow(host);
}

// Each test fixture points counter at its own runs field.
void countRun(void* counter) {
  ++*static_cast<int*>(counter);
}

class NextFrame : public testing::Test {
 protected:
  // The ASSERT in SetUp ends the test early when the probe did not start.
  void SetUp() override {
    runs = 0;
    controller = create({});
    engine = TsvViewControllerGetEngine(controller.get());
    ASSERT_NE(engine, nullptr);
  }
  void redraw() { TsvViewControllerForceRedraw(controller.get()); }

  int runs = 0;
  Controller controller;
  TsvEngine* engine = nullptr;
};

// The probe calls frame_drawn inside its redraw hook, yet the callback runs only when messages are
// drained afterwards. Three redraws in all give "redraws=3", but the callback ran only once.
TEST_F(NextFrame, RunsExactlyOnceAfterTheNextDrawnFrame) {
  TsvEngineSetNextFrameCallback(engine, countRun, &runs);
  drainMessages();
  EXPECT_EQ(runs, 0) << "no frame drawn yet";
  redraw();
  EXPECT_EQ(runs, 0) << "never inside the application's drawing";
  drainMessages();
  EXPECT_EQ(runs, 1);
  redraw();
  redraw();
  drainMessages();
  EXPECT_EQ(runs, 1) << "dropped after it ran";
  EXPECT_TRUE(contains(statusOf(controller.get()), L"redraws=3"));
}

// A frame drawn before the callback was set does not count, so runs stays 0 until the second
// redraw.
TEST_F(NextFrame, WaitsForAFrameDrawnAfterItWasSet) {
  redraw();
  TsvEngineSetNextFrameCallback(engine, countRun, &runs);
  drainMessages();
  EXPECT_EQ(runs, 0);
  redraw();
  drainMessages();
  EXPECT_EQ(runs, 1);
}

TEST_F(NextFrame, NullClearsACallbackNotYetRun) {
  TsvEngineSetNextFrameCallback(engine, countRun, &runs);
  TsvEngineSetNextFrameCallback(engine, nullptr, nullptr);
  redraw();
  drainMessages();
  EXPECT_EQ(runs, 0);
}

// The redraw queues a frame, but the callback is dropped along with the controller, so draining
// finds nothing to run.
TEST_F(NextFrame, DeletingTheViewControllerDropsAPendingCallback) {
  TsvEngineSetNextFrameCallback(engine, countRun, &runs);
  redraw();
  HWND view = viewWindow(controller.get());
  controller.reset();
  drainMessages();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(IsWindow(view));
}

// Asking twice with the same name returns the same registrar, and different names return different
// ones. A null engine or a null name yields null.
TEST(Registrars, OnePerPluginNameEachReachingTheView) {
  Controller controller = create({});
  TsvEngine* engine = TsvViewControllerGetEngine(controller.get());
  TsvPluginRegistrar* cloud = TsvEngineGetPluginRegistrar(engine, "tessivar_cloud_database_plugin");
  TsvPluginRegistrar* files = TsvEngineGetPluginRegistrar(engine, "tessivar_file_dialog_plugin");
  ASSERT_NE(cloud, nullptr);
  ASSERT_NE(files, nullptr);
  EXPECT_NE(cloud, files);
  EXPECT_EQ(TsvEngineGetPluginRegistrar(engine, "tessivar_cloud_database_plugin"), cloud);
  EXPECT_EQ(TsvViewGetHwnd(TsvPluginRegistrarGetView(cloud)), viewWindow(controller.get()));
  EXPECT_EQ(TsvEngineGetPluginRegistrar(nullptr, "tessivar_cloud_database_plugin"), nullptr);
  EXPECT_EQ(TsvEngineGetPluginRegistrar(engine, nullptr), nullptr);
}

// An error reply becomes "error " followed by its code. A success reply becomes its result bytes,
// copied by length.
void keepReply(void* text, const TessivarMessengerReply* reply) {
  *static_cast<std::string*>(text) = reply->is_error
                                         ? std::string("error ") + reply->error_code
                                         : std::string(reply->result, reply->result_length);
}

TEST(Registrars, GiveThePluginsTheMessengerOfTheApplication) {
  Controller controller = create({});
  TsvEngine* engine = TsvViewControllerGetEngine(controller.get());
  TessivarMessenger* messenger =
      TsvPluginRegistrarGetMessenger(TsvEngineGetPluginRegistrar(engine, "tessivar_probe_plugin"));
  ASSERT_NE(messenger, nullptr);
  std::string echoed;
  std::string missing;
  const std::string message = R"({"call":"ping"})";
  ASSERT_TRUE(tessivar_messenger_send(messenger, "probe/echo", message.data(), message.size(),
                                      keepReply, &echoed));
  ASSERT_TRUE(tessivar_messenger_send(messenger, "probe/none", message.data(), message.size(),
                                      keepReply, &missing));
  // Waits up to 100 rounds of at most 100 ms each for both replies. With no handles given,
  // MsgWaitForMultipleObjects returns on new input or on timeout.
  for (int i = 0; i < 100 && (echoed.empty() || missing.empty()); ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    drainMessages();
  }
  EXPECT_EQ(echoed, message);
  EXPECT_EQ(missing, "error channel-not-found");
}

TEST(Registrars, ReplyOwedWhenTheViewControllerIsDeletedArrivesAsClosed) {
  Controller controller = create({});
  TessivarMessenger* messenger = TsvPluginRegistrarGetMessenger(
      TsvEngineGetPluginRegistrar(TsvViewControllerGetEngine(controller.get()), "p"));
  std::string reply;
  // The reply is owed at the moment of reset. It is delivered during the reset itself, with no
  // message draining.
  ASSERT_TRUE(tessivar_messenger_send(messenger, "probe/echo", "1", 1, keepReply, &reply));
  controller.reset();
  EXPECT_EQ(reply, "error messenger-closed");
}

// Only a lower bound is checked for the primary monitor, because its scaling depends on the
// machine.
TEST(MonitorDpi, IsKnownForTheScreenAnd96WithoutAMonitor) {
  EXPECT_EQ(TsvGetDpiForMonitor(nullptr), 96u);
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  EXPECT_GE(TsvGetDpiForMonitor(primary), 96u);
}

}  // namespace
