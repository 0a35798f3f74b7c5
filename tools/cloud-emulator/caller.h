#pragma once

#include <string>

namespace tessivar::emulator {

// Who sent a Firestore request: the administrator (the bypass token) or a
// signed-in user.
struct Caller {
  bool admin = false;
  std::string user_id;
};

}  // namespace tessivar::emulator
