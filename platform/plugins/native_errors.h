// How the native sides answer messages they cannot read: one code for a
// message of the wrong shape, one for a method they do not have.
#pragma once

#include <string>

#include "platform/cloud/field_value_json.h"
#include "platform/engine/messenger_client.h"

namespace tessivar::plugins {

inline constexpr const char* kInvalidArgument = "invalid-argument";
inline constexpr const char* kUnknownMethod = "unknown-method";

// Runs `handle`; a field missing or of the wrong type (a JSON or decoding
// error) is answered as kInvalidArgument with its reason, if not yet answered.
template <typename Handle>
void answerMalformedAsInvalid(engine::Responder& responder, Handle&& handle) {
  try {
    handle();
  } catch (const nlohmann::json::exception& e) {
    responder.error(kInvalidArgument, e.what());
  } catch (const cloud::DecodeError& e) {
    responder.error(kInvalidArgument, e.what());
  }
}

inline void answerUnknownMethod(engine::Responder& responder, const std::string& method) {
  responder.error(kUnknownMethod, "No method \"" + method + "\" on this channel");
}

}  // namespace tessivar::plugins
