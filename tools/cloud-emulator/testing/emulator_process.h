#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tessivar::emulator {

// The real tessivar-cloud-emulator binary running as a child process on a
// free loopback port, for native tests. Stopped (SIGTERM, then waited for)
// when the object goes. Copy deleted, move allowed.
class EmulatorProcess {
 public:
  // `arguments` are added to "--port 0", e.g. {"--token-lifetime", "2"}.
  explicit EmulatorProcess(std::vector<std::string> arguments = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;
  EmulatorProcess(EmulatorProcess&& other) noexcept;
  EmulatorProcess& operator=(EmulatorProcess&& other) noexcept;

  int port() const { return port_; }
  // The child's process id, e.g. to read its memory in /proc.
  pid_t pid() const { return pid_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  // Asks the emulator to stop and waits until it has; returns its exit status.
  int stop();

  // Where the build put the binary.
  static std::string binary_path();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tessivar::emulator
