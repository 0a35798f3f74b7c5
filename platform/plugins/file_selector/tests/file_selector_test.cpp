// The file dialog's app side against a fake native side on a real messenger.
#include "platform/plugins/file_selector/file_selector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/tests/messenger_test_support.h"

namespace tessivar::plugins {
namespace {

using engine::Json;
using engine::Responder;

// Each test installs FileSelectorWindows on the fixture's client messenger and removes it
// afterwards, so tests never share an implementation.
class FileSelectorAppSideTest : public engine::testing::MessengerTest {
 protected:
  void SetUp() override { FileSelectorWindows::registerWith(client()); }
  void TearDown() override { FileSelectorPlatform::setInstance(nullptr); }

  // Answers every message on the channel with `reply` and records each message; the handler is
  // held in native for the rest of the test.
  void fakeNativeSide(Json reply) {
    native = engine::ChannelHandler(handle(), file_selector::kChannel,
                                    [this, reply](const Json& message, Responder& responder) {
                                      received.push_back(message);
                                      responder.result(reply);
                                    });
  }

  // Runs the dialog of the installed implementation to its end.
  void save(const SaveRequest& request) {
    // Both handlers set finished, so runUntil stops on either a result or an error. ASSERT_TRUE
    // inside this void helper ends only the helper, not the test.
    getSaveLocation(
        request,
        [this](std::optional<std::string> path) {
          chosen = std::move(path);
          finished = true;
        },
        [this](const PluginError& e) {
          error = e;
          finished = true;
        });
    ASSERT_TRUE(runUntil([this] { return finished; }));
  }

  const SaveRequest csvExport{{{"CSV files", {"csv"}}}, "", std::nullopt, std::nullopt};
  engine::ChannelHandler native;
  std::vector<Json> received;
  bool finished = false;
  std::optional<std::string> chosen;
  std::optional<PluginError> error;
};

TEST_F(FileSelectorAppSideTest, SendsTheRequestAndGivesTheChosenPath) {
  // A JSON string reply is a chosen path and must reach onResult unchanged.
  fakeNativeSide("C:\\Users\\op\\session 12");
  save(csvExport);

  // Exactly one message is expected, equal to what encodeSaveRequest builds for the same request.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], file_selector::encodeSaveRequest(csvExport));
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(chosen, "C:\\Users\\op\\session 12");
}

TEST_F(FileSelectorAppSideTest, CancelGivesNoPath) {
  // A null reply means the user cancelled: onResult gets nullopt and onError stays unused.
  fakeNativeSide(nullptr);
  save(csvExport);

  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(chosen, std::nullopt);
}

// When nativeSide is false, the channel has no handler; code is the error code onError must
// receive.
struct FailureCase {
  const char* name;
  bool nativeSide;  // else nobody answers the channel
  Json reply;
  const char* code;
};

void PrintTo(const FailureCase& each, std::ostream* out) {
  *out << each.name;
}

class Failures : public FileSelectorAppSideTest,
                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ReachOnErrorNamingThePlugin) {
  if (GetParam().nativeSide) {
    fakeNativeSide(GetParam().reply);
  }
  save(csvExport);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->plugin, "file_selector");
  EXPECT_EQ(error->code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Failures,
    ::testing::Values(FailureCase{"NoNativeSide", false, nullptr, "channel-not-found"},
                      FailureCase{"ReplyNeitherPathNorNull", true, 42, "invalid-reply"}),
    [](const ::testing::TestParamInfo<FailureCase>& each) { return each.param.name; });

TEST_F(FileSelectorAppSideTest, ErrorOfTheNativeSideIsPassedOn) {
  native = engine::ChannelHandler(handle(), file_selector::kChannel,
                                  [](const Json&, Responder& responder) {
                                    responder.error("dialog-failed", "Show failed (error 5)");
                                  });
  save(csvExport);

  // The native side's code and message pass through unchanged, with the plugin name added.
  EXPECT_EQ(error, (PluginError{"file_selector", "dialog-failed", "Show failed (error 5)"}));
}

TEST_F(FileSelectorAppSideTest, WithoutAnInstalledImplementationFailsAtOnce) {
  // Removes the instance SetUp installed, so getSaveLocation calls onError before returning and
  // sends no message.
  FileSelectorPlatform::setInstance(nullptr);
  save(csvExport);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "no-implementation");
}

}  // namespace
}  // namespace tessivar::plugins
