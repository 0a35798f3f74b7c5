/*
 * Lets an admin caller reach any path, and any other caller reach only paths under
 * timing_sessions/<own user_id>.
 */
#include "tools/cloud-emulator/access_rules.h"

namespace tessivar::emulator {

bool may_reach(const Caller& caller, const std::vector<std::string>& segments) {
  return caller.admin || (segments.size() >= 2 && segments[0] == "timing_sessions" &&
                          segments[1] == caller.user_id);
}

}  // namespace tessivar::emulator
