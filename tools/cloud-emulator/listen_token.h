#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessivar::emulator {

// What a Listen resume token stands for: the consistent point it was given
// at (a document store time) and when it was given (wall clock, for how long
// the server still tracks the target).
struct ResumePoint {
  std::int64_t as_of = 0;
  std::int64_t issued_micros = 0;
};

// Base64, as proto3 JSON writes bytes.
std::string encode_resume_token(const ResumePoint& point);
// Nothing for text that no encode_resume_token() call could have given.
std::optional<ResumePoint> decode_resume_token(const std::string& token);

}  // namespace tessivar::emulator
