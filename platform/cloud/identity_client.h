// Identity Toolkit REST: sign-in with e-mail and password, and the exchange
// of a refresh token for a new ID token.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/cloud/auth_error.h"
#include "platform/cloud/http_transport.h"
#include "platform/cloud/result.h"

namespace tessivar::cloud {

struct IdentityEndpoints {
  std::string signInBase;   // ".../identitytoolkit.googleapis.com/v1/"
  std::string refreshBase;  // ".../securetoken.googleapis.com/v1/"
  std::string apiKey;
};

struct Tokens {
  std::string uid;
  std::string email;  // empty after a refresh, which does not return it
  std::string idToken;
  std::string refreshToken;
  std::chrono::seconds expiresIn{0};
};

class IdentityClient {
 public:
  using Completion = std::function<void(Result<Tokens, AuthError>)>;

  // The transport must outlive the client.
  IdentityClient(HttpTransport& transport, IdentityEndpoints endpoints);

  void signInWithPassword(const std::string& email, const std::string& password, Completion done);
  void refresh(const std::string& refreshToken, Completion done);

 private:
  HttpTransport& transport_;
  IdentityEndpoints endpoints_;
};

}  // namespace tessivar::cloud
