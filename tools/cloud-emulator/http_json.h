#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tessivar::emulator {

void reply_json(httplib::Response& res, int http_status, const nlohmann::json& body);

// The tree a JSON body decodes to may take at most this many bytes per byte of
// text (beyond a small allowance), at its peak while it is built or freed.
// Firestore's typed values take up to about 18; text made of nothing but
// empty containers or bare numbers up to 40.
inline constexpr std::size_t kJsonTreeBytesPerTextByte = 24;

// The body as a JSON object; an empty body counts as {}. Throws ApiError: 400
// when it is not one, 413 when its tree would outgrow the bound above.
nlohmann::json parse_json_object(const std::string& body);

// Named fields a form or a query may hold: each costs a node beyond its text.
inline constexpr std::size_t kMaxFormFields = 2000;

// An application/x-www-form-urlencoded body; the last of repeated names wins.
// Throws ApiError (400) past kMaxFormFields.
std::map<std::string, std::string> parse_form(const std::string& body);
// The same text (a body or a query) with every occurrence of a name kept;
// pairs without a name are skipped. Nothing when it names more than
// kMaxFormFields fields.
std::optional<httplib::Params> parse_form_pairs(std::string_view text);

// %XX sequences decoded; with `plus_is_space`, '+' too (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space);

// The token of an "Authorization: Bearer ..." header, empty when there is none.
std::string bearer_token(const httplib::Request& req);
// The token of such a header's value, empty for another scheme.
std::string bearer_of(const std::string& authorization);

}  // namespace tessivar::emulator
