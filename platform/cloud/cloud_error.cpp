/*
 * Turns a failed HTTP result into a CloudError. A missing response becomes a transient UNAVAILABLE
 * carrying the transport's reason. Otherwise the status code picks the kind, and the body's error
 * object, when there is one, supplies the status name and message. toString formats these as
 * "STATUS (code): message".
 */
#include "platform/cloud/cloud_error.h"

#include <nlohmann/json.hpp>

namespace tessivar::cloud {
namespace {

// A 409 conflict is retried like an overloaded server. Every code not listed, including 400, 403
// and 404, is permanent.
CloudError::Kind kindOf(int status) {
  switch (status) {
    case 401:
      return CloudError::Kind::Unauthenticated;
    case 409:
    case 429:
    case 500:
    case 503:
    case 504:
      return CloudError::Kind::Transient;
    default:
      return CloudError::Kind::Permanent;
  }
}

}  // namespace

bool isSuccess(const HttpResult& result) {
  return result.response && result.response->status >= 200 && result.response->status < 300;
}

CloudError classifyFailure(const HttpResult& result) {
  CloudError error;
  if (!result.response) {
    error.kind = CloudError::Kind::Transient;
    error.status = "UNAVAILABLE";
    error.message = result.transportError;
    return error;
  }
  const HttpResponse& response = *result.response;
  error.httpStatus = response.status;
  error.kind = kindOf(response.status);
  // Parsed without exceptions: a body that is not JSON, such as an HTML error page, fails
  // is_object and leaves status and message empty.
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const auto& detail = body["error"];
    if (auto it = detail.find("status"); it != detail.end() && it->is_string()) {
      error.status = it->get<std::string>();
    }
    if (auto it = detail.find("message"); it != detail.end() && it->is_string()) {
      error.message = it->get<std::string>();
    }
  }
  // For example, a 503 with an HTML body ends with an empty status and this message, so toString
  // gives "ERROR (503): HTTP status 503".
  if (error.message.empty()) {
    error.message = "HTTP status " + std::to_string(response.status);
  }
  return error;
}

std::string CloudError::toString() const {
  std::string text = status.empty() ? "ERROR" : status;
  if (httpStatus != 0)
    text += " (" + std::to_string(httpStatus) + ")";
  return text + ": " + message;
}

}  // namespace tessivar::cloud
