#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessivar::emulator {

struct Settings {
  int port = 0;                              // 0: the system picks a free port
  std::optional<std::string> database_file;  // in memory when absent
  std::string project = "demo-tessivar";
  std::string admin_token = "owner";  // as the official emulators' bypass token
  std::string api_key = "demo-api-key";
  std::int64_t token_lifetime_seconds = 3600;
  // Unused for this long, a refresh token expires, as Google's OAuth refresh
  // tokens do after six months unused.
  std::int64_t refresh_token_lifetime_seconds = 180LL * 24 * 3600;
};

struct ParsedCommandLine {
  Settings settings;
  std::string error;  // empty when the arguments were understood
  bool help = false;
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage();

}  // namespace tessivar::emulator
