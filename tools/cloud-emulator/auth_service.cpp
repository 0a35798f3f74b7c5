/*
 * Emulates the Identity Toolkit sign-up, sign-in, lookup and admin update calls, plus the Secure
 * Token refresh, on top of AccountStore and IdTokenSigner. handle checks the method, path and key,
 * then passes a parsed body to one handler. Each handler validates its input, throws ApiError for
 * any refusal and writes the JSON answer with reply_json. sign_up and sign_in end in session,
 * which stores a new refresh token's digest and issues an ID token; refresh trades a stored token
 * for a new ID token. The admin update changes the disabled flag and validSince, which refresh and
 * lookup then honour.
 */
#include "tools/cloud-emulator/auth_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/http_json.h"
#include "tools/cloud-emulator/password_hash.h"
#include "tools/cloud-emulator/timestamp.h"

namespace tessivar::emulator {
namespace {

// The same six the WEAK_PASSWORD message states.
constexpr std::size_t kMinPasswordLength = 6;
// Paths begin with a slash, so prefix and suffix split at the version segment.
const std::string kIdentityToolkit = "/identitytoolkit.googleapis.com/v1/";
const std::string kSecureToken = "/securetoken.googleapis.com/v1/token";

// The string member `name`, "" when absent; throws on another type.
std::string string_member(const nlohmann::json& body, const std::string& name) {
  auto found = body.find(name);
  // A JSON null counts as absent.
  if (found == body.end() || found->is_null()) {
    return "";
  }
  if (!found->is_string()) {
    throw invalid_argument("Invalid value at '" + name + "' (TYPE_STRING).");
  }
  return found->get<std::string>();
}

// An int64 member as proto3 JSON writes it (a decimal string, or a number),
// here a count of seconds since 1970; none when absent.
std::optional<std::int64_t> seconds_member(const nlohmann::json& body, const std::string& name) {
  auto found = body.find(name);
  if (found == body.end() || found->is_null()) {
    return std::nullopt;
  }
  // Starting at -1 makes every refusal end in the single check below. That covers bools, floats,
  // empty strings, "12x" (parsing stops before the end), out-of-range strings (from_chars leaves
  // the value untouched) and negative numbers.
  std::int64_t value = -1;
  if (found->is_number_integer()) {
    value = found->get<std::int64_t>();
  } else if (found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) {
      value = -1;
    }
  }
  if (value < 0) {
    throw invalid_argument("Invalid value at '" + name + "' (TYPE_INT64).");
  }
  return value;
}

// The longest address SMTP carries (RFC 5321, 4.5.3.1.3); anything longer is
// refused before it is looked at.
constexpr std::size_t kMaxEmailLength = 254;

// local@domain: one '@', no white space, a non-empty local part, and a domain
// of non-empty labels between dots. A plain scan: a pattern matcher that
// recurses per character overflows the stack on long input.
bool is_email(const std::string& email) {
  // The length is checked before any scan.
  if (email.size() > kMaxEmailLength) {
    return false;
  }
  const auto at = email.find('@');
  // at == 0 rejects an empty local part, and the second find rejects a second '@'.
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) {
    return false;
  }
  if (std::any_of(email.begin(), email.end(),
                  [](unsigned char c) { return std::isspace(c) != 0; })) {
    return false;
  }
  // A dot is not required, so "a@b" passes. "a@", "a@.b" and "a@b..c" fail.
  const std::string_view domain = std::string_view(email).substr(at + 1);
  return !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
         domain.find("..") == std::string_view::npos;
}

std::string lower_case(std::string text) {
  // Bytes are lowered one at a time through unsigned char, so bytes above 127 reach tolower
  // without sign problems.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// E-mail and password as both sign-up and sign-in require them.
std::pair<std::string, std::string> credentials(const nlohmann::json& body) {
  std::string email = lower_case(string_member(body, "email"));
  std::string password = string_member(body, "password");
  if (email.empty()) {
    throw auth_failure("MISSING_EMAIL");
  }
  if (!is_email(email)) {
    throw auth_failure("INVALID_EMAIL");
  }
  if (password.empty()) {
    throw auth_failure("MISSING_PASSWORD");
  }
  return {email, password};
}

// Unlike auth_failure, this carries status INVALID_ARGUMENT, the shape the token endpoint's errors
// use here.
ApiError token_failure(const std::string& message) {
  return ApiError(400, "INVALID_ARGUMENT", message);
}

std::int64_t now_ms() {
  return now_micros() / 1000;
}

// One user of a GetAccountInfoResponse. The API writes the times in
// milliseconds as strings, but passwordUpdatedAt as a number and validSince
// in seconds; no password hash goes out.
nlohmann::json account_info(const Account& account) {
  return {{"localId", account.local_id},
          {"email", account.email},
          {"emailVerified", false},
          {"disabled", account.disabled},
          {"providerUserInfo", nlohmann::json::array({{{"providerId", "password"},
                                                       {"federatedId", account.email},
                                                       {"email", account.email},
                                                       {"rawId", account.email}}})},
          {"passwordUpdatedAt", account.password_updated_at_ms},
          // Tokens issued before the password was last set, or before a
          // revocation, are not valid.
          {"validSince",
           std::to_string(std::max(account.password_updated_at_ms / 1000, account.valid_since))},
          {"lastLoginAt", std::to_string(account.last_login_at_ms)},
          {"createdAt", std::to_string(account.created_at_ms)}};
}

}  // namespace

