/*
 * Builds the JSON sent as the data of one server array on the Listen channel. Each builder wraps
 * one response object into a one-element array through one(), leaving out fields that would only
 * hold their default, while control() gives a bare word in an array. stream_error has two forms:
 * one passes a prepared error object through, the other assembles one from a code, status and
 * message.
 */
#include "tools/cloud-emulator/listen_responses.h"

namespace tessivar::emulator {
namespace {

// Every ListenResponse goes out as the single element of its array.
nlohmann::json one(nlohmann::json response) {
  return nlohmann::json::array({std::move(response)});
}

}  // namespace

nlohmann::json target_change(const std::string& type, std::int32_t target_id,
                             const std::string& resume_token, const nlohmann::json& cause) {
  nlohmann::json change = {{"targetChangeType", type},
                           {"targetIds", nlohmann::json::array({target_id})}};
  // An empty token and a null cause are left out of the change entirely, not sent empty.
  if (!resume_token.empty()) {
    change["resumeToken"] = resume_token;
  }
  if (!cause.is_null()) {
    change["cause"] = cause;
  }
  return one({{"targetChange", std::move(change)}});
}

nlohmann::json consistent_point(const std::string& resume_token, const std::string& read_time) {
  // No targetChangeType and no targetIds are written, so only the token and read time appear.
  return one({{"targetChange", {{"resumeToken", resume_token}, {"readTime", read_time}}}});
}

nlohmann::json document_change(nlohmann::json document, std::int32_t target_id) {
  return one(
      {{"documentChange",
        {{"document", std::move(document)}, {"targetIds", nlohmann::json::array({target_id})}}}});
}

nlohmann::json document_delete(const std::string& name, std::int32_t target_id,
                               const std::string& read_time) {
  return one({{"documentDelete",
               {{"document", name},
                {"removedTargetIds", nlohmann::json::array({target_id})},
                {"readTime", read_time}}}});
}

nlohmann::json existence_filter(std::int32_t target_id, std::int64_t count) {
  return one({{"filter", {{"targetId", target_id}, {"count", count}}}});
}

nlohmann::json stream_error(const nlohmann::json& error) {
  return one({{"error", error}});
}

nlohmann::json stream_error(int code, const std::string& status, const std::string& message) {
  return stream_error({{"code", code}, {"message", message}, {"status", status}});
}

// Only code and message, with no status name, unlike the object inside stream_error.
nlohmann::json rpc_status(int code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

nlohmann::json control(const std::string& word) {
  // A control word such as "stop" or "noop" goes out bare, not wrapped in a response object.
  return nlohmann::json::array({word});
}

}  // namespace tessivar::emulator
