// What the tests of the stream listener against the emulator share: a
// listener on one collection that logs each change as "added d107", writes
// numbered in order, and the check that each arrived once, in that order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/stream_listener.h"
#include "platform/cloud/tests/emulator_support.h"

namespace tessivar::cloud::testing {

class StreamFixture : public SignedInTest {
 protected:
  void listen(std::chrono::milliseconds firstByteDeadline = std::chrono::seconds(1)) {
    ListenOptions options = defaultListenOptions();
    options.transport = ListenTransport::Stream;
    options.firstByteDeadline = firstByteDeadline;
    start(options);
    runUntil([&] { return snapshots > 0 || !errors.empty(); });
    ASSERT_TRUE(errors.empty()) << errors[0].toString();
  }

  // Starts listening without waiting for the first snapshot.
  void start(const ListenOptions& options) {
    listener = std::make_unique<StreamListener>(
        *firestore, *loop, collection(), options,
        [this](const Snapshot& snapshot) {
          ++snapshots;
          for (const auto& change : snapshot.changes)
            arrivals.push_back(std::string(kindName(change.kind)) + " " + change.document.id);
        },
        [this](const CloudError& error) { errors.push_back(error); });
  }

  // Answers how many sessions were open.
  int listenFault(nlohmann::json settings) {
    settings["target"] = "listen";
    HttpResult result = call("POST", "/emulator/v1/faults", settings);
    auto answer =
        nlohmann::json::parse(result.response ? result.response->body : "", nullptr, false);
    return answer.is_object() ? answer.value("sessions", 0) : 0;
  }

  void write(int i) { createDocument(collection(), id(i), recordFields(i)); }
  static std::string id(int i) { return "d" + std::to_string(100 + i); }

  // Waits for "added d<i>" of writes [0, n) and checks each came once, in order.
  void expectAddedOnceInOrder(int n) {
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i)
      expected.push_back("added " + id(i));
    runUntil([&] { return arrivals.size() >= expected.size() || !errors.empty(); },
             std::chrono::seconds(120));
    ASSERT_TRUE(errors.empty()) << errors[0].toString();
    // Anything late and doubled shows up meanwhile.
    pause(std::chrono::milliseconds(200));
    EXPECT_EQ(arrivals, expected);
  }

  void pause(std::chrono::milliseconds time) {
    bool over = false;
    loop->setTimer(time, [&] { over = true; });
    runUntil([&] { return over; }, time + std::chrono::seconds(10));
  }

  int sessionsOpened() const { return counting->count("X-HTTP-Session-Id=gsessionid"); }

  void TearDown() override {
    listener.reset();
    SignedInTest::TearDown();
  }

  std::string collection() const { return sessionPath(user.uid, 5); }

  std::unique_ptr<StreamListener> listener;
  int snapshots = 0;
  std::vector<std::string> arrivals;
  std::vector<CloudError> errors;
};

}  // namespace tessivar::cloud::testing
