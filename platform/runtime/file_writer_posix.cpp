/*
 * Implements replaceFile on POSIX. The bytes go to a new, uniquely named file beside the target,
 * are written in full and fsynced, and the file is closed. rename then puts it in the target's
 * place; on any failure the temporary file is unlinked.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/runtime/file_writer.h"
#include "platform/runtime/unique_fd_posix.h"

namespace tessivar::runtime {

namespace {

// A name beside the target that no other write of this process uses.
std::string temporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  // The process id plus a per-process counter, e.g. "a.txt.tmp-412-3" for this process's third
  // write.
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::optional<Error> writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a short write continues from `done`.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return systemError("write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    return systemError("fsync", errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Error{ErrorKind::invalidArgument, "replaceFile", "not a file path"};
  }
  const std::string temporary = temporaryPathFor(path);
  // O_EXCL fails on an existing name rather than reuse a leftover file.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    return systemError("open", errno);
  }
  std::optional<Error> failure = writeAll(fd.get(), bytes);
  // close() can report a write the disk refused late.
  if (!failure && ::close(fd.release()) != 0) {
    failure = systemError("close", errno);
  }
  // The temporary sits in the target's folder, so rename swaps the name in one step.
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = systemError("rename", errno);
  }
  if (failure) {
    ::unlink(temporary.c_str());
  }
  return failure;
}

}  // namespace tessivar::runtime