AuthService::AuthService(AccountStore& accounts, const IdTokenSigner& signer, std::string project,
                         std::string api_key)
    : accounts_(accounts),
      signer_(signer),
      project_(std::move(project)),
      api_key_(std::move(api_key)) {}

void AuthService::check_api_key(const httplib::Request& req) const {
  // A missing key parameter compares as an empty string and fails against a non-empty api_key_.
  if (!constant_time_equal(req.get_param_value("key"), api_key_)) {
    throw invalid_argument("API key not valid. Please pass a valid API key.");
  }
}

void AuthService::handle(const httplib::Request& req, httplib::Response& res, bool admin) {
  // The method is checked first, so a GET to any path is a 404.
  if (req.method != "POST") {
    throw not_found("No " + req.method + " method for " + req.path + ".");
  }
  if (req.path == kSecureToken) {
    check_api_key(req);
    return refresh(req, res);
  }
  if (req.path.rfind(kIdentityToolkit, 0) != 0) {
    throw not_found("Unknown resource: " + req.path);
  }
  std::string method = req.path.substr(kIdentityToolkit.size());
  // Only these three Identity Toolkit calls and the token refresh need the API key; update relies
  // on the admin flag instead.
  if (method == "accounts:signUp" || method == "accounts:signInWithPassword" ||
      method == "accounts:lookup") {
    check_api_key(req);
    nlohmann::json body = parse_json_object(req.body);
    if (method == "accounts:lookup") {
      return look_up(body, res);
    }
    return method == "accounts:signUp" ? sign_up(body, res) : sign_in(body, res);
  }
  // Only this project's update path matches; any other project's falls through to not_found.
  if (method == "projects/" + project_ + "/accounts:update") {
    if (!admin) {
      throw ApiError(401, "UNAUTHENTICATED",
                     "accounts:update needs the admin bearer token in this emulator.");
    }
    return update(parse_json_object(req.body), res);
  }
  throw not_found("Unknown resource: " + req.path);
}

nlohmann::json AuthService::session(const Account& account) {
  // Each call adds another token row; earlier tokens of the same account stay valid until they
  // expire or validSince passes them.
  std::string refresh_token = base64url_encode(random_bytes(32));
  accounts_.add_refresh_token(refresh_token, account.local_id);
  return {{"localId", account.local_id},
          {"email", account.email},
          {"idToken", signer_.issue(account.local_id, account.email)},
          {"refreshToken", refresh_token},
          {"expiresIn", std::to_string(signer_.lifetime_seconds())}};
}

void AuthService::sign_up(const nlohmann::json& body, httplib::Response& res) {
  auto [email, password] = credentials(body);
  // The length is checked before add, so a taken e-mail with a short password gets WEAK_PASSWORD,
  // not EMAIL_EXISTS.
  if (password.size() < kMinPasswordLength) {
    throw auth_failure("WEAK_PASSWORD : Password should be at least 6 characters");
  }
  const std::int64_t now = now_ms();
  // Creation, last login and password change all take the same instant; valid_since keeps its
  // default of 0.
  Account account{random_identifier(28), email, hash_password(password), false, now, now, now};
  if (!accounts_.add(account)) {
    throw auth_failure("EMAIL_EXISTS");
  }
  nlohmann::json out = session(account);
  out["kind"] = "identitytoolkit#SignupNewUserResponse";
  reply_json(res, 200, out);
}

