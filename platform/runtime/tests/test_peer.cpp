/*
 * Wraps a loopback TCP connection for server tests. The constructor connects. startReading spawns
 * a thread that waits on the handle, appends incoming bytes to a mutex-guarded string and posts an
 * empty task to the loop. The accessors copy that state under the same mutex. The destructor and
 * closeWithReset both stop and join the reader before the handle is closed.
 */
#include "platform/runtime/tests/test_peer.h"

namespace tessivar::runtime::testing {

TestPeer::TestPeer(EventLoop& loop, std::uint16_t port, int receiveBuffer)
    : loop_(loop), handle_(connectLoopback(port, receiveBuffer)) {}

TestPeer::~TestPeer() {
  // Set before the join so the reader sees it after its current waitReadable returns and leaves
  // its loop.
  stopReading_ = true;
  if (reader_.joinable()) {
    reader_.join();
  }
  if (handle_ != kNoPeer) {
    closePeer(handle_);
  }
}

std::uint16_t TestPeer::localPort() const {
  return testing::localPort(handle_);
}

void TestPeer::startReading() {
  reader_ = std::thread([this] {
    char buffer[16384];
    while (!stopReading_) {
      if (!waitReadable(handle_, 20)) {
        continue;
      }
      const long n = receiveSome(handle_, buffer, sizeof buffer);
      {
        std::lock_guard lock(mutex_);
        if (n > 0) {
          received_.append(buffer, static_cast<std::size_t>(n));
        } else {
          // A negative count leaves sawEnd_ false; only a return of 0 sets it. In both cases the
          // thread posts once more and exits.
          sawEnd_ = n == 0;
        }
      }
      // The task does nothing; posting it only wakes the loop so a waiting runUntil checks the
      // received data again.
      loop_.post([] {});
      if (n <= 0) {
        return;
      }
    }
  });
}

std::string TestPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t TestPeer::receivedSize() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

bool TestPeer::sawEnd() const {
  std::lock_guard lock(mutex_);
  return sawEnd_;
}

bool TestPeer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = sendSome(handle_, bytes.data(), bytes.size());
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TestPeer::shutdownSending() {
  testing::shutdownSending(handle_);
}

void TestPeer::closeWithReset() {
  stopReading_ = true;
  if (reader_.joinable()) {
    reader_.join();
  }
  testing::closeWithReset(handle_);
  // kNoPeer makes connected() false and makes the destructor skip closePeer on the handle already
  // closed here.
  handle_ = kNoPeer;
}

}  // namespace tessivar::runtime::testing
