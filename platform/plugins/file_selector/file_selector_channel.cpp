/*
 * Turns a SaveRequest into the getSavePath message and back, and a chosen path into the reply and
 * back, using nlohmann::json. Optional texts travel as JSON null when absent. Decoding uses at()
 * and get<>(), so a missing key or a wrong type throws json::exception.
 */
#include "platform/plugins/file_selector/file_selector_channel.h"

#include <stdexcept>

namespace tessivar::plugins::file_selector {

using nlohmann::json;

namespace {

json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// The key must be present even when it has no value: at() throws on a missing name, while null
// gives nullopt, and any other non-text value throws from get.
std::optional<std::string> readOptionalText(const json& arguments, const char* name) {
  const json& value = arguments.at(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  return value.get<std::string>();
}

}  // namespace

json encodeSaveRequest(const SaveRequest& request) {
  json groups = json::array();
  for (const auto& group : request.acceptedTypeGroups) {
    groups.push_back({{"label", group.label}, {"extensions", group.extensions}});
  }
  return {{"method", kGetSavePath},
          {"arguments",
           {{"acceptedTypeGroups", std::move(groups)},
            {"suggestedName", request.suggestedName},
            {"initialDirectory", optionalText(request.initialDirectory)},
            {"confirmButtonText", optionalText(request.confirmButtonText)}}}};
}

SaveRequest decodeSaveRequest(const json& arguments) {
  SaveRequest request;
  for (const auto& group : arguments.at("acceptedTypeGroups")) {
    request.acceptedTypeGroups.push_back({group.at("label").get<std::string>(),
                                          group.at("extensions").get<std::vector<std::string>>()});
  }
  request.suggestedName = arguments.at("suggestedName").get<std::string>();
  request.initialDirectory = readOptionalText(arguments, "initialDirectory");
  request.confirmButtonText = readOptionalText(arguments, "confirmButtonText");
  return request;
}

json encodeSaveResult(const std::optional<std::string>& path) {
  return optionalText(path);
}

// Checked by hand so that a wrong reply raises std::invalid_argument naming the reply; for
// example, 42 gives "Expected a path or null, got 42".
std::optional<std::string> decodeSaveResult(const json& result) {
  if (result.is_null()) {
    return std::nullopt;
  }
  if (!result.is_string()) {
    throw std::invalid_argument("Expected a path or null, got " + result.dump());
  }
  return result.get<std::string>();
}

}  // namespace tessivar::plugins::file_selector
