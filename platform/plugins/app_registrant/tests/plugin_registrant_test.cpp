// The app side's plugin registration: what it installs, and the one warning
// line of an installation that throws.
#include "platform/plugins/app_registrant/plugin_registrant.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plugins/app_folders/app_folders.h"
#include "platform/plugins/file_selector/file_selector.h"

namespace tessivar::plugins {
namespace {

// firstThrows and secondThrows decide whether the first or the second installation throws.
// expectedOutput is the whole console text the test expects.
struct GuardCase {
  const char* name;
  bool firstThrows;
  bool secondThrows;
  std::string expectedOutput;
};

// gtest prints a failing parameter through this overload, so it shows the case name instead of raw
// bytes.
void PrintTo(const GuardCase& each, std::ostream* out) {
  *out << each.name;
}

// Must match warn's text exactly, including the newline that std::endl writes.
const std::string kAdvice =
    ". The application may not work as expected until this plugin is removed from the project's "
    "list of packages.\n";

class Guards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guards, EachInstallationRunsAndAThrowingOneWarnsOnceOnItsOwnLine) {
  std::vector<std::string> ran;
  // Each installation records its name before it may throw, so ran shows that every installation
  // was attempted.
  auto installation = [&ran](const char* name, bool throws) {
    return PluginInstallation{name, [&ran, name, throws] {
                                ran.push_back(name);
                                if (throws) {
                                  throw std::runtime_error(std::string(name) + " is broken");
                                }
                              }};
  };
  std::ostringstream console;

  // The two installations run in list order.
  installPlugins({installation("FileSelectorWindows", GetParam().firstThrows),
                  installation("AppFoldersWindows", GetParam().secondThrows)},
                 console);

  // Checks that both installations ran in order, including the second one after the first threw.
  EXPECT_EQ(ran, (std::vector<std::string>{"FileSelectorWindows", "AppFoldersWindows"}));
  EXPECT_EQ(console.str(), GetParam().expectedOutput);
}

// In BothThrow, the two warnings appear in installation order, each followed by kAdvice.
INSTANTIATE_TEST_SUITE_P(
    Installations, Guards,
    ::testing::Values(
        GuardCase{"NoneThrows", false, false, ""},
        GuardCase{"FileDialogThrows", true, false,
                  "FileSelectorWindows threw an error: FileSelectorWindows is broken" + kAdvice},
        GuardCase{"AppFoldersThrows", false, true,
                  "AppFoldersWindows threw an error: AppFoldersWindows is broken" + kAdvice},
        GuardCase{"BothThrow", true, true,
                  "FileSelectorWindows threw an error: FileSelectorWindows is broken" + kAdvice +
                      "AppFoldersWindows threw an error: AppFoldersWindows is broken" + kAdvice}),
    [](const ::testing::TestParamInfo<GuardCase>& each) { return each.param.name; });

TEST(Guards, SomethingThrownThatIsNoExceptionIsWarnedAboutToo) {
  std::ostringstream console;
  installPlugins({{"FileSelectorWindows", [] { throw 7; }}}, console);
  EXPECT_EQ(console.str(), "FileSelectorWindows threw an error: unknown error" + kAdvice);
}

// The real registration is run with a null messenger, and the installed singletons are checked
// with dynamic_cast.
TEST(AppPlugins, InstallTheFileDialogThenTheAppFolders) {
  const auto installations = appPluginInstallations(engine::MessengerClient(nullptr));
  ASSERT_EQ(installations.size(), 2u);
  EXPECT_EQ(installations[0].implementation, "FileSelectorWindows");
  EXPECT_EQ(installations[1].implementation, "AppFoldersWindows");

  registerAppPlugins(engine::MessengerClient(nullptr));

  EXPECT_NE(dynamic_cast<FileSelectorWindows*>(FileSelectorPlatform::instance()), nullptr);
  ASSERT_NE(dynamic_cast<AppFoldersWindows*>(AppFoldersPlatform::instance()), nullptr);
  EXPECT_FALSE(AppFoldersPlatform::instance()->temporaryFolder().empty());
  // Resets both process-wide instances so that later tests start with none installed.
  FileSelectorPlatform::setInstance(nullptr);
  AppFoldersPlatform::setInstance(nullptr);
}

}  // namespace
}  // namespace tessivar::plugins
