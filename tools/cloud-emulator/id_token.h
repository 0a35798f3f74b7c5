#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessivar::emulator {

struct IdTokenClaims {
  std::string user_id;
  std::string email;
  std::int64_t issued_at = 0;   // seconds since 1970
  std::int64_t expires_at = 0;  // seconds since 1970
};

// ID tokens as JWTs signed with HMAC-SHA256 under a secret made for this run
// only: tokens from an earlier run, or from anyone else, do not verify.
class IdTokenSigner {
 public:
  IdTokenSigner(std::string project, std::int64_t lifetime_seconds);

  std::string issue(const std::string& user_id, const std::string& email) const;
  // The claims of a token this signer issued for its project that has not
  // expired; nothing otherwise.
  std::optional<IdTokenClaims> verify(const std::string& token) const;

  std::int64_t lifetime_seconds() const { return lifetime_seconds_; }

 private:
  std::string project_;
  std::string issuer_;
  std::int64_t lifetime_seconds_;
  std::string secret_;
};

}  // namespace tessivar::emulator
