// Runs against an emulator whose ID tokens live 60 s: the session's token is
// renewed a quarter of its life before it expires, and the listener moves to
// a new session with the fresh token before the old one is refused, so a
// write every few seconds arrives once, in order, past the expiry.
#include "platform/cloud/tests/stream_listener_fixture.h"

namespace tessivar::cloud::testing {
namespace {

using namespace std::chrono_literals;

class StreamTokenExpiryTest : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    if (!IsSkipped() && user.expiresIn > 60s)
      GTEST_SKIP() << "the emulator was not started with --token-lifetime 60";
  }
};

TEST_F(StreamTokenExpiryTest, WritesArriveOncePastTheExpiryOfTheFirstToken) {
  listen();
  const int writes = 15;
  for (int i = 0; i < writes; ++i) {
    write(i);
    pause(5s);
  }
  expectAddedOnceInOrder(writes);
  EXPECT_TRUE(errors.empty());
  EXPECT_GE(sessionsOpened(), 2) << "a new session carries the renewed token";
  EXPECT_GE(counting->count("securetoken.googleapis.com/v1/token"), 1);
}

}  // namespace
}  // namespace tessivar::cloud::testing
