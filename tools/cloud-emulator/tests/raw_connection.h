#pragma once

#include <chrono>
#include <string>

namespace tessivar::emulator::testing {

// A blocking TCP connection to 127.0.0.1 for sending requests byte by byte.
class RawConnection {
 public:
  explicit RawConnection(int port);
  // A socket that connects later (connect()), e.g. once descriptors are scarce.
  RawConnection();
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connect(int port);
  bool connected() const { return fd_ >= 0; }
  // False once the peer has closed or reset.
  bool send(const std::string& bytes);
  // What arrives until the peer closes or `wait` passes.
  std::string read_until_closed(std::chrono::milliseconds wait);
  // What arrives until `bytes` holds `marker` (or the peer closes, or `wait`
  // passes).
  std::string read_until(const std::string& marker, std::chrono::milliseconds wait);
  // What one read gives within `wait`: empty when nothing came or the peer
  // has closed (then closed() holds).
  std::string read_some(std::chrono::milliseconds wait);
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace tessivar::emulator::testing
