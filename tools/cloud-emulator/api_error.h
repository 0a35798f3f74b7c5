#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tessivar::emulator {

// An error answer in the Google API shape:
// {"error":{"code":403,"message":"...","status":"PERMISSION_DENIED"}}.
// Handlers throw it; the server turns it into the HTTP answer.
class ApiError : public std::runtime_error {
 public:
  ApiError(int http_status, std::string status, const std::string& message)
      : std::runtime_error(message), http_status_(http_status), status_(std::move(status)) {}

  int http_status() const { return http_status_; }
  // Empty for Identity Toolkit errors, which carry only code and message.
  const std::string& status() const { return status_; }
  nlohmann::json body() const;

 private:
  int http_status_;
  std::string status_;
};

ApiError invalid_argument(const std::string& message);
ApiError not_found(const std::string& message);
ApiError unauthenticated();
ApiError permission_denied();
// Identity Toolkit and token refresh failures: 400 with a message code such as
// "EMAIL_NOT_FOUND".
ApiError auth_failure(const std::string& message);

// The canonical status name that Google APIs pair with an HTTP status.
std::string canonical_status(int http_status);

nlohmann::json error_body(int http_status, const std::string& status, const std::string& message);

}  // namespace tessivar::emulator
