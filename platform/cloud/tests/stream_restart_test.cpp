// The emulator restarted with its database in the middle of a stream of
// writes: the listener opens a new session (the restart forgot the old one
// and the ID tokens of the run before) and resumes from its token, so every
// write arrives once. Natively only: the test starts emulators itself.
#include <cstdio>
#include <cstdlib>

#include "platform/cloud/tests/stream_listener_fixture.h"
#include "tools/cloud-emulator/testing/emulator_process.h"

namespace tessivar::cloud::testing {
namespace {

class StreamRestartTest : public StreamFixture {
 protected:
  void SetUp() override {
    database = ::testing::TempDir() + "tessivar-stream-restart.db";
    std::remove(database.c_str());
    emulator =
        std::make_unique<emulator::EmulatorProcess>(std::vector<std::string>{"--db", database});
    setenv("TESSIVAR_EMULATOR_URL", emulator->base_url().c_str(), 1);
    StreamFixture::SetUp();
  }
  void TearDown() override {
    StreamFixture::TearDown();
    emulator.reset();
    std::remove(database.c_str());
  }

  void restart() {
    const int port = emulator->port();
    emulator->stop();
    emulator.reset();
    emulator = std::make_unique<emulator::EmulatorProcess>(
        std::vector<std::string>{"--port", std::to_string(port), "--db", database});
  }

  std::string database;
  std::unique_ptr<emulator::EmulatorProcess> emulator;
};

TEST_F(StreamRestartTest, EveryWriteArrivesOnceAcrossARestartWithTheDatabase) {
  listen();
  for (int i = 0; i < 10; ++i)
    write(i);
  runUntil([&] { return arrivals.size() >= 5; });
  restart();
  for (int i = 10; i < 20; ++i)
    write(i);
  expectAddedOnceInOrder(20);
  EXPECT_GE(sessionsOpened(), 2);
}

}  // namespace
}  // namespace tessivar::cloud::testing
