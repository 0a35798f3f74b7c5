#include "tools/cloud-emulator/testing/emulator_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn needs the parent's environment passed explicitly.
extern char** environ;

namespace tessivar::emulator {
namespace {

// Long enough for a loaded machine; the emulator prints its line at once.
constexpr int kStartTimeoutMs = 30000;

// Owns both ends of a pipe, each closable on its own. Both ends are closed on destruction.
class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_one(fds_[0]); }
  void close_write() { close_one(fds_[1]); }

 private:
  static void close_one(int& fd) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  // -1 marks an end already closed, so closing twice is harmless.
  int fds_[2] = {-1, -1};
};

// The first line the child writes, or why there is none.
std::string read_first_line(int fd) {
  std::string line;
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    // The timeout applies to each byte, not to the whole line.
    int polled = poll(&ready, 1, kStartTimeoutMs);
    if (polled == 0) {
      throw std::runtime_error("the emulator printed no port within 30 s");
    }
    // A signal interrupting poll or read is retried instead of being treated as failure.
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    char c = 0;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero bytes means end of file: every writer, including the child, has closed the pipe.
    if (got <= 0) {
      throw std::runtime_error("the emulator exited before it listened (output: " + line + ")");
    }
    if (c == '\n') {
      return line;
    }
    line += c;
  }
}

}  // namespace

std::string EmulatorProcess::binary_path() {
  // The build defines this macro.
  return TESSIVAR_CLOUD_EMULATOR_PATH;
}

EmulatorProcess::EmulatorProcess(std::vector<std::string> arguments) {
  std::string path = binary_path();
  // Port 0 lets the emulator choose a free port, which it reports in its first line.
  std::vector<std::string> all = {path, "--port", "0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) {
    // The pointers point into `all`, which must stay alive until posix_spawn has run.
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  Pipe output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, output.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output.read_end());
  // posix_spawn returns its error number instead of setting errno.
  int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(spawned));
  }
  // The parent's copy of the write end must close, or a child that exits early never produces end
  // of file and the read waits out the timeout.
  output.close_write();
  try {
    std::string line = read_first_line(output.read_end());
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
      throw std::runtime_error("unexpected first line from the emulator: " + line);
    }
    // Throws if no number follows the prefix. The catch below then stops the child.
    port_ = std::stoi(line.substr(prefix.size()));
  } catch (...) {
    stop();
    throw;
  }
}

EmulatorProcess::~EmulatorProcess() {
  stop();
}

EmulatorProcess::EmulatorProcess(EmulatorProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}

EmulatorProcess& EmulatorProcess::operator=(EmulatorProcess&& other) noexcept {
  if (this != &other) {
    // The child this object already holds is stopped before it takes the other's.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    port_ = other.port_;
  }
  return *this;
}

std::string EmulatorProcess::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

int EmulatorProcess::stop() {
  // -1 means there is no child, e.g. after a move or a second stop().
  if (pid_ < 0) {
    return -1;
  }
  // The emulator waits for SIGTERM on its signal thread and shuts its server down cleanly.
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The raw wait status, to be read with the WIFEXITED family of macros.
  return status;
}

}  // namespace tessivar::emulator
