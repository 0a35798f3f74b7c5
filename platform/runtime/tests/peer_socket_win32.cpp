/*
 * Implements the test peer's calls over blocking Winsock sockets; a PeerHandle holds the SOCKET
 * value. connectLoopback starts Winsock on its first call and makes the socket every other call
 * takes, which closePeer or closeWithReset must end. Option and length arguments are cast to the
 * char pointers and ints Winsock expects.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/runtime/tests/peer_socket.h"

namespace tessivar::runtime::testing {

namespace {
SOCKET s(PeerHandle peer) {
  return static_cast<SOCKET>(peer);
}
}  // namespace

PeerHandle connectLoopback(std::uint16_t port, int receiveBuffer) {
  // A function-local static, so WSAStartup runs once per process, even with threads. If it failed,
  // every later connect returns kNoPeer.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    return kNoPeer;
  }
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) {
    return kNoPeer;
  }
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                 sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(fd);
    return kNoPeer;
  }
  return static_cast<PeerHandle>(fd);
}

long sendSome(PeerHandle peer, const char* data, std::size_t size) {
  // Winsock takes an int length, so the size is narrowed.
  return ::send(s(peer), data, static_cast<int>(size), 0);
}

bool waitReadable(PeerHandle peer, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s(peer), &readable);
  // Milliseconds split into seconds and microseconds: 1500 gives {1, 500000}.
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument, so 0 is enough.
  return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

long receiveSome(PeerHandle peer, char* buffer, std::size_t size) {
  return ::recv(s(peer), buffer, static_cast<int>(size), 0);
}

void shutdownSending(PeerHandle peer) {
  ::shutdown(s(peer), SD_SEND);
}

void closeWithReset(PeerHandle peer) {
  // On with a linger of 0, so closesocket resets the connection.
  const linger abortive{1, 0};
  ::setsockopt(s(peer), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
  ::closesocket(s(peer));
}

void closePeer(PeerHandle peer) {
  ::closesocket(s(peer));
}

std::uint16_t localPort(PeerHandle peer) {
  sockaddr_in address{};
  int length = sizeof address;
  ::getsockname(s(peer), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace tessivar::runtime::testing
