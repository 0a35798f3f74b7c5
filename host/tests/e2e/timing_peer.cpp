/*
 * A loopback TCP client for end-to-end tests. connect opens the socket and starts a reader thread
 * that appends each received chunk to received_ under mutex_ until recv reports close or an error,
 * then sets ended_. received and ended read that shared state under the same lock, so a test can
 * poll them from its own thread. The destructor stops the reader before joining it.
 */
#include "host/tests/e2e/timing_peer.h"

#include <ws2tcpip.h>

namespace tessivar::e2e {

TimingPeer::TimingPeer() {
  WSADATA data;
  // Each instance starts Winsock and its destructor's WSACleanup balances the call, so several
  // peers may live at once.
  WSAStartup(MAKEWORD(2, 2), &data);
}

TimingPeer::~TimingPeer() {
  if (socket_) {
    shutdown(socket_.get(), SD_BOTH);
  }
  if (reader_.joinable()) {
    // The reader ends once the shutdown has ended its recv.
    closesocket(socket_.release());
    reader_.join();
  }
  WSACleanup();
}

bool TimingPeer::connect(std::uint16_t port) {
  socket_ = win32::UniqueSocket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!socket_) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    socket_.reset();
    return false;
  }
  reader_ = std::thread([this] { readUntilEnd(); });
  return true;
}

bool TimingPeer::send(std::string_view bytes) {
  return ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0) ==
         static_cast<int>(bytes.size());
}

std::uint16_t TimingPeer::localPort() const {
  sockaddr_in address{};
  int length = sizeof(address);
  getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

std::string TimingPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool TimingPeer::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void TimingPeer::readUntilEnd() {
  const SOCKET s = socket_.get();
  char chunk[4096];
  for (;;) {
    const int got = recv(s, chunk, sizeof(chunk), 0);
    std::lock_guard lock(mutex_);
    if (got <= 0) {
      ended_ = true;
      return;
    }
    received_.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace tessivar::e2e
