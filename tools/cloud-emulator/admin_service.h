#pragma once

#include <string>

#include <httplib.h>

#include "tools/cloud-emulator/account_store.h"
#include "tools/cloud-emulator/document_store.h"
#include "tools/cloud-emulator/fault_injector.h"
#include "tools/cloud-emulator/listen_service.h"

namespace tessivar::emulator {

// The emulator's own routes, all under the admin bearer token:
//   DELETE /emulator/v1/projects/{p}/databases/(default)/documents  every document
//   DELETE /emulator/v1/projects/{p}/accounts                       every account
//   POST   /emulator/v1/faults   {"target":"firestore"|"auth"|"all", "failNext":N,
//                                 "status":503, "body":{...}, "delayMs":M}
//   POST   /emulator/v1/faults   {"target":"listen", ...} the Listen channel's switches
//   DELETE /emulator/v1/faults   no more failures, delays or listen switches
//   GET    /emulator/v1/reads    {"reads":N} billed to listens;  DELETE resets it
// Failures and delays hit only requests without the admin token.
class AdminService {
 public:
  AdminService(DocumentStore& documents, AccountStore& accounts, FaultInjector& faults,
               ListenService& listen, std::string project);

  // Throws ApiError for every refusal.
  void handle(const httplib::Request& req, httplib::Response& res, bool admin);

 private:
  void set_faults(const std::string& body, httplib::Response& res);

  DocumentStore& documents_;
  AccountStore& accounts_;
  FaultInjector& faults_;
  ListenService& listen_;
  std::string project_;
};

}  // namespace tessivar::emulator
