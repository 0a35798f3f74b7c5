/*
 * Tests event channels end to end over a MessengerTest messenger. The fixture's EventChannel on
 * "cloud/snapshots" records each listen's arguments, returns `refusal` if one is set, and
 * otherwise counts cancels and keeps the sink; listen() opens an EventSubscription that writes
 * events, errors and done into `log` as text. Tests push through the kept sinks, run the loop with
 * runUntil or settle, then compare the log and the active() flags. A parameterized table covers
 * the four ways a stream can end on the native side.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/messenger_events.h"
#include "platform/engine/tests/messenger_test_support.h"

namespace tessivar::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A native side that keeps every sink it is given, and a listener that
// writes down what reaches it.
class EventChannelTest : public MessengerTest {
 protected:
  EventChannelTest() {
    // The channel is held in an optional so EventChannelCloses can destroy it while the fixture
    // and its sinks stay alive.
    channel.emplace(handle(), "cloud/snapshots",
                    [this](const Json& args, EventSink sink) -> std::optional<MessengerError> {
                      arguments.push_back(args);
                      // A refusal is returned before any cancel callback is set or any sink is
                      // kept, so a refused stream leaves nothing in `sinks` or `cancels`.
                      if (refusal) {
                        return refusal;
                      }
                      // Counts only cancels that come from the listener; done, error, a dropped
                      // sink or a closed channel clear this callback without running it.
                      sink.onCancel([this] { ++cancels; });
                      // The kept copy holds the native stream alive; clearing `sinks` drops the
                      // last holder, which ends the stream with stream-dropped.
                      sinks.push_back(sink);
                      return std::nullopt;
                    });
  }

  EventSubscription listen(const Json& args, const std::string& name = "cloud/snapshots") {
    return EventSubscription(
        handle(), name, args,
        StreamHandlers{[this](const Json& e) { log.push_back("event " + e.dump()); },
                       [this](const MessengerError& e) {
                         // An error is written as "error CODE: MESSAGE", followed by the details
                         // as JSON when there are any.
                         log.push_back("error " + e.code + ": " + e.message +
                                       (e.details ? " " + e.details->dump() : ""));
                       },
                       [this] { log.push_back("done"); }});
  }

  bool awaitSinks(std::size_t count) {
    // The listen request reaches the channel only when the loop runs, so tests wait here before
    // touching `sinks`.
    return runUntil([&] { return sinks.size() >= count; });
  }

 public:  // for the table of stream ends
  // These members are public so the lambdas in the stream-end table can reach them through the
  // fixture reference.
  std::vector<Json> arguments;
  std::optional<MessengerError> refusal;
  int cancels = 0;
  std::vector<EventSink> sinks;
  std::optional<EventChannel> channel;
  std::vector<std::string> log;
};

struct StreamEndCase {
  const char* name;
  std::function<void(EventChannelTest&)> end;
  std::vector<std::string> expected;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const StreamEndCase& c, std::ostream* out) {
  *out << c.name;
}

class StreamEndTest : public EventChannelTest, public ::testing::WithParamInterface<StreamEndCase> {
 public:
  // Runs the current case's way of ending the stream on this fixture.
  void end() { GetParam().end(*this); }
};

TEST_P(StreamEndTest, ListenerSeesTheEventsThenTheEnd) {
  EventSubscription subscription = listen({{"path", "timing_sessions/u1/session_data_7"}});
  ASSERT_TRUE(awaitSinks(1));
  // Events are accepted while the stream is open, but they are only queued; none reaches the log
  // before the loop runs.
  EXPECT_TRUE(sinks[0].event({{"added", 1}}));
  EXPECT_TRUE(sinks[0].event({{"added", 2}}));

  end();
  // Lets the loop deliver the two events and the end.
  settle();

  EXPECT_EQ(log, GetParam().expected);
  EXPECT_FALSE(subscription.active());
  // In SourceDropsItsLastSink the vector is already empty; in the other cases every kept sink must
  // report the stream as over.
  for (const EventSink& sink : sinks) {
    EXPECT_FALSE(sink.active());
    EXPECT_FALSE(sink.event({{"added", 3}})) << "an ended stream takes no more events";
  }
  // A second settle shows that nothing arrives after the end, and `cancels` staying 0 shows that a
  // native-side end never runs onCancel.
  settle();
  EXPECT_EQ(log, GetParam().expected);
  EXPECT_EQ(cancels, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEndTest,
    ::testing::Values(
        StreamEndCase{"Done",
                      [](EventChannelTest& fixture) { fixture.sinks[0].done(); },
                      {"event {\"added\":1}", "event {\"added\":2}", "done"}},
        StreamEndCase{
            "Error",
            [](EventChannelTest& fixture) {
              // The details object travels with the error and is logged after the message.
              fixture.sinks[0].error({"permission-denied", "Missing rights", Json{{"path", 7}}});
            },
            {"event {\"added\":1}", "event {\"added\":2}",
             "error permission-denied: Missing rights {\"path\":7}"}},
        StreamEndCase{"SourceDropsItsLastSink",
                      [](EventChannelTest& fixture) { fixture.sinks.clear(); },
                      {"event {\"added\":1}", "event {\"added\":2}",
                       "error stream-dropped: The stream's source went away without ending it"}},
        StreamEndCase{"EventChannelCloses",
                      [](EventChannelTest& fixture) { fixture.channel.reset(); },
                      {"event {\"added\":1}", "event {\"added\":2}",
                       "error stream-closed: The event channel closed"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EventChannelTest, NativeSideGetsTheArguments) {
  EventSubscription subscription = listen({{"path", "a/b"}, {"limit", 50}});
  ASSERT_TRUE(awaitSinks(1));
  EXPECT_THAT(arguments, ElementsAre(Json{{"path", "a/b"}, {"limit", 50}}));
  EXPECT_TRUE(subscription.active());
}

// The refusal becomes the error reply to "listen"; the subscription's reply callback finishes the
// stream and then calls onError with it.
TEST_F(EventChannelTest, RefusedStreamEndsWithTheRefusal) {
  refusal = MessengerError{"invalid-argument", "No such path", {}};
  EventSubscription subscription = listen(nullptr);

  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  EXPECT_THAT(log, ElementsAre("error invalid-argument: No such path"));
  EXPECT_FALSE(subscription.active());
}

TEST_F(EventChannelTest, StreamOnChannelWithoutNativeSideEndsWithChannelNotFound) {
  // With no EventChannel on "cloud/nothing", the messenger itself answers channel-not-found, and
  // the listener gets that error the same way as a refusal.
  EventSubscription subscription = listen(nullptr, "cloud/nothing");

  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  EXPECT_THAT(log, ElementsAre("error channel-not-found: No handler on channel \"cloud/nothing\""));
  EXPECT_FALSE(subscription.active());
}

TEST_F(EventChannelTest, NoEventArrivesAfterCancelReturns) {
  EventSubscription subscription = listen(nullptr);
  ASSERT_TRUE(awaitSinks(1));
  EventSink sink = sinks[0];
  sink.event(1);
  sink.event(2);  // both on their way to the listener

  // cancel clears the stream's handler at once, so the two queued events find no handler when the
  // loop delivers them.
  subscription.cancel();

  EXPECT_FALSE(subscription.active());
  // The cancel message reaches the EventChannel, which marks the stream over and runs the sink's
  // onCancel.
  ASSERT_TRUE(runUntil([&] { return cancels == 1; })) << "the native side is told";
  EXPECT_FALSE(sink.active());
  EXPECT_FALSE(sink.event(3));
  // done on a stream that is already over sends nothing.
  sink.done();
  settle();
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(EventChannelTest, CancelInsideAnEventStopsTheRest) {
  // The subscription is default-built first so the event lambda can capture it by reference before
  // it holds a stream.
  EventSubscription subscription;
  subscription = EventSubscription(handle(), "cloud/snapshots", nullptr,
                                   StreamHandlers{[&](const Json& e) {
                                                    log.push_back("event " + e.dump());
                                                    // Cancelling from inside onEvent finishes the
                                                    // stream's state, which the handler still has
                                                    // locked, so events 2 and 3 are dropped.
                                                    subscription.cancel();
                                                  },
                                                  {},
                                                  {}});
  ASSERT_TRUE(awaitSinks(1));
  sinks[0].event(1);
  sinks[0].event(2);
  sinks[0].event(3);

  ASSERT_TRUE(runUntil([&] { return cancels == 1; }));
  // Settling after the cancel shows that no event follows the first one.
  settle();
  EXPECT_THAT(log, ElementsAre("event 1"));
}

TEST_F(EventChannelTest, DestroyedSubscriptionCancels) {
  {
    // Leaving this scope destroys the subscription, and its destructor sends the cancel.
    EventSubscription subscription = listen(nullptr);
    ASSERT_TRUE(awaitSinks(1));
  }
  ASSERT_TRUE(runUntil([&] { return cancels == 1; }));
  EXPECT_FALSE(sinks[0].active());
}

TEST_F(EventChannelTest, StreamsOnOneChannelAreIndependent) {
  std::vector<std::string> other;
  EventSubscription first = listen(nullptr);
  // Each subscription gets its own stream channel from a fresh id; since messages arrive in the
  // order sent, sinks[0] belongs to `first`.
  EventSubscription second(
      handle(), "cloud/snapshots", nullptr,
      StreamHandlers{
          [&](const Json& e) { other.push_back(e.dump()); }, {}, [&] { other.push_back("done"); }});
  ASSERT_TRUE(awaitSinks(2));

  // Cancelling `first` removes only its entry from the channel's table, so the second stream keeps
  // working.
  first.cancel();
  sinks[1].event("x");
  sinks[1].done();

  ASSERT_TRUE(runUntil([&] { return other.size() == 2; }));
  EXPECT_THAT(other, ElementsAre("\"x\"", "done"));
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(sinks[0].active());
}

TEST_F(EventChannelTest, MalformedControlMessagesAreAnsweredWithInvalidMessage) {
  // The cases are: not an object, "stream" missing, and an unknown method.
  const Json cases[] = {
      Json("listen"),
      Json{{"method", "listen"}},
      Json{{"method", "subscribe"}, {"stream", "s"}},
  };
  for (const Json& message : cases) {
    std::optional<Reply> reply = call("cloud/snapshots", message);
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->ok()) << message.dump();
    EXPECT_EQ(reply->error->code, error_code::kInvalidMessage) << message.dump();
  }
  // None of these messages reaches the listen handler.
  EXPECT_THAT(arguments, IsEmpty());
}

TEST_F(EventChannelTest, WrappersThatOutliveTheMessengerDoNoHarm) {
  EventSubscription subscription = listen(nullptr);
  ASSERT_TRUE(awaitSinks(1));
  ChannelHandler handler(handle(), "plugin/call", [](const Json&, Responder& r) { r.result(1); });
  TessivarMessenger* closed = handle();

  // Closes the messenger while a subscription, a handler, the event channel and sinks still refer
  // to it.
  messenger.reset();

  // A send on a closed messenger fails, so the sink reports the event as not sent.
  EXPECT_FALSE(sinks[0].event(1));
  EXPECT_FALSE(MessengerClient(closed).send("plugin/call", nullptr, [](Reply) { FAIL(); }));
  EXPECT_FALSE(ChannelHandler(closed, "plugin/other", [](const Json&, Responder&) {}).registered());
  // Tearing down every wrapper after the close must neither crash nor deliver anything to the log.
  subscription.cancel();
  handler.reset();
  channel.reset();
  sinks.clear();
  EXPECT_THAT(log, IsEmpty());
}

}  // namespace
}  // namespace tessivar::engine::testing
