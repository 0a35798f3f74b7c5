#pragma once

#include <map>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tessivar::emulator {

void reply_json(httplib::Response& res, int http_status, const nlohmann::json& body);

// The body as a JSON object; an empty body counts as {}. Throws ApiError (400)
// when it is not one.
nlohmann::json parse_json_object(const std::string& body);

// An application/x-www-form-urlencoded body; the last of repeated names wins.
std::map<std::string, std::string> parse_form(const std::string& body);
// The same text (a body or a query) with every occurrence of a name kept.
httplib::Params parse_form_pairs(std::string_view text);

// %XX sequences decoded; with `plus_is_space`, '+' too (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space);

// The token of an "Authorization: Bearer ..." header, empty when there is none.
std::string bearer_token(const httplib::Request& req);

}  // namespace tessivar::emulator
