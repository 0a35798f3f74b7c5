/*
 * Tests the messenger's request and reply core, first through the C++ wrappers MessengerClient,
 * ChannelHandler and Responder, then through the raw C functions. The MessengerTest fixture
 * supplies handle(), client(), call(), runUntil, settle and the `messenger` to close. A
 * parameterized table pairs handlers with the reply each must produce. The other tests cover a
 * missing handler, a responder that answers late or is dropped, one registration replacing
 * another, delivery happening only when the loop runs, ordering, a handler that clears itself,
 * closing while replies are owed, bytes that are not JSON, and calls with null arguments.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/messenger_client.h"
#include "platform/engine/tests/messenger_test_support.h"

namespace tessivar::engine::testing {
namespace {

using ::testing::ElementsAre;

// `ok` decides which fields are checked: `result` when true, and `code`, `message` and `details`
// when false.
struct AnswerCase {
  const char* name;
  MessageHandler handler;
  bool ok;
  Json result;
  const char* code;
  const char* message;
  std::optional<Json> details;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class MessengerAnswerTest : public MessengerTest,
                            public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MessengerAnswerTest, SenderGetsTheHandlersAnswer) {
  const AnswerCase& c = GetParam();
  ChannelHandler handler(handle(), "plugin/call", c.handler);
  ASSERT_TRUE(handler.registered());

  // call() sends the message and runs the loop until the reply arrives.
  std::optional<Reply> reply = call("plugin/call", {{"method", "get"}, {"arguments", {1, 2}}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->ok(), c.ok);
  if (c.ok) {
    EXPECT_EQ(reply->result, c.result);
    return;
  }
  EXPECT_EQ(reply->error->code, c.code);
  EXPECT_EQ(reply->error->message, c.message);
  // details is compared as an optional, so an error sent without details must arrive without them,
  // not as null.
  EXPECT_EQ(reply->error->details, c.details);
}

// Besides plain results and errors, the table checks that a string holding a byte that is not
// valid UTF-8 arrives with that byte replaced by U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Answers, MessengerAnswerTest,
    ::testing::Values(
        AnswerCase{"ResultEchoingTheMessage",
                   [](const Json& m, Responder& r) { r.result(m["arguments"]); },
                   true,
                   {1, 2},
                   "",
                   "",
                   std::nullopt},
        AnswerCase{"NullResult", [](const Json&, Responder& r) { r.result(nullptr); }, true,
                   nullptr, "", "", std::nullopt},
        AnswerCase{"TextThatIsNotUtf8IsRepaired",
                   [](const Json&, Responder& r) { r.result(std::string("bib\xff")); }, true,
                   "bib\xef\xbf\xbd", "", "", std::nullopt},
        AnswerCase{"ErrorWithDetails",
                   [](const Json&, Responder& r) {
                     // Details are optional; here they ride along with the error and come back
                     // intact.
                     r.error("wrong-password", "The password is invalid", Json{{"attempts", 3}});
                   },
                   false, nullptr, "wrong-password", "The password is invalid",
                   Json{{"attempts", 3}}},
        AnswerCase{"ErrorWithoutDetails",
                   [](const Json&, Responder& r) { r.error("unavailable", "Try again later"); },
                   false, nullptr, "unavailable", "Try again later", std::nullopt},
        AnswerCase{"OnlyTheFirstAnswerCounts",
                   [](const Json&, Responder& r) {
                     // Only the first answer is sent; the later result and the error are ignored.
                     r.result("first");
                     r.result("second");
                     r.error("late", "too late");
                   },
                   true, "first", "", "", std::nullopt},
        AnswerCase{"HandlerThatThrowsAnswersHandlerFailed",
                   [](const Json&, Responder&) { throw std::runtime_error("session is gone"); },
                   false, nullptr, error_code::kHandlerFailed, "session is gone", std::nullopt},
        AnswerCase{"HandlerThatDropsTheResponderAnswersNoReply", [](const Json&, Responder&) {},
                   false, nullptr, error_code::kNoReply,
                   "The handler released the message without answering", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// The error message names the channel that was asked for.
TEST_F(MessengerTest, ChannelWithoutHandlerAnswersChannelNotFound) {
  std::optional<Reply> reply = call("nobody/here", {{"method", "ping"}});

  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, error_code::kChannelNotFound);
  EXPECT_EQ(reply->error->message, "No handler on channel \"nobody/here\"");
}

TEST_F(MessengerTest, ClearedHandlerAnswersChannelNotFound) {
  ChannelHandler handler(handle(), "plugin/call",
                         [](const Json&, Responder& r) { r.result(true); });
  // reset() takes the registration away, so the channel behaves as if it had never had a handler.
  handler.reset();

  std::optional<Reply> reply = call("plugin/call", nullptr);

  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, error_code::kChannelNotFound);
}

TEST_F(MessengerTest, HandlerAnswersLater) {
  // Moving the Responder out of the handler keeps the request open after the handler returns.
  std::optional<Responder> kept;
  ChannelHandler handler(handle(), "plugin/slow",
                         [&](const Json&, Responder& r) { kept.emplace(std::move(r)); });
  std::optional<Reply> reply;
  client().send("plugin/slow", nullptr, [&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return kept.has_value(); }));
  // The settle shows that holding the responder delays the reply and does not drop it.
  settle();
  EXPECT_FALSE(reply.has_value()) << "no reply before the handler answers";

  kept->result("done");

  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  ASSERT_TRUE(reply->ok());
  EXPECT_EQ(reply->result, "done");
}

TEST_F(MessengerTest, ResponderDroppedLaterAnswersNoReply) {
  std::optional<Responder> kept;
  ChannelHandler handler(handle(), "plugin/slow",
                         [&](const Json&, Responder& r) { kept.emplace(std::move(r)); });
  std::optional<Reply> reply;
  client().send("plugin/slow", nullptr, [&](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return kept.has_value(); }));

  // Destroying a responder that never answered sends no-reply to the sender.
  kept.reset();

  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error->code, error_code::kNoReply);
}

TEST_F(MessengerTest, SecondRegistrationReplacesTheFirst) {
  std::vector<std::string> calls;
  // firstAlive's use count tracks the first handler's captures; it falls back to 1 once the second
  // registration makes the messenger release that handler.
  auto firstAlive = std::make_shared<int>(0);
  ChannelHandler first(handle(), "plugin/call",
                       [&calls, keep = firstAlive](const Json&, Responder& r) {
                         calls.push_back("first");
                         r.result(1);
                       });
  ChannelHandler second(handle(), "plugin/call", [&calls](const Json&, Responder& r) {
    calls.push_back("second");
    r.result(2);
  });
  EXPECT_EQ(firstAlive.use_count(), 1) << "the replaced handler is released";

  first.reset();  // must not clear the second registration
  // The call goes to the second handler, which shows that resetting `first` left the second
  // registration in place.
  std::optional<Reply> reply = call("plugin/call", nullptr);

  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok());
  EXPECT_EQ(reply->result, 2);
  EXPECT_THAT(calls, ElementsAre("second"));
}

TEST_F(MessengerTest, NothingIsDeliveredInsideTheSendCall) {
  std::vector<std::string> seen;
  ChannelHandler handler(handle(), "plugin/call", [&](const Json& m, Responder& r) {
    seen.push_back("handler " + m.get<std::string>());
    r.result(m);
  });
  ChannelHandler chained(handle(), "plugin/chained", [&](const Json&, Responder& r) {
    seen.push_back("chained");
    r.result(nullptr);
  });
  bool done = false;

  // The chained send inside the reply callback is only queued, so "reply returns" comes before the
  // chained handler runs.
  client().send("plugin/call", "a", [&](Reply r) {
    seen.push_back("reply " + r.result.get<std::string>());
    client().send("plugin/chained", nullptr, [&](Reply) {
      seen.push_back("chained reply");
      done = true;
    });
    seen.push_back("reply returns");
  });
  // send() only queues the message; the handler and the reply both wait for the loop.
  EXPECT_TRUE(seen.empty()) << "send returned after delivering something";

  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_THAT(seen,
              ElementsAre("handler a", "reply a", "reply returns", "chained", "chained reply"));
}

TEST_F(MessengerTest, MessagesArriveInTheOrderSent) {
  std::vector<int> received;
  ChannelHandler handler(handle(), "plugin/call", [&](const Json& m, Responder& r) {
    received.push_back(m.get<int>());
    r.result(m);
  });
  std::vector<int> replies;
  // Five sends in a row are handled and answered in the same order, 0 to 4.
  for (int i = 0; i < 5; ++i) {
    client().send("plugin/call", i, [&](Reply r) { replies.push_back(r.result.get<int>()); });
  }

  ASSERT_TRUE(runUntil([&] { return replies.size() == 5; }));
  EXPECT_THAT(received, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(replies, ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(MessengerTest, HandlerThatClearsItselfKeepsRunningSafely) {
  auto alive = std::make_shared<int>(0);
  ChannelHandler handler;
  // The handler is assigned after construction so its lambda can capture the variable and reset it
  // while it runs.
  handler = ChannelHandler(handle(), "plugin/once",
                           [&handler, &alive, keep = alive](const Json&, Responder& r) {
                             handler.reset();
                             // Still running: the messenger has not released it yet.
                             EXPECT_EQ(alive.use_count(), 2);
                             r.result(*keep);
                           });

  // The first call runs the handler, which unregisters itself; the second finds no handler.
  std::optional<Reply> first = call("plugin/once", nullptr);
  std::optional<Reply> second = call("plugin/once", nullptr);

  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(first->ok());
  // Only `alive` itself remains, so the handler's `keep` copy was released after its one call
  // returned.
  EXPECT_EQ(alive.use_count(), 1) << "released once the call returned";
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error->code, error_code::kChannelNotFound);
}

// Records the responder the C handler keeps and how often the messenger released the handler's
// user data.
struct KeepingHandler {
  TessivarResponder* kept = nullptr;
  int releases = 0;
};

TEST_F(MessengerTest, ClosingDeliversEveryOwedReplyAndReleasesHandlers) {
  KeepingHandler keeping;
  // The last callback is the release the messenger calls when it drops the handler; a nonzero
  // result is the registration id.
  ASSERT_NE(tessivar_messenger_set_handler(
                handle(), "plugin/slow",
                [](void* user, const char*, size_t, TessivarResponder* r) {
                  static_cast<KeepingHandler*>(user)->kept = r;
                },
                &keeping, [](void* user) { ++static_cast<KeepingHandler*>(user)->releases; }),
            0u);
  std::vector<std::string> codes;
  client().send("plugin/slow", nullptr, [&](Reply r) { codes.push_back(r.error->code); });
  ASSERT_TRUE(runUntil([&] { return keeping.kept != nullptr; }));
  // This second request is still queued, not delivered, when the messenger closes.
  client().send("plugin/slow", nullptr, [&](Reply r) { codes.push_back(r.error->code); });

  // Closing answers both the held request and the queued one with messenger-closed before reset
  // returns, since `codes` is checked without running the loop.
  messenger.reset();

  EXPECT_THAT(codes, ElementsAre(error_code::kMessengerClosed, error_code::kMessengerClosed));
  // The handler's release ran exactly once during the close.
  EXPECT_EQ(keeping.releases, 1);
  tessivar_responder_send_result(keeping.kept, "1", 1);  // after closing: dropped without harm
}

// The C interface as another module sees it: raw bytes and C callbacks.
struct RawReply {
  int calls = 0;
  bool isError = false;
  std::string result;
  std::string code;
};

// The result is copied by its length, and a null result or error code becomes an empty string.
void recordRawReply(void* user, const TessivarMessengerReply* reply) {
  auto* raw = static_cast<RawReply*>(user);
  ++raw->calls;
  raw->isError = reply->is_error != 0;
  raw->result.assign(reply->result ? reply->result : "", reply->result_length);
  raw->code = reply->error_code ? reply->error_code : "";
}

TEST_F(MessengerTest, BytesThatAreNotJsonAreRefusedOnEitherSide) {
  // A C handler answering bytes that are not JSON, read by the C++ client.
  uint64_t registration = tessivar_messenger_set_handler(
      handle(), "raw/garbage",
      [](void*, const char*, size_t, TessivarResponder* r) {
        // The length 9 covers exactly the bytes of "{not json".
        tessivar_responder_send_result(r, "{not json", 9);
      },
      nullptr, nullptr);
  ASSERT_NE(registration, 0u);
  std::optional<Reply> reply = call("raw/garbage", nullptr);
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->ok());
  // The C++ client cannot parse that answer, so its reply becomes invalid-reply.
  EXPECT_EQ(reply->error->code, error_code::kInvalidReply);

  // Bytes that are not JSON sent through the C interface to a C++ handler.
  bool called = false;
  ChannelHandler handler(handle(), "plugin/call", [&](const Json&, Responder& r) {
    called = true;
    r.result(nullptr);
  });
  RawReply raw;
  // The 3 bytes "[1," are not valid JSON; send still accepts the request and returns 1, but the
  // messenger answers it with invalid-message and never calls the handler.
  ASSERT_EQ(tessivar_messenger_send(handle(), "plugin/call", "[1,", 3, &recordRawReply, &raw), 1);
  ASSERT_TRUE(runUntil([&] { return raw.calls > 0; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(raw.isError);
  EXPECT_EQ(raw.code, error_code::kInvalidMessage);
}

TEST_F(MessengerTest, BadArgumentsAreRefusedAndNeverAnswered) {
  RawReply raw;
  // Returns 0 and queues nothing when the messenger, the channel or the data is null.
  EXPECT_EQ(tessivar_messenger_send(nullptr, "c", "1", 1, &recordRawReply, &raw), 0);
  EXPECT_EQ(tessivar_messenger_send(handle(), nullptr, "1", 1, &recordRawReply, &raw), 0);
  EXPECT_EQ(tessivar_messenger_send(handle(), "c", nullptr, 1, &recordRawReply, &raw), 0);
  auto handler = [](void*, const char*, size_t, TessivarResponder* r) {
    tessivar_responder_release(r);
  };
  // A null messenger, channel or handler gives registration id 0.
  EXPECT_EQ(tessivar_messenger_set_handler(nullptr, "c", handler, nullptr, nullptr), 0u);
  EXPECT_EQ(tessivar_messenger_set_handler(handle(), nullptr, handler, nullptr, nullptr), 0u);
  EXPECT_EQ(tessivar_messenger_set_handler(handle(), "c", nullptr, nullptr, nullptr), 0u);
  // Clearing, answering or releasing with null arguments must simply do nothing.
  tessivar_messenger_clear_handler(nullptr, "c", 0);
  tessivar_responder_send_result(nullptr, "1", 1);
  tessivar_responder_release(nullptr);

  settle();
  // A refused send never calls its reply callback, not even after the loop runs.
  EXPECT_EQ(raw.calls, 0);
}

TEST_F(MessengerTest, NewIdsAreNeverRepeated) {
  const uint64_t a = tessivar_messenger_new_id(handle());
  const uint64_t b = tessivar_messenger_new_id(handle());
  // Ids are nonzero and differ from one call to the next; EventSubscription uses them to give each
  // stream its own channel name.
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tessivar::engine::testing
