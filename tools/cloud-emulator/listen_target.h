#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/caller.h"

namespace tessivar::emulator {

// An addTarget this emulator serves: every document of one collection.
struct ListenTarget {
  std::int32_t id = 0;
  // Below the documents root, e.g. "timing_sessions/u1/session_data_12".
  std::string collection;
  std::optional<std::string> resume_token;
};

// A target refused with a REMOVE whose cause is this status.
struct RefusedTarget {
  std::int32_t id = 0;
  int code = 3;  // gRPC INVALID_ARGUMENT
  std::string message;
};

// Reads an addTarget of a stream on `database`
// ("projects/P/databases/(default)") for `caller`. Throws ApiError when the
// message cannot even name a target: that ends the stream.
std::variant<ListenTarget, RefusedTarget> read_add_target(const nlohmann::json& add_target,
                                                          const std::string& database,
                                                          const Caller& caller);

}  // namespace tessivar::emulator
