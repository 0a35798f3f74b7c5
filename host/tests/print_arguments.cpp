// Prints what CollectCommandLineArguments gives, one argument a line, each as
// hexadecimal bytes (an empty argument is an empty line).
#include <cstdio>

#include "host/command_line.h"

int main() {
  for (const std::string& argument : tessivar::host::CollectCommandLineArguments()) {
    for (unsigned char byte : argument) {
      std::printf("%02x", byte);
    }
    std::printf("\n");
  }
  return 0;
}
