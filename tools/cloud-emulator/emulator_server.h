#pragma once

#include <memory>

#include <httplib.h>

#include "tools/cloud-emulator/account_store.h"
#include "tools/cloud-emulator/admin_service.h"
#include "tools/cloud-emulator/auth_service.h"
#include "tools/cloud-emulator/command_line.h"
#include "tools/cloud-emulator/document_store.h"
#include "tools/cloud-emulator/fault_injector.h"
#include "tools/cloud-emulator/firestore_service.h"
#include "tools/cloud-emulator/http_server.h"
#include "tools/cloud-emulator/id_token.h"
#include "tools/cloud-emulator/listen_service.h"
#include "tools/cloud-emulator/sqlite_database.h"

namespace tessivar::emulator {

// The whole emulator behind one HTTP server on 127.0.0.1: routes each request
// to its service, applies injected faults and delays, and turns every error
// into the Google API error shape.
class EmulatorServer {
 public:
  explicit EmulatorServer(const Settings& settings);

  // Binds the port (0: a free one); returns it, or -1 when binding failed.
  int bind();
  // Serves until stop(); false when the server could not run.
  bool run();
  // Safe from any thread.
  void stop();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res, Exchange& exchange);
  void route(const httplib::Request& req, httplib::Response& res, Exchange& exchange);
  bool is_admin(const httplib::Request& req) const;

  Settings settings_;
  SqliteDatabase database_;
  DocumentStore documents_;
  AccountStore accounts_;
  IdTokenSigner signer_;
  FaultInjector faults_;
  FirestoreService firestore_;
  AuthService auth_;
  HttpServer http_;
  // After the HTTP server, so that its sessions' answers go before it does.
  ListenService listen_;
  AdminService admin_;
};

}  // namespace tessivar::emulator
