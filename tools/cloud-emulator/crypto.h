#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessivar::emulator {

// Cryptographically strong random bytes (OpenSSL's generator).
std::string random_bytes(std::size_t count);
// Letters and digits only, e.g. for user ids and auto-generated document ids.
std::string random_identifier(std::size_t length);

std::string hmac_sha256(std::string_view key, std::string_view data);
std::string sha256_hex(std::string_view data);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
// The standard alphabet with padding, as proto3 JSON writes bytes.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// Comparison whose time does not depend on where the inputs differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tessivar::emulator
