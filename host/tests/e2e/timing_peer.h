// The timing program's side of the link, as a real one would be: a TCP
// client of 127.0.0.1:7000 that keeps every byte it receives, in order, and
// notes when the far end has ended the connection.
#pragma once

#include "platform/win32/owned.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tessivar::e2e {

class TimingPeer {
 public:
  TimingPeer();
  ~TimingPeer();
  TimingPeer(const TimingPeer&) = delete;
  TimingPeer& operator=(const TimingPeer&) = delete;

  // Connects to 127.0.0.1:`port` and starts reading; false when refused.
  bool connect(std::uint16_t port);
  bool send(std::string_view bytes);
  // The port of this end, as the program sees the peer.
  std::uint16_t localPort() const;

  std::string received() const;
  // The far end closed its side (or the connection failed).
  bool ended() const;

 private:
  void readUntilEnd();

  win32::UniqueSocket socket_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string received_;
  bool ended_ = false;
};

}  // namespace tessivar::e2e
