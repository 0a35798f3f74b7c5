/*
 * Implements the test peer's calls over blocking POSIX sockets; a PeerHandle is the file
 * descriptor widened to intptr_t. connectLoopback makes the descriptor that every other call
 * takes, and closePeer or closeWithReset ends it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/runtime/tests/peer_socket.h"

namespace tessivar::runtime::testing {

PeerHandle connectLoopback(std::uint16_t port, int receiveBuffer) {
  // SOCK_CLOEXEC keeps the descriptor out of any child process.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return kNoPeer;
  }
  // Set before connect, so the small buffer applies from the handshake on.
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return kNoPeer;
  }
  return fd;
}

long sendSome(PeerHandle peer, const char* data, std::size_t size) {
  // MSG_NOSIGNAL makes a send to a closed peer return -1 with EPIPE instead of raising SIGPIPE.
  return static_cast<long>(::send(static_cast<int>(peer), data, size, MSG_NOSIGNAL));
}

bool waitReadable(PeerHandle peer, int ms) {
  pollfd fd{static_cast<int>(peer), POLLIN, 0};
  // poll is above zero when data or a hang-up is pending; a timeout (0) or an error (-1) gives
  // false.
  return ::poll(&fd, 1, ms) > 0;
}

long receiveSome(PeerHandle peer, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(peer), buffer, size, 0));
}

void shutdownSending(PeerHandle peer) {
  ::shutdown(static_cast<int>(peer), SHUT_WR);
}

void closeWithReset(PeerHandle peer) {
  // On with a linger of 0 makes close drop unsent data and send a reset instead of a normal end.
  const linger abortive{1, 0};
  ::setsockopt(static_cast<int>(peer), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(static_cast<int>(peer));
}

void closePeer(PeerHandle peer) {
  ::close(static_cast<int>(peer));
}

std::uint16_t localPort(PeerHandle peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(static_cast<int>(peer), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace tessivar::runtime::testing
