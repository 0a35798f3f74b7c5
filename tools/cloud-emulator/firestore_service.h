#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/cloud-emulator/caller.h"
#include "tools/cloud-emulator/document_store.h"
#include "tools/cloud-emulator/field_values.h"
#include "tools/cloud-emulator/resource_path.h"

namespace tessivar::emulator {

// The Firestore v1 REST subset: get, create, create-or-replace and delete of
// one document, list with pages and masks, runQuery (from, limit, select) and
// commit of deletes. Access follows the rules a timing project deploys: a
// user reaches only timing_sessions/{own uid}/...
class FirestoreService {
 public:
  FirestoreService(DocumentStore& documents, std::string project);

  // Throws ApiError for every refusal.
  void handle(const httplib::Request& req, httplib::Response& res, const Caller& caller);

 private:
  void get(const FirestorePath& path, const httplib::Request& req, httplib::Response& res);
  void list(const FirestorePath& path, const httplib::Request& req, httplib::Response& res);
  void create(const FirestorePath& path, const httplib::Request& req, httplib::Response& res);
  void put(const FirestorePath& path, const httplib::Request& req, httplib::Response& res);
  void remove(const FirestorePath& path, const httplib::Request& req, httplib::Response& res);
  void run_query(const FirestorePath& path, const httplib::Request& req, httplib::Response& res,
                 const Caller& caller);
  void commit(const httplib::Request& req, httplib::Response& res, const Caller& caller);

  void check_database(const FirestorePath& path) const;
  nlohmann::json to_json(const StoredDocument& document, const FieldMask& mask) const;

  DocumentStore& documents_;
  std::string project_;
};

}  // namespace tessivar::emulator
