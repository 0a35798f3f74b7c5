// The runtime's failures: a kind the code can act on, the system call that
// failed and a message for people. errno and GetLastError/WSAGetLastError are
// translated in one place per platform (error_posix.cpp, error_win32.cpp).
#pragma once

#include <string>

namespace tessivar::runtime {

enum class ErrorKind {
  addressInUse,         // the port is taken by another listening socket
  addressNotAvailable,  // no such local address
  invalidArgument,      // e.g. an address text that is not IPv4, a bad path
  connectionReset,      // the peer reset or aborted the connection
  queueFull,            // more than kMaxQueuedBytes waited to be sent
  notFound,             // a folder on the path does not exist
  accessDenied,         // no permission, or the path is a folder
  noSpace,              // disk or quota full, file too large
  other,
};

struct Error {
  ErrorKind kind;
  std::string call;  // the failing call, e.g. "bind"
  std::string message;
};

// The error that the system code `code` of `call` means (errno natively,
// GetLastError/WSAGetLastError on Windows).
Error systemError(const char* call, int code);

}  // namespace tessivar::runtime
