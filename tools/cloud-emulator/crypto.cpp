/*
 * Wraps OpenSSL for random bytes, HMAC-SHA256, hex SHA-256 and length-checked constant-time
 * comparison. Base64url is hand-written over one alphabet table. Standard base64 translates the
 * URL-safe output and pads it, and decoding reverses that translation before reusing the URL-safe
 * decoder.
 */
#include "tools/cloud-emulator/crypto.h"

#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace tessivar::emulator {
namespace {

constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the character's index in the alphabet, or -1 for any other character, '=' included.
int base64url_value(char c) {
  auto at = kBase64Url.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of zero never calls RAND_bytes and returns an empty string.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return out;
}

std::string random_identifier(std::size_t length) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Rejected bytes leave the result short, so the loop draws another `length` bytes until it is
  // full.
  while (out.size() < length) {
    for (unsigned char byte : random_bytes(length)) {
      // 248 = 4 * 62: dropping the bytes above keeps every letter equally likely.
      if (byte < 248 && out.size() < length) {
        out += kAlphabet[byte % kAlphabet.size()];
      }
    }
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // Writes the high nibble, then the low one: 0xA3 becomes "a3", and a 32-byte digest gives 64
    // characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Bits shifted out of the top of `buffer` are never read, because each output takes only 6
    // bits. Tracing "M" (0x4D): 8 bits go in and 010011 = 19 gives 'T', leaving 2 bits.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64Url[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) {
    // The 2 or 4 leftover bits are filled out with zeros: "M" ends with 010000 = 16, giving "TQ".
    // No padding is added here.
    out += kBase64Url[(buffer << (6 - bits)) & 0x3F];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = base64url_value(c);
    if (value < 0) {
      return std::nullopt;
    }
    // The 24-bit mask keeps the shifts from overflowing, and a byte is written once 8 bits have
    // gathered.
    buffer = ((buffer << 6) | static_cast<unsigned int>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // A lone sixth of a byte cannot come from an encoder.
  if (bits >= 6) {
    return std::nullopt;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out = base64url_encode(bytes);
  for (char& c : out) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // Pads to a multiple of four: "TQ" becomes "TQ==", and a 3-byte input gets no padding.
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padded text must be a multiple of four long. Trailing '=' characters are then stripped before
  // decoding.
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
  }
  std::string url(text);
  for (char& c : url) {
    // The URL-safe characters are refused so that only the standard alphabet passes. An '=' left
    // inside the text fails later, in base64url_decode.
    if (c == '-' || c == '_') {
      return std::nullopt;
    }
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return base64url_decode(url);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Unequal lengths return false without comparing bytes; only equal-length contents are compared
  // in constant time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tessivar::emulator
