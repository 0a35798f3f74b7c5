// A TCP peer for tests of the server side: it connects over loopback and,
// once started, reads on a thread of its own, posting to the loop after each
// read so that the loop's runUntil looks again at what has arrived.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/runtime/event_loop.h"
#include "platform/runtime/tests/peer_socket.h"

namespace tessivar::runtime::testing {

class TestPeer {
 public:
  // `receiveBuffer` > 0 shrinks the peer's receive buffer (a slow reader).
  TestPeer(EventLoop& loop, std::uint16_t port, int receiveBuffer = 0);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  bool connected() const { return handle_ != kNoPeer; }
  std::uint16_t localPort() const;

  void startReading();
  std::string received() const;
  std::size_t receivedSize() const;
  // The far side ended its sending direction (a read returned 0).
  bool sawEnd() const;

  bool send(std::string_view bytes);
  void shutdownSending();
  void closeWithReset();

 private:
  EventLoop& loop_;
  PeerHandle handle_;
  std::atomic<bool> stopReading_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string received_;
  bool sawEnd_ = false;
};

}  // namespace tessivar::runtime::testing
