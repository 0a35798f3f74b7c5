// The product's settings for the cloud clients, from the build's options.
#pragma once

#include "platform/cloud/cloud_options.h"
#include "platform/cloud/collection_listener.h"
#include "platform/cloud/firestore_client.h"
#include "platform/cloud/identity_client.h"

namespace tessivar::cloud {

// The five fields a timing record holds; a look asks only for them.
inline constexpr std::string_view kRecordFields[] = {"msgCmd", "bib", "chN", "inSqn", "time"};

IdentityEndpoints defaultIdentityEndpoints();
FirestoreEndpoint defaultFirestoreEndpoint();
ListenOptions defaultListenOptions();
// "auto", "stream" or "polling" (the build option); Auto for anything else.
ListenTransport listenTransport(std::string_view name);

}  // namespace tessivar::cloud
