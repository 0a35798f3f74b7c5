// A failed sign-in or token refresh, as the operator reads it.
#pragma once

#include <string>

#include "platform/cloud/http_transport.h"

namespace tessivar::cloud {

struct AuthError {
  std::string code;     // short, lower case: "wrong-password", "network-request-failed", ...
  std::string message;  // one sentence for the operator
  // Whether signing in again is the only way on (a refresh that can never
  // succeed), as against a failure that may pass.
  bool permanent = true;

  // "[authentication/wrong-password] The password is not correct."
  std::string toString() const;
  bool operator==(const AuthError&) const = default;
};

// For a sign-in or refresh answer that is not a 2xx response.
AuthError authErrorFrom(const HttpResult& result);

}  // namespace tessivar::cloud
