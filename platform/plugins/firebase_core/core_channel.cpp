/*
 * Converts CloudOptions to and from JSON using one table of key names and member pointers, so both
 * directions use the same eight keys. Encoding writes every option, empty ones included. Decoding
 * needs every key, and at() or get() throws on one that is missing or not a string.
 */
#include "platform/plugins/firebase_core/core_channel.h"

namespace tessivar::plugins::core_channel {
namespace {

// One table for both directions, so the two cannot drift apart.
constexpr std::pair<const char*, std::string CloudOptions::*> kOptionFields[] = {
    {"apiKey", &CloudOptions::apiKey},
    {"appId", &CloudOptions::appId},
    {"messagingSenderId", &CloudOptions::messagingSenderId},
    {"projectId", &CloudOptions::projectId},
    {"authDomain", &CloudOptions::authDomain},
    {"databaseURL", &CloudOptions::databaseURL},
    {"storageBucket", &CloudOptions::storageBucket},
    {"measurementId", &CloudOptions::measurementId},
};

}  // namespace

nlohmann::json encodeOptions(const CloudOptions& options) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, field] : kOptionFields) {
    json[name] = options.*field;
  }
  return json;
}

CloudOptions decodeOptions(const nlohmann::json& json) {
  CloudOptions options;
  for (const auto& [name, field] : kOptionFields) {
    options.*field = json.at(name).get<std::string>();
  }
  return options;
}

}  // namespace tessivar::plugins::core_channel
