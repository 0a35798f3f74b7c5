#pragma once

#include <cstdint>
#include <string>

namespace tessivar::emulator {

// Who sent a Firestore request: the administrator (the bypass token) or a
// signed-in user.
struct Caller {
  bool admin = false;
  std::string user_id;
  // When the caller's ID token runs out (seconds since 1970); 0 for the
  // administrator.
  std::int64_t token_expires_at = 0;
};

}  // namespace tessivar::emulator
