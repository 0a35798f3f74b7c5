/*
 * Turns argv-style arguments into Settings, one flag at a time. Each flag takes the following
 * argument as its value, and parsing stops at the first error or help request. usage() gives the
 * matching help text, including each default.
 */
#include "tools/cloud-emulator/command_line.h"

#include <charconv>

namespace tessivar::emulator {
namespace {

// The whole text must be a number within [low, high]. "80x" fails because from_chars stops at the
// 'x', and "-1" parses but fails a low of 0. On failure `out` is left as it was.
bool parse_integer(const std::string& text, std::int64_t low, std::int64_t high,
                   std::int64_t& out) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string usage() {
  return "usage: tessivar-cloud-emulator [--port N] [--db FILE] [--project ID]\n"
         "                               [--admin-token T] [--api-key K]\n"
         "                               [--token-lifetime SECONDS]\n"
         "                               [--refresh-token-lifetime SECONDS]\n"
         "  --port N            TCP port on 127.0.0.1; 0 picks a free one (default 0)\n"
         "  --db FILE           SQLite file to keep data in (default: in memory)\n"
         "  --project ID        project served (default demo-tessivar)\n"
         "  --admin-token T     bearer token that bypasses the rules (default owner)\n"
         "  --api-key K         API key that sign-in requests must carry (default demo-api-key)\n"
         "  --token-lifetime S  ID token lifetime in seconds (default 3600)\n"
         "  --refresh-token-lifetime S\n"
         "                      seconds a refresh token lasts unused (default 15552000,\n"
         "                      180 days)\n";
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Help returns at once, so arguments after it go unread. A value slot is consumed first, so in
    // "--db --help" the "--help" becomes the database file name.
    if (name == "--help" || name == "-h") {
      parsed.help = true;
      return parsed;
    }
    // A last argument with no value left is reported by its shape: "--port" needs a value, while a
    // bare "x" is an unknown argument.
    if (i + 1 >= arguments.size()) {
      parsed.error =
          name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
      return parsed;
    }
    const std::string& value = arguments[++i];
    Settings& s = parsed.settings;
    std::int64_t number = 0;
    if (name == "--port") {
      if (!parse_integer(value, 0, 65535, number)) {
        parsed.error = "--port takes a number from 0 to 65535";
        return parsed;
      }
      s.port = static_cast<int>(number);
    } else if (name == "--db") {
      s.database_file = value;
    } else if (name == "--project") {
      s.project = value;
    } else if (name == "--admin-token") {
      s.admin_token = value;
    } else if (name == "--api-key") {
      s.api_key = value;
    } else if (name == "--token-lifetime") {
      // One year here is 365 * 24 * 3600 = 31,536,000 seconds.
      if (!parse_integer(value, 1, 365LL * 24 * 3600, number)) {
        parsed.error = "--token-lifetime takes a number of seconds from 1 to one year";
        return parsed;
      }
      s.token_lifetime_seconds = number;
    } else if (name == "--refresh-token-lifetime") {
      // Ten years is 315,360,000 seconds, above the 15,552,000-second default.
      if (!parse_integer(value, 1, 10LL * 365 * 24 * 3600, number)) {
        parsed.error = "--refresh-token-lifetime takes a number of seconds from 1 to ten years";
        return parsed;
      }
      s.refresh_token_lifetime_seconds = number;
    } else {
      parsed.error = "unknown argument " + name;
      return parsed;
    }
    // This check runs after the value is stored, so on error `settings` holds it anyway. Empty
    // numeric values never reach here, because parse_integer has already rejected them with the
    // number message.
    if (value.empty()) {
      parsed.error = name + " needs a non-empty value";
      return parsed;
    }
  }
  return parsed;
}

}  // namespace tessivar::emulator
