// A write that the system refuses half-way (the file size limit) must leave
// the old file whole: the case a read-only folder cannot show to root.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/runtime/file_writer.h"
#include "platform/runtime/tests/scratch_folder.h"

namespace tessivar::runtime {
namespace {

namespace fs = std::filesystem;

// Sets the file size limit for the test's duration; SIGXFSZ is ignored so
// the write fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(FileWritingPosix, WriteRefusedHalfWayKeepsTheOldFileWhole) {
  const testing::ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  const fs::path path = folder / "times.csv";
  const std::string old(3000, 'o');
  std::ofstream(path, std::ios::binary) << old;

  std::optional<Error> failure;
  {
    FileSizeLimit limit(1000);
    failure = replaceFile(path.string(), std::vector<std::uint8_t>(5000, 'n'));
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::noSpace) << failure->call << ": " << failure->message;
  EXPECT_EQ(failure->call, "write");
  EXPECT_EQ(testing::contentOf(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no temporary file left";
}

}  // namespace
}  // namespace tessivar::runtime
