// The stream listener against the emulator's Listen channel when the
// channel misbehaves: GETs cut inside a chunk, sessions forgotten, stopped
// or failed, targets reset, a buffering proxy. Every write arrives once, in
// the order written.
#include "platform/cloud/tests/stream_listener_fixture.h"

namespace tessivar::cloud::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class StreamListenerTest : public StreamFixture {};

TEST_F(StreamListenerTest, WritesArriveOnceInOrderWhileGetsEndCutOffOrLoseTheirSession) {
  listenFault({{"backchannelMs", 100}});  // GETs end often
  listen();
  int gets = counting->count("RID=rpc");
  for (int i = 0; i < 10; ++i)
    write(i);
  runUntil([&] { return counting->count("RID=rpc") > gets + 1; });

  listenFault({{"cutNextChunk", true}});
  write(10);  // its chunk breaks off, and the GET with it
  runUntil([&] { return arrivals.size() == 11; });
  for (int i = 11; i < 20; ++i)
    write(i);

  // The cut GET has opened a session of its own already.
  const int sessions = sessionsOpened();
  listenFault({{"forgetSessions", true}});  // the next GET meets "Unknown SID"
  write(20);
  runUntil([&] { return sessionsOpened() > sessions; });
  for (int i = 21; i < 30; ++i)
    write(i);
  expectAddedOnceInOrder(30);
}

TEST_F(StreamListenerTest, EventsThatEndASessionOrResetTheTargetLoseAndRepeatNothing) {
  const json events[] = {
      {{"stop", true}},           {{"error", true}},  // UNAVAILABLE, in the stream
      {{"forgetSessions", true}}, {{"reset", true}}, {{"wrongFilterCount", true}},
  };
  listen();
  int i = 0;
  for (const auto& event : events) {
    SCOPED_TRACE(event.dump());
    write(i++);
    listenFault(event);
    write(i++);
  }
  expectAddedOnceInOrder(i);
}

// The emulator ends a stream that holds more than 16 MiB its client has not
// acknowledged, with RESOURCE_EXHAUSTED in the stream. A streamed GET is
// acknowledged only by the next one, so 17 records of 1 MB on one GET take
// it there.
TEST_F(StreamListenerTest, AStreamEndedForHoldingTooMuchResumesAndLosesNothing) {
  if (!transport->handsOutPiecesAsTheyCome()) {
    GTEST_SKIP() << "this transport long-polls: each GET acknowledges the one before, so no "
                    "stream holds that much";
  }
  listen();
  const int sessions = sessionsOpened();
  for (int i = 0; i < 17; ++i) {
    json fields = recordFields(i);
    fields["pad"] = {{"stringValue", std::string(1000 * 1000, 'x')}};
    createDocument(collection(), id(i), fields);
  }
  expectAddedOnceInOrder(17);
  EXPECT_GT(sessionsOpened(), sessions) << "it resumed on a new session";
}

TEST_F(StreamListenerTest, BehindABufferingProxyTheStreamIsLongPolled) {
  listenFault({{"bufferMs", 20000}});  // a GET lets nothing out until it ends
  listen(300ms);
  EXPECT_GE(counting->count("CI=1"), 1);
  for (int i = 0; i < 5; ++i)
    write(i);
  expectAddedOnceInOrder(5);
  EXPECT_GE(counting->count("CI=1"), 2);
}

// Long before the first byte is due, so that only the transport's word
// makes it long-poll.
TEST_F(StreamListenerTest, OverATransportThatHoldsPiecesBackEveryGetIsLongPolled) {
  counting->saysPiecesAreHeldBack = true;
  listen(60s);
  for (int i = 0; i < 5; ++i)
    write(i);
  expectAddedOnceInOrder(5);
  EXPECT_GE(counting->count("CI=1"), 2);
  EXPECT_EQ(counting->count("CI=0"), 0);
}

TEST_F(StreamListenerTest, CancelEndsTheSessionOnTheServer) {
  listen();
  listener->cancel();
  runUntil([&] { return counting->count("TYPE=terminate") == 1; });
  write(0);
  pause(200ms);
  EXPECT_TRUE(arrivals.empty());
}

}  // namespace
}  // namespace tessivar::cloud::testing
