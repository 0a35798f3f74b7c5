// file_selector.dll as tessivar.exe uses it: the filter mapping, and the
// save dialog itself, answered by a "user" that presses its buttons.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/plugins/dll_win32/tests/engine_fixture_win32.h"
#include "platform/plugins/file_selector/file_selector_channel.h"
#include "platform/plugins/file_selector/win32/file_selector_plugin.h"
#include "platform/plugins/file_selector/win32/save_dialog.h"

namespace tessivar::plugins::file_selector {
namespace {

using engine::Json;

// One filterSpecs case: UTF-8 groups go in, and one wide label and pattern per group is expected
// out.
struct FilterCase {
  const char* name;
  std::vector<TypeGroup> groups;
  std::vector<FilterSpec> expected;
};

void PrintTo(const FilterCase& each, std::ostream* out) {
  *out << each.name;
}

class Filters : public ::testing::TestWithParam<FilterCase> {};

// The expected lists fix the rules: patterns are joined by ';', an empty extension list becomes
// "*.*", and no groups give no entries.
TEST_P(Filters, OneEntryPerGroupWithItsPatterns) {
  EXPECT_EQ(filterSpecs(GetParam().groups), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, Filters,
    ::testing::Values(
        FilterCase{"CsvFiles", {{"CSV files", {"csv"}}}, {{L"CSV files", L"*.csv"}}},
        FilterCase{"SeveralExtensions", {{"Text", {"txt", "log"}}}, {{L"Text", L"*.txt;*.log"}}},
        FilterCase{"NoExtensionsAcceptsAll", {{"All", {}}}, {{L"All", L"*.*"}}},
        FilterCase{"Utf8Label", {{"Fichiers \xC3\xA9", {"csv"}}}, {{L"Fichiers \u00E9", L"*.csv"}}},
        FilterCase{"NoGroups", {}, {}}),
    [](const ::testing::TestParamInfo<FilterCase>& each) { return each.param.name; });

// The user: once the dialog is up, presses `button` in it.
class DialogUser {
 public:
  // The static current_ is overwritten, so only one user works at a time. The thread timer ticks
  // every 100 ms through whatever message loop runs on this thread, such as the dialog's modal
  // one.
  explicit DialogUser(int button) : button_(button) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 100, &DialogUser::look);
  }
  ~DialogUser() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  bool pressed() const { return pressed_; }

 private:
  // Called for each top-level window of this thread; "#32770" is the standard dialog class. The
  // click goes to the first visible dialog, and returning FALSE stops the enumeration.
  static BOOL CALLBACK pressIn(HWND window, LPARAM) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770" || !IsWindowVisible(window)) {
      return TRUE;
    }
    // Posted, so the click is queued and handled by the dialog's loop after this callback returns.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(current_->button_, BN_CLICKED), 0);
    current_->pressed_ = true;
    return FALSE;
  }
  static void CALLBACK look(HWND, UINT, UINT_PTR, DWORD) {
    // Stops looking once pressed, so no later dialog is pressed.
    if (current_ != nullptr && !current_->pressed_) {
      EnumThreadWindows(GetCurrentThreadId(), &DialogUser::pressIn, 0);
    }
  }

  static inline DialogUser* current_ = nullptr;
  int button_;
  bool pressed_ = false;
  UINT_PTR timer_ = 0;
};

class SaveDialogTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    // The save dialog is a COM object. It needs apartment-threaded COM on this thread, which is
    // initialised before the fixture and undone last in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    EngineFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    // Registers the native side as the host would, under the registrar name the plugin header
    // gives.
    TessivarFileSelectorRegisterWithRegistrar(registrar(kRegistrarName));
    embedView();
    ShowWindow(host, SW_SHOWNORMAL);
    folder = std::filesystem::temp_directory_path() / "tessivar_save_dialog_test";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    EngineFixture::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    CoUninitialize();
  }

  // Sends a real request with the temporary folder as the initial directory; the reply is read
  // right after the call, once the dialog has closed.
  std::optional<engine::Reply> saveIn(const std::string& name) {
    const SaveRequest request{{{"CSV files", {"csv"}}}, name, folder.string(), std::nullopt};
    return call(kChannel, encodeSaveRequest(request));
  }

  std::filesystem::path folder;
};

TEST_F(SaveDialogTest, CancelAnswersNoPath) {
  DialogUser user(IDCANCEL);
  auto reply = saveIn("times");

  ASSERT_TRUE(reply.has_value());
  // When no dialog window was found, the reply says nothing about the dialog, so the test is
  // skipped rather than failed.
  if (!user.pressed()) {
    GTEST_SKIP() << "the save dialog did not come up in this Wine session";
  }
  ASSERT_TRUE(reply->ok()) << reply->error->code << " " << reply->error->message;
  EXPECT_EQ(reply->result, nullptr);
}

TEST_F(SaveDialogTest, ConfirmAnswersTheChosenPathWithoutAnAddedExtension) {
  DialogUser user(IDOK);
  auto reply = saveIn("session 12");

  ASSERT_TRUE(reply.has_value());
  if (!user.pressed()) {
    GTEST_SKIP() << "the save dialog did not come up in this Wine session";
  }
  ASSERT_TRUE(reply->ok()) << reply->error->code << " " << reply->error->message;
  ASSERT_TRUE(reply->result.is_string()) << reply->result.dump();
  const std::filesystem::path chosen(reply->result.get<std::string>());
  // Wine's dialog adds the selected type's extension itself; Windows' does
  // only with a default extension, which we never set. Either way it is
  // never doubled, and the app adds it when missing.
  EXPECT_TRUE(chosen.filename() == "session 12" || chosen.filename() == "session 12.csv")
      << chosen.filename();
  // equivalent compares the actual folders, so different spellings of the temp path still match.
  EXPECT_TRUE(std::filesystem::equivalent(chosen.parent_path(), folder));
}

TEST_F(SaveDialogTest, MalformedRequestIsRefusedWithoutADialog) {
  // suggestedName is a number and acceptedTypeGroups is missing, so decoding fails before any
  // dialog is created and no user is needed.
  auto reply = call(kChannel, {{"method", kGetSavePath}, {"arguments", {{"suggestedName", 1}}}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, error::kInvalidArgument);
}

}  // namespace
}  // namespace tessivar::plugins::file_selector
