/*
 * Issues and checks HS256 JWTs as ID tokens. issue() builds the claims from the wall clock and
 * signs the header and payload with a random secret owned by this signer. verify() accepts a token
 * only if it has exactly three parts, carries that very header text and a signature made with that
 * secret, names this project and issuer, and has not yet expired. The header text is built once
 * and used by both sides, so a token whose header differs in any byte is refused.
 */
#include "tools/cloud-emulator/id_token.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/crypto.h"

namespace tessivar::emulator {
namespace {

// Whole seconds since the Unix epoch by the system clock, the unit of iat and exp.
std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

const std::string& encoded_header() {
  // Built on first use and kept; verify() compares a token's first part with this exact text.
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  return header;
}

}  // namespace

IdTokenSigner::IdTokenSigner(std::string project, std::int64_t lifetime_seconds)
    : project_(std::move(project)),
      issuer_("https://securetoken.google.com/" + project_),
      lifetime_seconds_(lifetime_seconds),
      secret_(random_bytes(32)) {}

std::string IdTokenSigner::issue(const std::string& user_id, const std::string& email) const {
  std::int64_t now = now_seconds();
  nlohmann::json claims = {{"iss", issuer_},
                           {"aud", project_},
                           {"sub", user_id},
                           {"user_id", user_id},
                           {"email", email},
                           {"iat", now},
                           {"exp", now + lifetime_seconds_}};
  // exp is iat plus the lifetime, e.g. a lifetime of 3600 issued at 1000 gives exp 4600. The HMAC
  // signs header and payload joined by a dot.
  std::string signed_part = encoded_header() + "." + base64url_encode(claims.dump());
  return signed_part + "." + base64url_encode(hmac_sha256(secret_, signed_part));
}

std::optional<IdTokenClaims> IdTokenSigner::verify(const std::string& token) const {
  auto first = token.find('.');
  auto second = first == std::string::npos ? first : token.find('.', first + 1);
  // Exactly two dots: for "h.p.s" first is 1 and second is 3; no second dot, or a third one, means
  // the token is refused.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  std::string signed_part = token.substr(0, second);
  // Compared as text: base64url leaves spare bits in the last character, so
  // decoding would let several texts stand for one signature.
  const std::string expected = base64url_encode(hmac_sha256(secret_, signed_part));
  if (!constant_time_equal(token.substr(second + 1), expected) ||
      token.substr(0, first) != encoded_header()) {
    return std::nullopt;
  }
  // The payload starts after the first dot and runs second - first - 1 characters, up to the
  // second dot.
  auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) {
    return std::nullopt;
  }
  // The signature proves the claims are ours; still read them defensively.
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object() || claims.value("aud", "") != project_ ||
      claims.value("iss", "") != issuer_ || !claims["exp"].is_number_integer() ||
      !claims["iat"].is_number_integer() || !claims["user_id"].is_string()) {
    return std::nullopt;
  }
  IdTokenClaims out{claims["user_id"].get<std::string>(), claims.value("email", ""),
                    claims["iat"].get<std::int64_t>(), claims["exp"].get<std::int64_t>()};
  // Refused from its exp second on: with exp 4600 the token verifies at 4599 but not at 4600.
  if (now_seconds() >= out.expires_at) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tessivar::emulator
