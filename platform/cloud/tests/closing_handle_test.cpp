/*
 * Checks that ClosingHandle runs its close function exactly once, with the owned value, and only
 * after every running use() call has returned. A close that starts while a call runs returns at
 * once, and the close function then runs when the last running call ends, including calls nested
 * inside one another. After closing has begun, use() is refused and returns false, and a value
 * passed to own() later is closed straight away. A stress test with many threads checks that the
 * close happens once and never while a call is running.
 */
#include "platform/cloud/closing_handle.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessivar::cloud {
namespace {

// Records each value the close function receives. The close function may run on whichever thread
// ends the last call, so every access takes the mutex.
struct Closes {
  std::mutex mutex;
  std::vector<int> handles;
  void add(int handle) {
    std::lock_guard lock(mutex);
    handles.push_back(handle);
  }
  // Returns a copy taken under the lock, so the test can compare it while other threads still add
  // values.
  std::vector<int> seen() {
    std::lock_guard lock(mutex);
    return handles;
  }
};

TEST(ClosingHandle, ClosesOnceAndNeverUnderARunningCall) {
  Closes closes;
  ClosingHandle<int> handle([&](int h) { closes.add(h); });
  handle.own(7);

  std::promise<void> entered;
  std::promise<void> leave;
  std::thread caller([&] {
    handle.use([&](int h) {
      EXPECT_EQ(h, 7);
      entered.set_value();
      leave.get_future().wait();
    });
  });
  // Wait until the call is inside its function; only then does close() meet a running call.
  entered.get_future().wait();
  // Returns true without waiting for the running call to end, because the caller thread is still
  // blocked on `leave`.
  EXPECT_TRUE(handle.close());
  EXPECT_TRUE(closes.seen().empty()) << "closed under a running call";
  EXPECT_FALSE(handle.use([](int) { ADD_FAILURE() << "a call after closing began"; }));
  leave.set_value();
  caller.join();
  EXPECT_EQ(closes.seen(), std::vector<int>{7});
  // Closing again reports false and must not run the close function a second time.
  EXPECT_FALSE(handle.close());
  EXPECT_EQ(closes.seen(), std::vector<int>{7});
}

// WinHTTP may complete an operation before the call that started it returns,
// and that completion may end the request.
TEST(ClosingHandle, ACloseFromInsideACallWaitsUntilItReturns) {
  Closes closes;
  ClosingHandle<int> handle([&](int h) { closes.add(h); });
  handle.own(3);
  // Three nested levels: the close is requested in the innermost call, ends nothing while the
  // outer call still runs, and the close function runs only when the outermost call returns.
  EXPECT_TRUE(handle.use([&](int) {
    EXPECT_TRUE(handle.use([&](int) { EXPECT_TRUE(handle.close()); }));
    EXPECT_TRUE(closes.seen().empty());
  }));
  EXPECT_EQ(closes.seen(), std::vector<int>{3});
}

TEST(ClosingHandle, AHandleThatComesAfterClosingBeganIsClosedAtOnce) {
  Closes closes;
  ClosingHandle<int> handle([&](int h) { closes.add(h); });
  // With nothing owned, use() is refused, and close() returns false but still marks closing as
  // begun; the later own() depends on that mark.
  EXPECT_FALSE(handle.use([](int) { ADD_FAILURE(); }));
  EXPECT_FALSE(handle.close());
  EXPECT_TRUE(closes.seen().empty());
  handle.own(5);
  EXPECT_EQ(closes.seen(), std::vector<int>{5});
  EXPECT_FALSE(handle.use([](int) { ADD_FAILURE(); }));
}

// Repeated 200 times so that rare interleavings get a chance to appear.
TEST(ClosingHandle, ManyCallersAndClosersCloseExactlyOnceAfterTheLastCall) {
  for (int round = 0; round < 200; ++round) {
    Closes closes;
    std::atomic<int> running = 0;
    std::atomic<bool> closedWhileRunning = false;
    ClosingHandle<int> handle([&](int h) {
      // Records whether any call was inside its function at the moment the close function ran.
      closedWhileRunning = closedWhileRunning || running > 0;
      closes.add(h);
    });
    handle.own(round);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          // For i above 20, thread t calls close when i % 6 == t, so each thread closes several
          // times while the others keep calling use().
          if (t == i % 6 && i > 20)
            handle.close();
          handle.use([&](int) {
            ++running;
            std::this_thread::yield();
            --running;
          });
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    // Makes sure a close was requested, whatever the threads did; its result is not checked.
    handle.close();
    EXPECT_EQ(closes.seen(), std::vector<int>{round});
    EXPECT_FALSE(closedWhileRunning) << "round " << round;
  }
}

}  // namespace
}  // namespace tessivar::cloud
