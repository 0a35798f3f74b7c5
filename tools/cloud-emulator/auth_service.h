#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/account_store.h"
#include "tools/cloud-emulator/id_token.h"

namespace tessivar::emulator {

// The Identity Toolkit subset (accounts:signUp, accounts:signInWithPassword,
// accounts:lookup, and accounts:update under the admin token to disable a
// user or to revoke its refresh tokens with validSince) and the
// secure token service's refresh, at the emulator URL layout
// (/identitytoolkit.googleapis.com/v1/..., /securetoken.googleapis.com/v1/token).
class AuthService {
 public:
  AuthService(AccountStore& accounts, const IdTokenSigner& signer, std::string project,
              std::string api_key);

  // Throws ApiError for every refusal. `admin` tells whether the request
  // carried the admin bearer token.
  void handle(const httplib::Request& req, httplib::Response& res, bool admin);

 private:
  void sign_up(const nlohmann::json& body, httplib::Response& res);
  void sign_in(const nlohmann::json& body, httplib::Response& res);
  void look_up(const nlohmann::json& body, httplib::Response& res);
  void refresh(const httplib::Request& req, httplib::Response& res);
  void update(const nlohmann::json& body, httplib::Response& res);

  void check_api_key(const httplib::Request& req) const;
  nlohmann::json session(const Account& account);

  AccountStore& accounts_;
  const IdTokenSigner& signer_;
  std::string project_;
  std::string api_key_;
};

}  // namespace tessivar::emulator
