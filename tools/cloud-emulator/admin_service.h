#pragma once

#include <string>

#include <httplib.h>

#include "tools/cloud-emulator/account_store.h"
#include "tools/cloud-emulator/document_store.h"
#include "tools/cloud-emulator/fault_injector.h"

namespace tessivar::emulator {

// The emulator's own routes, all under the admin bearer token:
//   DELETE /emulator/v1/projects/{p}/databases/(default)/documents  every document
//   DELETE /emulator/v1/projects/{p}/accounts                       every account
//   POST   /emulator/v1/faults   {"target":"firestore"|"auth"|"all", "failNext":N,
//                                 "status":503, "body":{...}, "delayMs":M}
//   DELETE /emulator/v1/faults   no more failures or delays
// Failures and delays hit only requests without the admin token.
class AdminService {
 public:
  AdminService(DocumentStore& documents, AccountStore& accounts, FaultInjector& faults,
               std::string project);

  // Throws ApiError for every refusal.
  void handle(const httplib::Request& req, httplib::Response& res, bool admin);

 private:
  void set_faults(const std::string& body, httplib::Response& res);

  DocumentStore& documents_;
  AccountStore& accounts_;
  FaultInjector& faults_;
  std::string project_;
};

}  // namespace tessivar::emulator
