/*
 * Builds error answers in the Google API JSON shape: ApiError holds an HTTP status, an optional
 * canonical status name and a message, and body() renders them through error_body. Helper
 * factories give the fixed code and status pair for common refusals.
 */
#include "tools/cloud-emulator/api_error.h"

namespace tessivar::emulator {

nlohmann::json error_body(int http_status, const std::string& status, const std::string& message) {
  nlohmann::json error = {{"code", http_status}, {"message", message}};
  // An empty status is left out rather than written as "". For example,
  // auth_failure("EMAIL_EXISTS") renders as {"error":{"code":400,"message":"EMAIL_EXISTS"}}.
  if (!status.empty()) {
    error["status"] = status;
  }
  return {{"error", error}};
}

nlohmann::json ApiError::body() const {
  return error_body(http_status_, status_, what());
}

ApiError invalid_argument(const std::string& message) {
  return ApiError(400, "INVALID_ARGUMENT", message);
}

ApiError not_found(const std::string& message) {
  return ApiError(404, "NOT_FOUND", message);
}

ApiError unauthenticated() {
  return ApiError(401, "UNAUTHENTICATED",
                  "Request had invalid authentication credentials. Expected OAuth 2 access "
                  "token, login cookie or other valid authentication credential.");
}

ApiError permission_denied() {
  return ApiError(403, "PERMISSION_DENIED", "Missing or insufficient permissions.");
}

ApiError auth_failure(const std::string& message) {
  // The empty status selects error_body's code-and-message-only shape.
  return ApiError(400, "", message);
}

std::string canonical_status(int http_status) {
  switch (http_status) {
    case 400:
      return "INVALID_ARGUMENT";
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 409:
      return "ABORTED";
    case 412:
      return "FAILED_PRECONDITION";
    case 413:
    case 431:
      return "INVALID_ARGUMENT";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 499:
      return "CANCELLED";
    case 501:
      return "UNIMPLEMENTED";
    case 503:
      return "UNAVAILABLE";
    case 504:
      return "DEADLINE_EXCEEDED";
    default:
      // Unlisted codes split at 500. For example, 418 gives FAILED_PRECONDITION and 502 gives
      // INTERNAL.
      return http_status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION";
  }
}

}  // namespace tessivar::emulator
