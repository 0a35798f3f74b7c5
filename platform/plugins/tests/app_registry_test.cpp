/*
 * Checks the app registry on its own, with no channel. Initializing a name twice must return the
 * same app with its first options. A conflicting API key under a taken name is refused, while the
 * same key under a new name is accepted. describe must merge each registered constants provider's
 * answer under its key.
 */
#include <gtest/gtest.h>

#include "platform/plugins/firebase_core/native/app_registry.h"

namespace tessivar::plugins {
namespace {

// Builds options that differ only in API key and app id, so each test varies just the field it
// checks.
CloudOptions options(std::string apiKey, std::string appId = "app") {
  return {std::move(apiKey), std::move(appId), "42", "demo-tessivar", "d", "db", "bucket", "m"};
}

TEST(AppRegistry, CreatesTheAppOnceAndKeepsItsFirstOptions) {
  AppRegistry apps;
  const NativeApp* created = apps.initializeApp(kDefaultAppName, options("key", "first"));
  ASSERT_NE(created, nullptr);
  // The app id differs but the API key matches, and this second call still gets the first app
  // rather than null.
  const NativeApp* again = apps.initializeApp(kDefaultAppName, options("key", "second"));
  EXPECT_EQ(again, created);
  EXPECT_EQ(again->options.appId, "first");
  EXPECT_EQ(apps.apps().size(), 1u);
  EXPECT_EQ(apps.find(kDefaultAppName), created);
  EXPECT_EQ(apps.find("other"), nullptr);
}

TEST(AppRegistry, RefusesAnAppOfTheSameNameWithOtherServices) {
  AppRegistry apps;
  apps.initializeApp(kDefaultAppName, options("key"));
  EXPECT_EQ(apps.initializeApp(kDefaultAppName, options("other-key")), nullptr);
  EXPECT_EQ(apps.find(kDefaultAppName)->options.apiKey, "key");
  EXPECT_NE(apps.initializeApp("second", options("other-key")), nullptr);
}

TEST(AppRegistry, DescribesAnAppWithWhatEachPluginTells) {
  AppRegistry apps;
  // The provider is registered before the app exists and must still be called when the app is
  // described.
  apps.setConstantsProvider("firebase_auth", [](const NativeApp& app) {
    return nlohmann::json{{"for", app.name}};
  });
  const NativeApp* app = apps.initializeApp(kDefaultAppName, options("key"));
  nlohmann::json described = apps.describe(*app);
  EXPECT_EQ(described.at("name"), kDefaultAppName);
  EXPECT_EQ(described.at("options").at("apiKey"), "key");
  EXPECT_EQ(described.at("pluginConstants"),
            nlohmann::json({{"firebase_auth", {{"for", kDefaultAppName}}}}));
}

}  // namespace
}  // namespace tessivar::plugins
