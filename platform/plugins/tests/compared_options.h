// Each of the eight cloud options, and whether two apps that differ only in
// it still count as the same app (only the key, the database and the bucket
// decide).
#pragma once

#include <string>

#include "platform/plugins/firebase_core/cloud_options.h"

namespace tessivar::plugins::testing {

struct ComparedOption {
  const char* name;
  std::string CloudOptions::*field;
  bool sameApp;
};

inline const ComparedOption kComparedOptions[] = {
    {"apiKey", &CloudOptions::apiKey, false},
    {"databaseURL", &CloudOptions::databaseURL, false},
    {"storageBucket", &CloudOptions::storageBucket, false},
    {"appId", &CloudOptions::appId, true},
    {"messagingSenderId", &CloudOptions::messagingSenderId, true},
    {"projectId", &CloudOptions::projectId, true},
    {"authDomain", &CloudOptions::authDomain, true},
    {"measurementId", &CloudOptions::measurementId, true},
};

}  // namespace tessivar::plugins::testing
