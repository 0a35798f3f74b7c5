#include "platform/cloud/cloud_defaults.h"

#include <gtest/gtest.h>

namespace tessivar::cloud {
namespace {

TEST(CloudDefaults, PointAtTheLocalEmulatorAndItsDemoProject) {
  EXPECT_EQ(kCloudOptions.projectId, "demo-tessivar");
  EXPECT_EQ(kCloudOptions.apiKey, "demo-api-key");
  EXPECT_EQ(defaultFirestoreEndpoint().baseUrl, "http://127.0.0.1:8765/v1/");
  EXPECT_EQ(defaultIdentityEndpoints().signInBase,
            "http://127.0.0.1:8765/identitytoolkit.googleapis.com/v1/");
  EXPECT_EQ(defaultIdentityEndpoints().refreshBase,
            "http://127.0.0.1:8765/securetoken.googleapis.com/v1/");
}

TEST(CloudDefaults, AllEightOptionsAreSet) {
  // Each option is taken in turn from an initializer list, and an empty one fails the test.
  for (auto option : {kCloudOptions.apiKey, kCloudOptions.appId, kCloudOptions.messagingSenderId,
                      kCloudOptions.projectId, kCloudOptions.authDomain, kCloudOptions.databaseURL,
                      kCloudOptions.storageBucket, kCloudOptions.measurementId}) {
    EXPECT_FALSE(option.empty());
  }
}

TEST(CloudDefaults, ListenersAskOnlyForTheFiveRecordFields) {
  ListenOptions options = defaultListenOptions();
  // The field mask must list exactly these names in this order.
  EXPECT_EQ(options.fieldMask, (std::vector<std::string>{"msgCmd", "bib", "chN", "inSqn", "time"}));
  EXPECT_EQ(options.interval, kListenInterval);
  EXPECT_GT(options.pageSize, 0);
}

TEST(CloudDefaults, ListenTransportFromTheBuildOption) {
  EXPECT_EQ(listenTransport("auto"), ListenTransport::Auto);
  EXPECT_EQ(listenTransport("stream"), ListenTransport::Stream);
  EXPECT_EQ(listenTransport("polling"), ListenTransport::Polling);
  // The default transport must match whatever the build option names, so this passes for each of
  // the three settings.
  EXPECT_EQ(defaultListenOptions().transport, listenTransport(kListenTransport));
}

}  // namespace
}  // namespace tessivar::cloud
