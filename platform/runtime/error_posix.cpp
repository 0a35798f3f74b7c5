/*
 * Maps an errno value to the ErrorKind callers act on, and pairs it with the failing call's name
 * and the C library's text for that code.
 */
#include <cerrno>
#include <cstring>

#include "platform/runtime/error.h"

namespace tessivar::runtime {

namespace {

ErrorKind kindOf(int code) {
  switch (code) {
    case EADDRINUSE:
      return ErrorKind::addressInUse;
    case EADDRNOTAVAIL:
      return ErrorKind::addressNotAvailable;
    case EINVAL:
    case EAFNOSUPPORT:
    case ENAMETOOLONG:
      return ErrorKind::invalidArgument;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
      return ErrorKind::connectionReset;
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::accessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::noSpace;
    // Any code not listed here, 0 included, becomes other; its message still comes from strerror.
    default:
      return ErrorKind::other;
  }
}

}  // namespace

Error systemError(const char* call, int code) {
  return Error{kindOf(code), call, std::strerror(code)};
}

}  // namespace tessivar::runtime
