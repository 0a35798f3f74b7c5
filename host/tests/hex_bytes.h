// Bytes as lower-case hexadecimal, two digits a byte: how the host's tests
// and probes write the UTF-8 texts they compare.
#pragma once

#include <string>

namespace tessivar::host::test_support {

inline std::string hexBytes(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tessivar::host::test_support
