/*
 * Tests ProxyLookupSchedule, which answers per host whether a request should start a proxy lookup,
 * wait for one already running, or use the last result. Each story replays timed requests and
 * lookup outcomes against a fresh schedule with a 60 s interval and checks the answer given to
 * every request. A success is kept indefinitely. A failed lookup or a network failure allows a new
 * lookup only once 60 s have passed since the last one began. A network failure during a lookup
 * waits for that lookup, and each host keeps its own state.
 */
#include "platform/cloud/proxy_lookup_schedule.h"

#include <gtest/gtest.h>

namespace tessivar::cloud {
namespace {

using namespace std::chrono_literals;
using Next = ProxyLookupSchedule::Next;

// A host's story: each step happens `at` seconds after the start and is a
// request (with the answer expected) or an outcome.
enum class Step { request, succeeded, failed, networkFailed };
// `expected` matters only for a request; for outcomes its default is unused.
struct Event {
  int at;
  Step step;
  Next expected = Next::useLast;
};

struct Story {
  const char* name;
  std::vector<Event> events;
};

TEST(ProxyLookupSchedule, LooksUpOnceThenAgainOnlyAfterFailuresAndNotTooOften) {
  const Story stories[] = {
      {"a found proxy is kept",
       {{0, Step::request, Next::lookUp},
        {1, Step::request, Next::wait},
        {2, Step::succeeded},
        {3, Step::request, Next::useLast},
        {3600, Step::request, Next::useLast}}},
      {"a failed lookup is retried after the interval",
       {{0, Step::request, Next::lookUp},
        {1, Step::failed},
        {2, Step::request, Next::useLast},
        {59, Step::request, Next::useLast},
        {60, Step::request, Next::lookUp},
        {61, Step::succeeded},
        {200, Step::request, Next::useLast}}},
      {"a network failure brings a new lookup, at most once per interval",
       {{0, Step::request, Next::lookUp},
        {1, Step::succeeded},
        {30, Step::networkFailed},
        {31, Step::request, Next::useLast},
        {60, Step::request, Next::lookUp},
        {61, Step::succeeded},
        {62, Step::networkFailed},
        {63, Step::request, Next::useLast},
        {120, Step::request, Next::lookUp}}},
      {"a network failure during a lookup waits for it",
       {{0, Step::request, Next::lookUp},
        {100, Step::networkFailed},
        {101, Step::request, Next::wait},
        {102, Step::succeeded},
        {103, Step::request, Next::lookUp}}},
  };
  for (const auto& story : stories) {
    // A fresh schedule for each story, so no state carries over from one story to the next.
    ProxyLookupSchedule schedule(60s);
    // Starts far from the clock's epoch, so no step lands on the zero time point.
    const auto start = ProxyLookupSchedule::Clock::time_point() + 1000h;
    for (const auto& event : story.events) {
      switch (event.step) {
        case Step::request:
          // Only requests are checked; the failure message names the story and the second.
          EXPECT_EQ(schedule.next("https://h:443", start + std::chrono::seconds(event.at)),
                    event.expected)
              << story.name << ", at " << event.at << " s";
          break;
        case Step::succeeded:
          schedule.succeeded("https://h:443");
          break;
        case Step::failed:
          schedule.failed("https://h:443");
          break;
        case Step::networkFailed:
          schedule.networkFailed("https://h:443");
          break;
      }
    }
  }
}

TEST(ProxyLookupSchedule, KeepsHostsApart) {
  ProxyLookupSchedule schedule(60s);
  const auto now = ProxyLookupSchedule::Clock::time_point() + 1000h;
  EXPECT_EQ(schedule.next("https://a:443", now), Next::lookUp);
  EXPECT_EQ(schedule.next("https://b:443", now), Next::lookUp);
  schedule.failed("https://a:443");
  schedule.networkFailed("https://c:443");  // never looked up: nothing to redo
  // b's lookup from the earlier request has had no outcome yet, so b still waits.
  EXPECT_EQ(schedule.next("https://b:443", now), Next::wait);
  // Because c was never looked up, its first request looks up, and the network failure reported
  // for it before changes nothing.
  EXPECT_EQ(schedule.next("https://c:443", now), Next::lookUp);
}

}  // namespace
}  // namespace tessivar::cloud
