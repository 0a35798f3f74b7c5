/*
 * Packs a resume point into an opaque Listen resume token and reads it back. encode_resume_token
 * writes a three-byte tag and then both 64-bit fields, most significant byte first, and
 * base64-encodes the result. decode_resume_token accepts only text that decodes to exactly that
 * layout.
 */
#include "tools/cloud-emulator/listen_token.h"

#include "tools/cloud-emulator/crypto.h"

namespace tessivar::emulator {
namespace {

// Marks our own tokens; 3 + 8 + 8 bytes encode without padding.
constexpr char kTag[] = "tr1";
constexpr std::size_t kTagSize = sizeof kTag - 1;
// 3 tag bytes plus two 8-byte integers, so 19 bytes in all.
constexpr std::size_t kTokenSize = kTagSize + 16;

// Writes the value's bytes high to low, so 1 becomes seven zero bytes followed by 0x01.
void put(std::string& out, std::int64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out += static_cast<char>((static_cast<std::uint64_t>(value) >> shift) & 0xFF);
  }
}

// Reverses put(): reads the 8 bytes starting at `at`, high byte first.
std::int64_t take(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::string encode_resume_token(const ResumePoint& point) {
  std::string bytes = kTag;
  put(bytes, point.as_of);
  put(bytes, point.issued_micros);
  return base64_encode(bytes);
}

std::optional<ResumePoint> decode_resume_token(const std::string& token) {
  auto bytes = base64_decode(token);
  // Any base64 failure, any length other than 19, or a different tag means the text is not one of
  // our tokens.
  if (!bytes || bytes->size() != kTokenSize || bytes->compare(0, kTagSize, kTag) != 0) {
    return std::nullopt;
  }
  ResumePoint point{take(*bytes, kTagSize), take(*bytes, kTagSize + 8)};
  // A stored value whose top bit is set reads back as negative and is refused.
  if (point.as_of < 0 || point.issued_micros < 0) {
    return std::nullopt;
  }
  return point;
}

}  // namespace tessivar::emulator
