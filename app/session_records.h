// Where the signed-in user's records of a session live in the cloud database.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/plugins/cloud_firestore/firebase_firestore.h"

namespace tessivar::app {

// timing_sessions/{uid of signedInUser}/session_data_{number} of the default
// cloud app; none without a number, a cloud app or a signed-in user.
std::optional<plugins::CollectionReference> sessionRecordsOf(std::optional<std::int64_t> number);

}  // namespace tessivar::app
