// Writing whole files through the loop: content, replacement, order, and
// failures that leave what was there before untouched.
#include "platform/runtime/file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/runtime/tests/scratch_folder.h"

namespace tessivar::runtime {

// gtest finds this by argument-dependent lookup in Error's namespace, which is why it sits outside
// the anonymous namespace; a failed EXPECT_EQ on an optional<Error> then prints the call and the
// message.
void PrintTo(const Error& error, std::ostream* os) {
  *os << error.call << ": " << error.message;
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bound for each wait on a write completion, longer than the loop tests' because real file I/O is
// involved.
constexpr auto kPatience = 20s;

// Copies char by char, so bytes above 0x7f become their unsigned values ('\xff' becomes 255).
std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

using testing::contentOf;
using testing::utf8Of;

// Members are initialised in declaration order: scratch_ before folder_, and loop_ before writer_,
// which takes *loop_. Reordering them would use an unconstructed member. loopThread_ records the
// thread that builds the fixture, which is also the one that calls runUntil.
class FileWriting : public ::testing::Test {
 protected:
  // Writes and waits for the completion on the loop.
  std::optional<Error> write(const fs::path& path, std::string_view text) {
    // The outer optional says whether the completion came at all; the inner one is its result,
    // where nullopt means success.
    std::optional<std::optional<Error>> result;
    writer_.write(utf8Of(path), bytesOf(text), [&](std::optional<Error> failure) {
      // Completions must be delivered on the loop's own thread.
      EXPECT_EQ(std::this_thread::get_id(), loopThread_);
      result = std::move(failure);
    });
    EXPECT_TRUE(loop_->runUntil([&] { return result.has_value(); }, kPatience));
    // On a timeout this returns an error, so a missing completion fails the test instead of
    // passing as success.
    return result ? *result : Error{ErrorKind::other, "test", "no completion"};
  }

  // Filenames are sorted so comparisons do not depend on directory iteration order; the tests use
  // this to check that no temporary file is left.
  std::vector<fs::path> entries(const fs::path& folder) const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchFolder scratch_;
  const fs::path folder_ = scratch_.path();
  std::unique_ptr<EventLoop> loop_ = makeEventLoop();
  std::thread::id loopThread_ = std::this_thread::get_id();
  FileWriter writer_{*loop_};
};

TEST_F(FileWriting, CreatesAFileWithExactlyTheBytes) {
  const fs::path path = folder_ / "times.csv";
  // A tab, CR LF, NUL and 0xff would expose any text-mode translation or a stop at NUL. The NUL is
  // appended as a char because a literal would end there.
  const std::string text = std::string("TN,Bib,Sqn,Chanel,time,days\t\r\n") + '\0' + "\xff";
  EXPECT_EQ(write(path, text), std::nullopt);
  EXPECT_EQ(contentOf(path), text);
  EXPECT_EQ(entries(folder_), std::vector<fs::path>{"times.csv"});
}

TEST_F(FileWriting, ReplacesTheWholeContentOfAnExistingFile) {
  const fs::path path = folder_ / "times.csv";
  // Shrinking from 10000 bytes to 5 checks that no tail of the old content survives.
  ASSERT_EQ(write(path, std::string(10000, 'o')), std::nullopt);
  EXPECT_EQ(write(path, "short"), std::nullopt);
  EXPECT_EQ(contentOf(path), "short");
  // An empty write must still leave an existing file of size zero.
  EXPECT_EQ(write(path, ""), std::nullopt);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(entries(folder_), std::vector<fs::path>{"times.csv"});
}

TEST_F(FileWriting, PathIsUtf8) {
  // The name has non-ASCII characters; utf8Of turns it into the UTF-8 text the writer takes.
  const fs::path path = folder_ / fs::path(u8"zeitmessung-\u00e9t\u00e9-\u65f6\u95f4.csv");
  EXPECT_EQ(write(path, "x"), std::nullopt);
  EXPECT_EQ(contentOf(path), "x");
}

TEST_F(FileWriting, WritesToOnePathCompleteInTheOrderAsked) {
  const fs::path path = folder_ / "times.csv";
  std::vector<int> completed;
  // Twenty writes to one path are queued before the loop runs. They must complete in the order
  // asked, and the last one's content wins.
  for (int i = 0; i < 20; ++i) {
    writer_.write(utf8Of(path), bytesOf("version " + std::to_string(i)),
                  [&completed, i](std::optional<Error> failure) {
                    EXPECT_EQ(failure, std::nullopt);
                    completed.push_back(i);
                  });
  }
  EXPECT_TRUE(loop_->runUntil([&] { return completed.size() == 20; }, kPatience));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(completed[i], i);
  }
  EXPECT_EQ(contentOf(path), "version 19");
}

TEST_F(FileWriting, TextThatIsNotAPathFails) {
  std::optional<std::optional<Error>> result;
  // An empty string is the path text that cannot name a file.
  writer_.write("", bytesOf("x"), [&](std::optional<Error> failure) { result = failure; });
  EXPECT_TRUE(loop_->runUntil([&] { return result.has_value(); }, kPatience));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->kind, ErrorKind::invalidArgument);
}

