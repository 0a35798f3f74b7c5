/*
 * Implements replaceFile on Windows. The UTF-8 path becomes UTF-16, a new temporary file is
 * created beside it, and the bytes are written in chunks and flushed. The handle is then closed
 * and MoveFileExW replaces the target, with WRITE_THROUGH so it returns only once the move is on
 * the disk. On any failure the temporary file is deleted.
 */
#include <algorithm>
#include <atomic>

#include "platform/runtime/file_writer.h"
#include "platform/runtime/text_win32.h"
#include "platform/win32/owned.h"

namespace tessivar::runtime {

namespace {

// A name beside the target that no other write of this process uses.
std::wstring temporaryPathFor(const std::wstring& path) {
  static std::atomic<unsigned> counter{0};
  return path + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(++counter);
}

std::optional<Error> writeAll(HANDLE file, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD count; 1 GiB per call keeps well inside it.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      return systemError("WriteFile", static_cast<int>(::GetLastError()));
    }
    // `done` advances by what WriteFile reports, so a partial write continues from there.
    done += written;
  }
  if (!::FlushFileBuffers(file)) {
    return systemError("FlushFileBuffers", static_cast<int>(::GetLastError()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::optional<std::wstring> wide = toUtf16(path);
  // Rejects a path that is not valid UTF-8, that is empty, or that holds a null.
  if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos) {
    return Error{ErrorKind::invalidArgument, "MultiByteToWideChar", "not a UTF-8 file path"};
  }
  const std::wstring temporary = temporaryPathFor(*wide);
  // Share mode 0 keeps other opens out while writing; CREATE_NEW fails on an existing name.
  win32::UniqueFile file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return systemError("CreateFileW", static_cast<int>(::GetLastError()));
  }
  std::optional<Error> failure = writeAll(file.get(), bytes);
  // Closed before the move: the handle allows no sharing, so the move could not open the file
  // while it is held.
  file.reset();
  if (!failure && !::MoveFileExW(temporary.c_str(), wide->c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = systemError("MoveFileExW", static_cast<int>(::GetLastError()));
  }
  if (failure) {
    ::DeleteFileW(temporary.c_str());
  }
  return failure;
}

}  // namespace tessivar::runtime
