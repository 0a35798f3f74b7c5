#pragma once

#include <string>
#include <string_view>

namespace tessivar::emulator {

// PBKDF2-HMAC-SHA256 with a random salt, stored as
// "pbkdf2-sha256$<iterations>$<salt>$<hash>" (base64url), so the work factor
// can change without breaking stored accounts.
std::string hash_password(std::string_view password);
bool password_matches(std::string_view password, std::string_view stored);

}  // namespace tessivar::emulator
