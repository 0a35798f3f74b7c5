// Writing a whole file off the loop's thread. The bytes go to a new file
// beside the target, are flushed to the disk, and only then take the
// target's name, so a failed write never leaves a truncated file where the
// old one was.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/error.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::runtime {

// Writes `bytes` to `path` (UTF-8), replacing the whole file, and waits for
// the disk. Blocking; FileWriter runs it on its worker. Returns the failure,
// if any.
std::optional<Error> replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

class FileWriter {
 public:
  using Done = std::function<void(std::optional<Error> failure)>;

  // `loop` gets the completions; it must outlive the writer.
  explicit FileWriter(EventLoop& loop);
  // Finishes the writes already asked for; their completions are posted.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Writes on a worker thread, in the order asked; `done` runs on the loop
  // with nothing on success or the failure.
  void write(std::string path, std::vector<std::uint8_t> bytes, Done done);

 private:
  struct Job {
    std::string path;
    std::vector<std::uint8_t> bytes;
    Done done;
  };

  void work();

  EventLoop& loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tessivar::runtime
