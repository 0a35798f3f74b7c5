// Prints what CollectCommandLineArguments gives, one argument a line, each as
// hexadecimal bytes (an empty argument is an empty line).
#include <cstdio>

#include "host/command_line.h"
#include "host/tests/hex_bytes.h"

int main() {
  for (const std::string& argument : tessivar::host::CollectCommandLineArguments()) {
    std::printf("%s\n", tessivar::host::test_support::hexBytes(argument).c_str());
  }
  return 0;
}
