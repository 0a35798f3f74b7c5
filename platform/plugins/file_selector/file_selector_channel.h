// What the file selector's two sides agree on. The save dialog is asked with
// {"method":"getSavePath","arguments":{"acceptedTypeGroups":[{"label","extensions"}],
// "suggestedName", "initialDirectory" (null = none), "confirmButtonText" (null = none)}};
// the reply is the chosen path (UTF-8) or null when the user cancelled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessivar::plugins::file_selector {

inline constexpr char kChannel[] = "tessivar/file_selector";
inline constexpr char kRegistrarName[] = "tessivar_file_dialog_plugin";
inline constexpr char kGetSavePath[] = "getSavePath";

// Errors of the native side besides the messenger's own.
namespace error {
inline constexpr char kInvalidArgument[] = "invalid-argument";
inline constexpr char kUnknownMethod[] = "unknown-method";
inline constexpr char kDialogFailed[] = "dialog-failed";  // the message names the call
}  // namespace error

// Files of one kind, e.g. "CSV files" with {"csv"}: extensions without dot.
struct TypeGroup {
  std::string label;
  std::vector<std::string> extensions;

  bool operator==(const TypeGroup&) const = default;
};

struct SaveRequest {
  std::vector<TypeGroup> acceptedTypeGroups;
  std::string suggestedName;
  std::optional<std::string> initialDirectory;
  std::optional<std::string> confirmButtonText;

  bool operator==(const SaveRequest&) const = default;
};

// The whole message.
nlohmann::json encodeSaveRequest(const SaveRequest& request);
// The message's arguments; throws nlohmann::json::exception on a wrong shape.
SaveRequest decodeSaveRequest(const nlohmann::json& arguments);

nlohmann::json encodeSaveResult(const std::optional<std::string>& path);
// Throws std::invalid_argument unless a text or null.
std::optional<std::string> decodeSaveResult(const nlohmann::json& result);

}  // namespace tessivar::plugins::file_selector
