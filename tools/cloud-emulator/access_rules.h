#pragma once

#include <string>
#include <vector>

#include "tools/cloud-emulator/caller.h"

namespace tessivar::emulator {

// The rules a timing project deploys: a user reaches only
// timing_sessions/{own uid}/...; the administrator reaches everything.
// `segments` are the names below the documents root.
bool may_reach(const Caller& caller, const std::vector<std::string>& segments);

}  // namespace tessivar::emulator
