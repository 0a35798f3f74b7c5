// The app initialisation through the real messenger: the app side against the
// native side, as the application's start-up uses them.
#include <gtest/gtest.h>

#include "platform/plugins/tests/compared_options.h"

#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/firebase_core/core_channel.h"
#include "platform/plugins/firebase_core/native/core_plugin.h"
#include "platform/plugins/tests/plugin_test_support.h"

namespace tessivar::plugins {
namespace {

using testing::initializeAndWait;
using testing::waitFor;

// Options of its own: these tests use only the messenger and the core plugin, with no emulator or
// HTTP transport.
CloudOptions buildOptions() {
  return {"demo-api-key", "1:1:windows:demo",   "1",           "demo-tessivar",
          "demo.example", "https://db.example", "demo-bucket", "G-1"};
}

// Members are built top to bottom: the messenger on the loop, the client and CorePlugin on the
// messenger's handle, and the plugin records apps in apps. Reverse destruction removes the plugin
// before the messenger.
class CorePluginTest : public ::testing::Test {
 protected:
  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  engine::Messenger messenger{*loop};
  engine::MessengerClient client{messenger.handle()};
  AppRegistry apps;
  CorePlugin core{messenger.handle(), apps};
};

TEST_F(CorePluginTest, CreatesTheDefaultAppWhenThereIsNone) {
  std::optional<CloudApp> app = initializeAndWait(*loop, client, buildOptions());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name(), kDefaultAppName);
  EXPECT_EQ(app->options(), buildOptions());
  ASSERT_NE(apps.find(kDefaultAppName), nullptr);
  EXPECT_EQ(apps.find(kDefaultAppName)->options, buildOptions());
  // A newly created app has no current user.
  EXPECT_EQ(FirebaseAuth::instanceFor(*app).currentUser(), std::nullopt);
}

// After the default app exists, each option is changed alone: same-app fields give back the
// existing app untouched, and the others are refused as duplicate-app.
TEST_F(CorePluginTest, TakesOverTheExistingDefaultAppUnlessItReachesOtherServices) {
  ASSERT_TRUE(initializeAndWait(*loop, client, buildOptions()));
  for (const testing::ComparedOption& c : testing::kComparedOptions) {
    CloudOptions other = buildOptions();
    other.*c.field += "-other";
    std::optional<PluginError> error;
    std::optional<CloudApp> app = initializeAndWait(*loop, client, other, &error);
    if (c.sameApp) {
      ASSERT_TRUE(app) << c.name;
      EXPECT_EQ(app->options(), buildOptions()) << c.name << ": the existing app stays as it was";
    } else {
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->code, core_channel::kDuplicateApp) << c.name;
      // rfind with position 0 is a starts-with check on the formatted error text.
      EXPECT_EQ(error->text().rfind("[core/duplicate-app] ", 0), 0u) << error->text();
    }
  }
  // Whatever each attempt returned, only the first app was ever registered.
  EXPECT_EQ(apps.apps().size(), 1u);
}

// Sends the raw initializeApp message, skipping the app side's own check, to prove the native side
// refuses the differing bucket too.
TEST_F(CorePluginTest, NativeSideRefusesADuplicateAppItself) {
  ASSERT_TRUE(initializeAndWait(*loop, client, buildOptions()));
  CloudOptions other = buildOptions();
  other.storageBucket = "another-bucket";
  std::optional<engine::Reply> reply;
  client.send(core_channel::kChannel,
              {{"method", core_channel::kInitializeApp},
               {"appName", kDefaultAppName},
               {"options", core_channel::encodeOptions(other)}},
              [&](engine::Reply r) { reply = std::move(r); });
  ASSERT_TRUE(waitFor(*loop, [&] { return reply.has_value(); }));
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, core_channel::kDuplicateApp);
}

TEST_F(CorePluginTest, MalformedMessagesGetAClearError) {
  struct Case {
    const char* name;
    nlohmann::json message;
    const char* code;
  };
  const Case cases[] = {
      {"no method", nlohmann::json::object(), "invalid-argument"},
      {"unknown method", {{"method", "deleteApp"}}, "unknown-method"},
      {"options missing",
       {{"method", core_channel::kInitializeApp}, {"appName", "x"}},
       "invalid-argument"},
      {"option not a text",
       {{"method", core_channel::kInitializeApp}, {"appName", "x"}, {"options", {{"apiKey", 1}}}},
       "invalid-argument"},
  };
  // Each malformed message gets its own error code, and none of them creates an app.
  for (const Case& c : cases) {
    std::optional<engine::Reply> reply;
    client.send(core_channel::kChannel, c.message, [&](engine::Reply r) { reply = std::move(r); });
    ASSERT_TRUE(waitFor(*loop, [&] { return reply.has_value(); })) << c.name;
    ASSERT_FALSE(reply->ok()) << c.name;
    EXPECT_EQ(reply->error->code, c.code) << c.name;
  }
  EXPECT_TRUE(apps.apps().empty());
}

// Without a CorePlugin nothing listens on the core channel, so the messenger's channel-not-found
// code reaches the caller unchanged.
TEST(CorePluginWithoutNativeSide, InitialisationFailsWithTheMessengersError) {
  auto loop = runtime::makeEventLoop();
  engine::Messenger messenger{*loop};
  std::optional<PluginError> error;
  EXPECT_FALSE(initializeAndWait(*loop, engine::MessengerClient(messenger.handle()), buildOptions(),
                                 &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, engine::error_code::kChannelNotFound);
}

}  // namespace
}  // namespace tessivar::plugins
