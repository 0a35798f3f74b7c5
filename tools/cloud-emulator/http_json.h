#pragma once

#include <map>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tessivar::emulator {

void reply_json(httplib::Response& res, int http_status, const nlohmann::json& body);

// The body as a JSON object; an empty body counts as {}. Throws ApiError (400)
// when it is not one.
nlohmann::json parse_json_object(const std::string& body);

// An application/x-www-form-urlencoded body; the last of repeated names wins.
std::map<std::string, std::string> parse_form(const std::string& body);

// The token of an "Authorization: Bearer ..." header, empty when there is none.
std::string bearer_token(const httplib::Request& req);

}  // namespace tessivar::emulator
