// The stream against an emulator whose channel never brings it to a first
// snapshot: the subscription is polled instead, says so in one line, and
// its first snapshot still holds every document once. A stream that did
// deliver a snapshot stays a stream through later failures.
#include "platform/cloud/tests/stream_listener_fixture.h"

namespace tessivar::cloud::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPolledLook = "pageSize=300";

class StreamFallbackTest : public StreamFixture {
 protected:
  // Auto, with a first-snapshot deadline that only the case about it
  // shortens, and quick looks once polled.
  static ListenOptions autoOptions(std::chrono::milliseconds firstSnapshotDeadline = 60s) {
    ListenOptions options = defaultListenOptions();
    options.interval = 50ms;
    options.firstByteDeadline = 1s;
    options.firstSnapshotDeadline = firstSnapshotDeadline;
    return options;
  }

  void startCapturingStderr() { ::testing::internal::CaptureStderr(); }
  // The lines the listener wrote that say it polls.
  static std::vector<std::string> pollingLines(const std::string& captured) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = captured.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = captured.substr(start, end - start);
      if (line.find("polling every") != std::string::npos)
        lines.push_back(line);
    }
    return lines;
  }

  // Writes [0, n), listens, and checks that polling brought them and later
  // writes, and which one line said why.
  void expectPolledAfter(const ListenOptions& options, const std::string& line) {
    for (int i = 0; i < 5; ++i)
      write(i);
    startCapturingStderr();
    start(options);
    runUntil([&] { return snapshots > 0 || !errors.empty(); });
    ASSERT_TRUE(errors.empty()) << errors[0].toString();
    EXPECT_EQ(arrivals.size(), 5u) << "the first look is the first snapshot, whole";
    for (int i = 5; i < 8; ++i)
      write(i);
    expectAddedOnceInOrder(8);
    EXPECT_EQ(pollingLines(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{line});
    EXPECT_GE(counting->count(kPolledLook), 2);
  }
};

TEST_F(StreamFallbackTest, AStreamThatNeverBecomesCurrentIsPolledAfterTheDeadline) {
  listenFault({{"neverCurrent", true}});
  expectPolledAfter(autoOptions(1s),
                    "Cloud listener: no snapshot over the listen stream within "
                    "1000 ms; polling every 50 ms instead");
}

TEST_F(StreamFallbackTest, AHandshakeRefusedWithATokenTheRestCallsAcceptIsPolled) {
  listenFault({{"refuseHandshakes", true}});
  expectPolledAfter(autoOptions(),
                    "Cloud listener: the listen channel refused the ID token that "
                    "the REST calls accept (HTTP 401); polling every 50 ms instead");
  EXPECT_EQ(sessionsOpened(), 1) << "the refusal is not retried";
  EXPECT_EQ(counting->count("pageSize=1"), 1) << "one probe of the token";
  EXPECT_EQ(counting->count("securetoken.googleapis.com"), 0) << "a good token is not refreshed";
}

TEST_F(StreamFallbackTest, ThreeSessionsEndingBeforeASnapshotArePolled) {
  listenFault({{"neverCurrent", true}});
  for (int i = 0; i < 5; ++i)
    write(i);
  startCapturingStderr();
  start(autoOptions());
  // Each time the server holds a session (the next one once the last one
  // ended), it forgets it.
  for (int forgotten = 0; forgotten < 3;) {
    if (listenFault({{"forgetSessions", true}}) > 0)
      ++forgotten;
    else
      pause(20ms);
  }
  runUntil([&] { return snapshots > 0 || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  expectAddedOnceInOrder(5);
  EXPECT_EQ(pollingLines(::testing::internal::GetCapturedStderr()),
            std::vector<std::string>{
                "Cloud listener: 3 listen sessions ended before a snapshot; polling every 50 ms "
                "instead"});
  EXPECT_EQ(sessionsOpened(), 3);
}

// Past the deadline, through more failed sessions than a stream without a
// snapshot may have, the stream resumes each time.
TEST_F(StreamFallbackTest, AStreamThatDeliveredASnapshotStaysAStreamThroughLaterFailures) {
  // Long enough for a first snapshot on a busy machine under Wine.
  constexpr auto kDeadline = 2s;
  startCapturingStderr();
  start(autoOptions(kDeadline));
  runUntil([&] { return snapshots > 0 || !errors.empty(); });
  ASSERT_TRUE(errors.empty()) << errors[0].toString();
  pause(kDeadline);
  struct Failure {
    const char* name;
    nlohmann::json listenEvent;
    int burstOf503;  // requests failed before the event
  };
  const Failure failures[] = {
      {"stop", {{"stop", true}}, 0},
      {"session forgotten", {{"forgetSessions", true}}, 0},
      {"a burst of 503", {{"forgetSessions", true}}, 3},
      {"an in-band error", {{"error", true}}, 0},
  };
  int written = 0;
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    write(written++);
    runUntil([&] { return arrivals.size() >= static_cast<std::size_t>(written); });
    if (failure.burstOf503 > 0)
      failNext("firestore", failure.burstOf503, 503);
    listenFault(failure.listenEvent);
    write(written++);  // only a new session brings it
    runUntil([&] { return arrivals.size() >= static_cast<std::size_t>(written); });
  }
  expectAddedOnceInOrder(written);
  EXPECT_TRUE(pollingLines(::testing::internal::GetCapturedStderr()).empty());
  EXPECT_EQ(counting->count(kPolledLook), 0);
  EXPECT_GE(sessionsOpened(), 5);
}

}  // namespace
}  // namespace tessivar::cloud::testing
