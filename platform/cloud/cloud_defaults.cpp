#include "platform/cloud/cloud_defaults.h"

namespace tessivar::cloud {

IdentityEndpoints defaultIdentityEndpoints() {
  return {std::string(kSignInBase), std::string(kRefreshBase), std::string(kCloudOptions.apiKey)};
}

FirestoreEndpoint defaultFirestoreEndpoint() {
  return {std::string(kFirestoreBase), std::string(kCloudOptions.projectId)};
}

ListenOptions defaultListenOptions() {
  ListenOptions options{kListenInterval, {}, 300};
  for (auto field : kRecordFields)
    options.fieldMask.emplace_back(field);
  return options;
}

}  // namespace tessivar::cloud
