/*
 * Wraps one TCP socket to the IPv4 loopback address so tests can write exact request bytes and
 * read whatever comes back. fd_ is -1 after a failed socket() or connect(), and each method that
 * uses the socket checks it first, returning false or an empty string. Reads poll before each
 * recv, so none blocks past its wait, and an end of stream or recv error sets closed_.
 */
#include "tools/cloud-emulator/tests/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessivar::emulator::testing {

RawConnection::RawConnection() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

RawConnection::RawConnection(int port) : RawConnection() {
  connect(port);
}

bool RawConnection::connect(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket and leaves fd_ at -1, so later connect() calls also return
  // false.
  if (fd_ >= 0 &&
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return fd_ >= 0;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a reset peer return an error instead of raising SIGPIPE; the
    // loop covers partial writes.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

std::string RawConnection::read_until(const std::string& marker, std::chrono::milliseconds wait) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + wait;
  // An empty marker never matches, so the loop runs until close or the deadline; the whole buffer
  // is searched, so a marker split across two reads is still found.
  while (fd_ >= 0 && (marker.empty() || out.find(marker) == std::string::npos)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd polled{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string RawConnection::read_some(std::chrono::milliseconds wait) {
  pollfd polled{fd_, POLLIN, 0};
  if (fd_ < 0 || closed_ || ::poll(&polled, 1, static_cast<int>(wait.count())) <= 0) {
    return "";
  }
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;
    return "";
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds wait) {
  return read_until("", wait);
}

}  // namespace tessivar::emulator::testing
