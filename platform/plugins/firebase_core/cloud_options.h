// The eight options that name a cloud project and its services, as the app
// passes them to the app initialisation and the native side keeps them.
#pragma once

#include <string>

namespace tessivar::plugins {

struct CloudOptions {
  std::string apiKey;
  std::string appId;
  std::string messagingSenderId;
  std::string projectId;
  std::string authDomain;
  std::string databaseURL;
  std::string storageBucket;
  std::string measurementId;

  bool operator==(const CloudOptions&) const = default;
};

// Two apps of one name are the same app when they reach the same services:
// the key, the database and the bucket. The other five options may differ
// (they only describe the app), as with the official SDKs.
inline bool sameServices(const CloudOptions& a, const CloudOptions& b) {
  return a.apiKey == b.apiKey && a.databaseURL == b.databaseURL &&
         a.storageBucket == b.storageBucket;
}

// The name of the default app, as the native side and the SDKs spell it.
inline constexpr const char* kDefaultAppName = "[DEFAULT]";

}  // namespace tessivar::plugins