void AuthService::sign_in(const nlohmann::json& body, httplib::Response& res) {
  auto [email, password] = credentials(body);
  auto account = accounts_.find_by_email(email);
  if (!account) {
    throw auth_failure("EMAIL_NOT_FOUND");
  }
  if (!password_matches(password, account->password_hash)) {
    throw auth_failure("INVALID_PASSWORD");
  }
  // Only someone who knows the password learns that the account is disabled.
  if (account->disabled) {
    throw auth_failure("USER_DISABLED");
  }
  // The login time is stored before the session, and the answer does not rely on it.
  accounts_.record_sign_in(account->local_id, now_ms());
  nlohmann::json out = session(*account);
  out["kind"] = "identitytoolkit#VerifyPasswordResponse";
  out["registered"] = true;
  out["displayName"] = "";
  reply_json(res, 200, out);
}

void AuthService::look_up(const nlohmann::json& body, httplib::Response& res) {
  // An empty body passes this loop and is verified as an empty token.
  for (const auto& [name, value] : body.items()) {
    if (name != "idToken") {
      throw invalid_argument("accounts:lookup supports only idToken here.");
    }
  }
  // Bad, expired and missing tokens alike: the user must sign in again.
  auto claims = signer_.verify(string_member(body, "idToken"));
  if (!claims) {
    throw auth_failure("INVALID_ID_TOKEN");
  }
  // A valid signature is not enough: the account must still exist and be enabled.
  auto account = accounts_.find_by_id(claims->user_id);
  if (!account) {
    throw auth_failure("USER_NOT_FOUND");
  }
  if (account->disabled) {
    throw auth_failure("USER_DISABLED");
  }
  reply_json(res, 200,
             {{"kind", "identitytoolkit#GetAccountInfoResponse"},
              {"users", nlohmann::json::array({account_info(*account)})}});
}

void AuthService::refresh(const httplib::Request& req, httplib::Response& res) {
  auto form = parse_form(req.body);
  // The form's operator[] yields "" for a missing field, so missing and empty fields get the same
  // MISSING_* code.
  if (form["grant_type"].empty()) {
    throw token_failure("MISSING_GRANT_TYPE");
  }
  if (form["grant_type"] != "refresh_token") {
    throw token_failure("INVALID_GRANT_TYPE");
  }
  if (form["refresh_token"].empty()) {
    throw token_failure("MISSING_REFRESH_TOKEN");
  }
  // A successful lookup has already extended the token's expiry, before the account checks below
  // run.
  auto issue = accounts_.use_refresh_token(form["refresh_token"]);
  if (!issue) {
    throw token_failure("INVALID_REFRESH_TOKEN");
  }
  auto account = accounts_.find_by_id(issue->local_id);
  if (!account) {
    throw token_failure("USER_NOT_FOUND");
  }
  if (account->disabled) {
    throw token_failure("USER_DISABLED");
  }
  // Revoked: issued before the account's validSince.
  if (issue->issued_at < account->valid_since) {
    throw token_failure("TOKEN_EXPIRED");
  }
  std::string id_token = signer_.issue(account->local_id, account->email);
  reply_json(res, 200,
             {{"access_token", id_token},
              {"expires_in", std::to_string(signer_.lifetime_seconds())},
              {"token_type", "Bearer"},
              {"refresh_token", form["refresh_token"]},
              {"id_token", id_token},
              {"user_id", account->local_id},
              {"project_id", project_}});
}

void AuthService::update(const nlohmann::json& body, httplib::Response& res) {
  for (const auto& [name, value] : body.items()) {
    if (name != "localId" && name != "disableUser" && name != "validSince") {
      throw invalid_argument(
          "accounts:update supports only localId, disableUser and validSince here.");
    }
  }
  // An absent or null localId becomes "" and gives MISSING_LOCAL_ID.
  std::string local_id = string_member(body, "localId");
  if (local_id.empty()) {
    throw auth_failure("MISSING_LOCAL_ID");
  }
  auto disable = body.find("disableUser");
  if (disable != body.end() && !disable->is_boolean()) {
    throw invalid_argument("Invalid value at 'disableUser' (TYPE_BOOL).");
  }
  // Both fields are validated before the account is looked up, so a malformed value gives
  // INVALID_ARGUMENT even for an unknown user.
  const std::optional<std::int64_t> valid_since = seconds_member(body, "validSince");
  auto account = accounts_.find_by_id(local_id);
  if (!account) {
    throw auth_failure("USER_NOT_FOUND");
  }
  // disableUser and validSince are applied only when present, so {"localId":...} alone changes
  // nothing and still answers 200.
  if (disable != body.end()) {
    accounts_.set_disabled(local_id, disable->get<bool>());
  }
  if (valid_since) {
    accounts_.set_valid_since(local_id, *valid_since);
  }
  reply_json(res, 200,
             {{"kind", "identitytoolkit#SetAccountInfoResponse"},
              {"localId", local_id},
              {"email", account->email}});
}

}  // namespace tessivar::emulator
