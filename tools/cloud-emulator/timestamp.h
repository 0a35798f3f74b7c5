#pragma once

#include <cstdint>
#include <string>

namespace tessivar::emulator {

// Microseconds since 1970-01-01T00:00:00Z.
std::int64_t now_micros();

// RFC 3339 in UTC with microseconds, e.g. "2026-01-01T00:00:00.000000Z", as
// Firestore writes createTime, updateTime and readTime.
std::string rfc3339_micros(std::int64_t micros);

}  // namespace tessivar::emulator
