/*
 * Maps Windows error codes to ErrorKind and builds the message from the system's own text for the
 * code, converted to UTF-8. When the system has no text for the code, a numbered message is used
 * instead.
 */
#include "platform/runtime/error.h"
#include "platform/runtime/text_win32.h"
#include "platform/win32/owned.h"

namespace tessivar::runtime {

namespace {

// GetLastError and WSAGetLastError share one space of codes.
ErrorKind kindOf(int code) {
  switch (code) {
    case WSAEADDRINUSE:
      return ErrorKind::addressInUse;
    case WSAEADDRNOTAVAIL:
      return ErrorKind::addressNotAvailable;
    case WSAEINVAL:
    case WSAEAFNOSUPPORT:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION:
      return ErrorKind::invalidArgument;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAENETRESET:
      return ErrorKind::connectionReset;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ErrorKind::notFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case WSAEACCES:
      return ErrorKind::accessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::noSpace;
    default:
      return ErrorKind::other;
  }
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the buffer itself, so the address of
// the pointer is passed cast as the buffer, and the buffer must go back through LocalFree; the
// returned length excludes the terminating null.
std::string messageOf(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
  ::LocalFree(text);
  // System texts usually end in CR LF; trailing CR, LF and spaces are cut so the message fits
  // inside a longer line.
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
    wide.pop_back();
  }
  // An unknown code, or a text of only whitespace, gives for example "system error 12345".
  if (wide.empty()) {
    return "system error " + std::to_string(code);
  }
  return toUtf8(wide);
}

}  // namespace

Error systemError(const char* call, int code) {
  return Error{kindOf(code), call, messageOf(code)};
}

}  // namespace tessivar::runtime
