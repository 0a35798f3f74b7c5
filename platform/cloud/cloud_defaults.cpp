/*
 * Builds the product's default endpoints and listen settings from the build's constants, copying
 * each string_view into an owned string.
 */
#include "platform/cloud/cloud_defaults.h"

namespace tessivar::cloud {

IdentityEndpoints defaultIdentityEndpoints() {
  return {std::string(kSignInBase), std::string(kRefreshBase), std::string(kCloudOptions.apiKey)};
}

FirestoreEndpoint defaultFirestoreEndpoint() {
  return {std::string(kFirestoreBase), std::string(kCloudOptions.projectId)};
}

ListenTransport listenTransport(std::string_view name) {
  if (name == "stream")
    return ListenTransport::Stream;
  if (name == "polling")
    return ListenTransport::Polling;
  // Any name other than "stream" or "polling" gives Auto, so "auto" and a misspelt option both end
  // here.
  return ListenTransport::Auto;
}

ListenOptions defaultListenOptions() {
  // Page size is 300; firstByteDeadline and firstSnapshotDeadline are not listed, so they keep the
  // defaults from ListenOptions.
  ListenOptions options{kListenInterval, {}, 300, listenTransport(kListenTransport)};
  for (auto field : kRecordFields)
    options.fieldMask.emplace_back(field);
  return options;
}

}  // namespace tessivar::cloud
