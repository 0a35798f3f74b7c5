// The few blocking-socket calls a test peer needs, over POSIX sockets
// natively and Winsock under Wine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessivar::runtime::testing {

using PeerHandle = std::intptr_t;
inline constexpr PeerHandle kNoPeer = -1;

// A blocking connection to 127.0.0.1:`port`; with `receiveBuffer` > 0 the
// socket's receive buffer is made that small first. kNoPeer on failure.
PeerHandle connectLoopback(std::uint16_t port, int receiveBuffer);
// Bytes sent, or -1.
long sendSome(PeerHandle peer, const char* data, std::size_t size);
// Waits up to `ms` for something to read (or the end); true when there is.
// Readers poll with it: a blocking recv cannot be woken alike on every
// platform.
bool waitReadable(PeerHandle peer, int ms);
// Bytes received, 0 at the end, -1 on an error.
long receiveSome(PeerHandle peer, char* buffer, std::size_t size);
void shutdownSending(PeerHandle peer);
// Closes with a reset (SO_LINGER of 0), as a crashing peer would.
void closeWithReset(PeerHandle peer);
void closePeer(PeerHandle peer);
std::uint16_t localPort(PeerHandle peer);

}  // namespace tessivar::runtime::testing
