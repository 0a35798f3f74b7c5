/*
 * Hashes passwords with PBKDF2-HMAC-SHA256 and a fresh random salt, and checks a password against
 * a stored hash. Each stored string carries the scheme, the iteration count, the salt and the
 * hash, separated by '$'. password_matches reads the count and salt back from that string, so it
 * derives with the stored parameters rather than the current constants. A stored string that
 * cannot be parsed counts as no match.
 */
#include "tools/cloud-emulator/password_hash.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "tools/cloud-emulator/crypto.h"

namespace tessivar::emulator {
namespace {

constexpr int kIterations = 100000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

// Throws when OpenSSL reports failure, so a wrong hash is never returned silently.
std::string derive(std::string_view password, std::string_view salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

// Keeps empty parts: "a$$b" gives three parts, and text with no separator gives one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    // When `at` is npos, substr takes the rest of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

}  // namespace

std::string hash_password(std::string_view password) {
  std::string salt = random_bytes(kSaltBytes);
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + base64url_encode(salt) +
         "$" + base64url_encode(derive(password, salt, kIterations));
}

// Anything malformed returns false rather than throwing. Only derive() can throw.
bool password_matches(std::string_view password, std::string_view stored) {
  auto parts = split(stored, '$');
  if (parts.size() != 4 || parts[0] != kScheme) {
    return false;
  }
  int iterations = 0;
  // The whole field must parse as a positive int. "100000x" or "0" is refused.
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  auto salt = base64url_decode(parts[2]);
  auto expected = base64url_decode(parts[3]);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 || !salt ||
      !expected) {
    return false;
  }
  // The fresh derivation is always 32 bytes. It is compared with the stored hash using the helper
  // from crypto.h.
  return constant_time_equal(derive(password, *salt, iterations), *expected);
}

}  // namespace tessivar::emulator
