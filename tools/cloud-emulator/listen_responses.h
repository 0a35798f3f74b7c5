#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tessivar::emulator {

// The data of one server array on the Listen channel: a one-element array
// holding a ListenResponse in proto3 JSON (defaults left out), or a control
// word.

// ADD, CURRENT, RESET or REMOVE of one target; `cause` only for a REMOVE
// that refuses the target.
nlohmann::json target_change(const std::string& type, std::int32_t target_id,
                             const std::string& resume_token = "",
                             const nlohmann::json& cause = nullptr);
// NO_CHANGE for the whole stream: everything up to `read_time` has been sent.
nlohmann::json consistent_point(const std::string& resume_token, const std::string& read_time);
nlohmann::json document_change(nlohmann::json document, std::int32_t target_id);
nlohmann::json document_delete(const std::string& name, std::int32_t target_id,
                               const std::string& read_time);
nlohmann::json existence_filter(std::int32_t target_id, std::int64_t count);
// An error that ends the stream: {"error":{"code":..,"message":..,"status":..}}
// with a gRPC code and its name.
nlohmann::json stream_error(const nlohmann::json& error);
nlohmann::json stream_error(int code, const std::string& status, const std::string& message);
// A google.rpc.Status, the cause of a REMOVE that refuses a target.
nlohmann::json rpc_status(int code, const std::string& message);
nlohmann::json control(const std::string& word);

}  // namespace tessivar::emulator
