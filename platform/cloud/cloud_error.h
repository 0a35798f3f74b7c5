// What went wrong with a Firestore request, and whether it is worth another try.
#pragma once

#include <string>

#include "platform/cloud/http_transport.h"

namespace tessivar::cloud {

struct CloudError {
  enum class Kind {
    Transient,        // no connection, 409, 429, 500, 503, 504: retried with backoff
    Unauthenticated,  // 401: refresh the ID token once, then retry
    Permanent,        // 400, 403, 404, anything else: surfaced as it is
  };
  Kind kind = Kind::Permanent;
  int httpStatus = 0;   // 0 when no response came
  std::string status;   // the server's status name ("PERMISSION_DENIED", ...)
  std::string message;  // the server's message, or the transport's reason

  bool resourceExhausted() const { return httpStatus == 429; }
  // "PERMISSION_DENIED (403): Missing or insufficient permissions."
  std::string toString() const;
};

// For a result that is not a 2xx response.
CloudError classifyFailure(const HttpResult& result);

bool isSuccess(const HttpResult& result);

}  // namespace tessivar::cloud