TEST_F(FileWriting, ParentFolderThatDoesNotExistFailsAndCreatesNothing) {
  // The missing parent folder must not be created either, so the scratch folder stays empty.
  const std::optional<Error> failure = write(folder_ / "missing" / "times.csv", "new");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::notFound) << failure->call << ": " << failure->message;
  EXPECT_TRUE(entries(folder_).empty());
}

TEST_F(FileWriting, PathThatIsAFolderFailsAndLeavesTheFolderAsItWas) {
  const fs::path path = folder_ / "times.csv";
  // A folder with a file inside sits where the file would go.
  fs::create_directory(path);
  std::ofstream(path / "inside.txt") << "kept";
  const std::optional<Error> failure = write(path, "new");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::accessDenied) << failure->call << ": " << failure->message;
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(contentOf(path / "inside.txt"), "kept");
  EXPECT_EQ(entries(folder_), std::vector<fs::path>{"times.csv"}) << "no temporary file left";
}

TEST_F(FileWriting, FolderThatCannotBeWrittenFailsAndKeepsTheOldFile) {
  const fs::path path = folder_ / "times.csv";
  ASSERT_EQ(write(path, "old content"), std::nullopt);
  // Read and search only, so the folder cannot be written. The probe then checks whether this
  // process actually honours that.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  if (std::ofstream(folder_ / "probe").is_open()) {
    GTEST_SKIP() << "this process can write into a read-only folder (it runs as root, or under "
                    "Wine, which keeps no folder permissions); the other failure cases stand in";
  }
  const std::optional<Error> failure = write(path, "new content");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::accessDenied) << failure->call << ": " << failure->message;
  EXPECT_EQ(contentOf(path), "old content");
  EXPECT_EQ(entries(folder_), std::vector<fs::path>{"times.csv"});
}

// The writer is destroyed before the loop runs, yet its completion must still come and the file
// must still be written.
TEST(FileWriter, WritesAskedForBeforeItGoesStillComplete) {
  auto loop = makeEventLoop();
  const testing::ScratchFolder scratch;
  const fs::path path = scratch.path() / "writer-goes.txt";
  // Starts as an error, so a completion that never runs leaves the EXPECT on success failing.
  std::optional<Error> failure{Error{ErrorKind::other, "test", "not run"}};
  bool done = false;
  {
    FileWriter writer(*loop);
    writer.write(utf8Of(path), bytesOf("last"), [&](std::optional<Error> f) {
      failure = f;
      done = true;
    });
  }
  EXPECT_TRUE(loop->runUntil([&] { return done; }, kPatience));
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(contentOf(path), "last");
}

}  // namespace
}  // namespace tessivar::runtime
