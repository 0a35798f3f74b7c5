#include "platform/runtime/file_writer.h"

#include <exception>

namespace tessivar::runtime {

FileWriter::FileWriter(EventLoop& loop) : loop_(loop) {}

FileWriter::~FileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) {
    worker_.join();
  }
}

void FileWriter::write(std::string path, std::vector<std::uint8_t> bytes, Done done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(path), std::move(bytes), std::move(done)});
    // Started at the first write: most runs never save a file.
    if (!worker_.joinable()) {
      worker_ = std::thread([this] { work(); });
    }
  }
  wake_.notify_one();
}

void FileWriter::work() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) {
      return;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    std::optional<Error> failure;
    // Nothing may escape the worker thread; running out of memory for a
    // path is a failed write like any other.
    try {
      failure = replaceFile(job.path, job.bytes);
    } catch (const std::exception& e) {
      failure = Error{ErrorKind::other, "replaceFile", e.what()};
    }
    loop_.post([done = std::move(job.done), failure = std::move(failure)] {
      if (done) {
        done(failure);
      }
    });
  }
}

}  // namespace tessivar::runtime
