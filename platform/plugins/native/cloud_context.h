// What the native sides of the three cloud plugins share in one process: the
// apps, each app's authentication, and the loop, HTTP transport, endpoints
// and credential store they run on. The plugins register one by one and in
// any order; whichever comes first finds everything here.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/cloud/http_transport.h"
#include "platform/plugins/firebase_auth/native/app_auth.h"
#include "platform/plugins/firebase_auth/native/credential_store.h"
#include "platform/plugins/firebase_core/native/app_registry.h"
#include "platform/runtime/event_loop.h"

namespace tessivar::plugins {

struct CloudEndpoints {
  std::string signInBase;     // ".../identitytoolkit.googleapis.com/v1/"
  std::string refreshBase;    // ".../securetoken.googleapis.com/v1/"
  std::string firestoreBase;  // ".../v1/"
};

class CloudContext {
 public:
  // Everything handed in must outlive the context.
  CloudContext(runtime::EventLoop& loop, cloud::HttpTransport& transport, CloudEndpoints endpoints,
               CredentialStore& credentials);
  CloudContext(const CloudContext&) = delete;
  CloudContext& operator=(const CloudContext&) = delete;

  AppRegistry& apps() { return apps_; }
  runtime::EventLoop& loop() { return loop_; }
  cloud::HttpTransport& transport() { return transport_; }
  const CloudEndpoints& endpoints() const { return endpoints_; }

  // The authentication of an app of the registry, made on first use (which
  // takes over the user kept from an earlier run).
  AppAuth& auth(const NativeApp& app);

 private:
  runtime::EventLoop& loop_;
  cloud::HttpTransport& transport_;
  CloudEndpoints endpoints_;
  CredentialStore& credentials_;
  AppRegistry apps_;
  std::map<std::string, std::unique_ptr<AppAuth>> auths_;
};

}  // namespace tessivar::plugins
