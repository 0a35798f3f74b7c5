// screen_retriever.dll registered with a real engine: the primary display as
// Win32 reports it.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/plugins/dll_win32/tests/engine_fixture_win32.h"
#include "platform/plugins/screen_retriever/screen_retriever_channel.h"
#include "platform/plugins/screen_retriever/win32/screen_retriever_plugin.h"

namespace tessivar::plugins::screen_retriever {
namespace {

// Registers the plugin on the fixture's engine under its fixed registrar name, but only when the
// fixture's own setup did not already fail.
class ScreenRetrieverNativeTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (!HasFatalFailure()) {
      TessivarScreenRetrieverRegisterWithRegistrar(registrar(kRegistrarName));
    }
  }
};

// The expected size is read from the system metrics of the primary screen, and the expected scale
// of 1.0 assumes a display at 96 DPI.
TEST_F(ScreenRetrieverNativeTest, PrimaryDisplayHasTheScreensSizeAndScale) {
  auto reply = call(kChannel, {{"method", kGetPrimaryDisplay}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok()) << reply->error->message;
  EXPECT_EQ(reply->result["width"], GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(reply->result["height"], GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(reply->result["scaleFactor"], 1.0);  // Wine's display runs at 96 DPI
}

// Any method other than getPrimaryDisplay must come back as an error carrying the channel's
// unknown-method code, not as a result.
TEST_F(ScreenRetrieverNativeTest, UnknownMethodIsRefused) {
  auto reply = call(kChannel, {{"method", "getAllDisplays"}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, kUnknownMethod);
}

}  // namespace
}  // namespace tessivar::plugins::screen_retriever
