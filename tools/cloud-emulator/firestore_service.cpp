/*
 * Serves the Firestore REST routes on top of a DocumentStore. handle parses the request path and
 * checks the project and database. It then dispatches on the verb, or else on the method and
 * whether the path names a document or a collection. Every refusal is thrown. Handlers refuse
 * parameters and body keys they cannot honour rather than ignore them. Field bodies are validated
 * and size-checked before any write, and replies are shaped through document_json with an optional
 * field mask. may_reach is consulted on the target segments before any document is read or
 * written.
 */
#include "tools/cloud-emulator/firestore_service.h"

#include <charconv>

#include "tools/cloud-emulator/access_rules.h"
#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/document_json.h"
#include "tools/cloud-emulator/http_json.h"
#include "tools/cloud-emulator/timestamp.h"

namespace tessivar::emulator {
namespace {

constexpr std::size_t kMaxWritesPerCommit = 500;
// The size is measured on the compact JSON text of the validated fields, not on the request body.
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;
// A page token is base64url of this prefix followed by the id of the last document returned. list
// decodes the token back to that id and continues after it.
constexpr std::string_view kPageTokenPrefix = "after:";

// Throws before any read or write when may_reach refuses the caller for these segments.
void authorize(const Caller& caller, const std::vector<std::string>& segments) {
  if (!may_reach(caller, segments)) {
    throw permission_denied();
  }
}

// Segments alternate between collection and id. For example, ["users","u1","notes","n1"] gives
// collection "users/u1/notes" and id "n1". The list must not be empty.
DocumentKey key_of(const std::vector<std::string>& segments) {
  DocumentKey key;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    key.collection += (i ? "/" : "") + segments[i];
  }
  key.id = segments.back();
  return key;
}

// A non-negative count given as a JSON number or, as proto3 JSON allows, a
// decimal string.
std::int64_t read_count(const nlohmann::json& value, const std::string& name) {
  // -1 marks input that cannot be read, such as 5.5 or "7x". The range check also refuses anything
  // above the int32 maximum, such as "3000000000".
  std::int64_t count = -1;
  if (value.is_number_integer()) {
    count = value.get<std::int64_t>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size()) {
      count = -1;
    }
  }
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) {
    throw invalid_argument("Invalid value at '" + name + "': a non-negative integer is expected");
  }
  return count;
}

std::int64_t read_count_param(const httplib::Request& req, const std::string& name) {
  // An absent parameter reads as 0, which list treats as no page size.
  return req.has_param(name) ? read_count(req.get_param_value(name), name) : 0;
}

// No mask yields nullopt, meaning every field. Each repeated mask.fieldPaths value adds one path.
FieldMask mask_from_params(const httplib::Request& req) {
  const std::string name = "mask.fieldPaths";
  if (!req.has_param(name)) {
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> paths;
  for (std::size_t i = 0; i < req.get_param_value_count(name); ++i) {
    paths.push_back(parse_field_path(req.get_param_value(name, i)));
  }
  return paths;
}

void reject_unsupported_params(const httplib::Request& req,
                               std::initializer_list<std::string> names) {
  for (const auto& name : names) {
    if (req.has_param(name)) {
      throw invalid_argument("The parameter " + name + " is not supported by this emulator.");
    }
  }
}

// Any key outside the known list is refused, so a request relying on features that are not handled
// fails instead of being partly honoured.
void reject_unknown_keys(const nlohmann::json& object, std::initializer_list<std::string> known,
                         const std::string& where) {
  for (const auto& [name, value] : object.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw invalid_argument("Invalid JSON payload received. Unknown name \"" + name + "\"" +
                             (where.empty() ? "" : " at '" + where + "'") +
                             ": not supported by this emulator.");
    }
  }
}

// The fields of a document sent in a body, validated, as stored text.
std::string fields_from_body(const std::string& body, const std::string& name) {
  nlohmann::json document = parse_json_object(body);
  // name, createTime and updateTime are output only, as in Firestore.
  reject_unknown_keys(document, {"name", "fields", "createTime", "updateTime"}, "");
  auto found = document.find("fields");
  // A missing fields key means an empty document. validate_fields may rewrite integers, so both
  // the size check and the stored text use the canonical form.
  nlohmann::json fields = found == document.end() ? nlohmann::json::object() : std::move(*found);
  validate_fields(fields);
  std::string text = fields.dump();
  if (text.size() > kMaxDocumentBytes) {
    throw invalid_argument("Document '" + name + "' cannot be written because its size (" +
                           std::to_string(text.size()) +
                           " bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
  }
  return text;
}

}  // namespace

// documents_ is a reference, so the store must outlive the service.
FirestoreService::FirestoreService(DocumentStore& documents, std::string project)
    : documents_(documents), project_(std::move(project)) {}

// Only the configured project and its "(default)" database are served. Either mismatch is a 404.
void FirestoreService::check_database(const FirestorePath& path) const {
  if (path.project != project_) {
    throw not_found("Project \"" + path.project + "\" is not served here; this emulator serves \"" +
                    project_ + "\".");
  }
  if (path.database != "(default)") {
    throw not_found("The database " + path.database + " does not exist for project " +
                    path.project + ".");
  }
}

nlohmann::json FirestoreService::to_json(const StoredDocument& document,
                                         const FieldMask& mask) const {
  return document_json(project_, document, mask);
}

void FirestoreService::handle(const httplib::Request& req, httplib::Response& res,
                              const Caller& caller) {
  FirestorePath path = parse_firestore_path(req.path);
  check_database(path);
  const std::string& method = req.method;
  if (!path.verb.empty()) {
    // Verb routes come before method dispatch. runQuery needs an even segment count (0 for the
    // root, 2 for a document as parent). commit needs the bare documents root.
    if (method == "POST" && path.verb == "runQuery" && path.segments.size() % 2 == 0) {
      return run_query(path, req, res, caller);
    }
    if (method == "POST" && path.verb == "commit" && path.segments.empty()) {
      return commit(req, res, caller);
    }
    throw not_found("Method " + path.verb + " is not supported on this resource.");
  }
  if (path.segments.empty()) {
    throw not_found("No " + method + " method on the documents root.");
  }
  // The verb routes above authorize their own targets, so only plain routes are checked here, on
  // the path itself.
  authorize(caller, path.segments);
  if (path.names_document()) {
    if (method == "GET") {
      return get(path, req, res);
    }
    if (method == "PATCH") {
      return put(path, req, res);
    }
    if (method == "DELETE") {
      return remove(path, req, res);
    }
  } else {
    if (method == "GET") {
      return list(path, req, res);
    }
    if (method == "POST") {
      return create(path, req, res);
    }
  }
  // A known path with an unhandled method, such as POST on a document, is answered with 404.
  throw not_found("No " + method + " method for " +
                  (path.names_document() ? "a document" : "a collection") + ".");
}

void FirestoreService::get(const FirestorePath& path, const httplib::Request& req,
                           httplib::Response& res) {
  // Transactions and read times are refused rather than ignored, so a read never returns current
  // data while appearing to honour them.
  reject_unsupported_params(req, {"transaction", "readTime"});
  auto document = documents_.get(key_of(path.segments));
  if (!document) {
    throw not_found("Document \"" + document_name(project_, path.relative()) + "\" not found.");
  }
  reply_json(res, 200, to_json(*document, mask_from_params(req)));
}

void FirestoreService::list(const FirestorePath& path, const httplib::Request& req,
                            httplib::Response& res) {
  reject_unsupported_params(req, {"orderBy", "showMissing", "transaction", "readTime"});
  // 0, whether given or absent, means no page size, so every document comes back in one reply.
  std::int64_t page_size = read_count_param(req, "pageSize");
  std::optional<std::string> after;
  // An empty pageToken is treated like no token and starts from the first document.
  if (req.has_param("pageToken") && !req.get_param_value("pageToken").empty()) {
    auto token = base64url_decode(req.get_param_value("pageToken"));
    // The token must decode and start with the prefix. What follows is the id to resume after.
    if (!token || token->rfind(kPageTokenPrefix, 0) != 0) {
      throw invalid_argument("Invalid page token.");
    }
    after = token->substr(kPageTokenPrefix.size());
  }
  FieldMask mask = mask_from_params(req);
  // One row more than asked tells whether another page follows.
  auto page = documents_.list(path.relative(), after, page_size > 0 ? page_size + 1 : -1);
  nlohmann::json out = nlohmann::json::object();
  // For example, 3 rows for pageSize 2: the third row is dropped, and the token carries the id of
  // the second, the last row kept.
  if (page_size > 0 && page.size() > static_cast<std::size_t>(page_size)) {
    page.pop_back();
    out["nextPageToken"] = base64url_encode(std::string(kPageTokenPrefix) + page.back().id);
  }
  // An empty page leaves out "documents", so the reply is {}.
  if (!page.empty()) {
    nlohmann::json documents = nlohmann::json::array();
    for (const auto& document : page) {
      documents.push_back(to_json(document, mask));
    }
    out["documents"] = std::move(documents);
  }
  reply_json(res, 200, out);
}

void FirestoreService::create(const FirestorePath& path, const httplib::Request& req,
                              httplib::Response& res) {
  // The mask is parsed before anything is written, so a bad path refuses the request with nothing
  // stored.
  FieldMask mask = mask_from_params(req);
  // Without documentId, random_identifier(20) supplies the id. Either way, is_valid_id must accept
  // it.
  std::string id =
      req.has_param("documentId") ? req.get_param_value("documentId") : random_identifier(20);
  if (!is_valid_id(id)) {
    throw invalid_argument("Invalid document id \"" + id + "\".");
  }
  std::string relative = path.relative() + "/" + id;
  // The body is validated before the store is touched.
  std::string fields = fields_from_body(req.body, document_name(project_, relative));
  auto created = documents_.create({path.relative(), id}, fields);
  // create returns nothing when the id is taken, which is reported as 409 ALREADY_EXISTS.
  if (!created) {
    throw ApiError(409, "ALREADY_EXISTS",
                   "Document already exists: " + document_name(project_, relative));
  }
  reply_json(res, 200, to_json(*created, mask));
}

void FirestoreService::put(const FirestorePath& path, const httplib::Request& req,
                           httplib::Response& res) {
  // Partial updates and preconditions would change what a write does; refuse
  // them rather than replace the whole document silently.
  reject_unsupported_params(
      req, {"updateMask.fieldPaths", "currentDocument.exists", "currentDocument.updateTime"});
  FieldMask mask = mask_from_params(req);
  std::string fields = fields_from_body(req.body, document_name(project_, path.relative()));
  // put creates the document or replaces all its fields, and returns the stored result.
  reply_json(res, 200, to_json(documents_.put(key_of(path.segments), fields), mask));
}

void FirestoreService::remove(const FirestorePath& path, const httplib::Request& req,
                              httplib::Response& res) {
  reject_unsupported_params(req, {"currentDocument.exists", "currentDocument.updateTime"});
  // The result of remove is not consulted, and the reply is an empty object.
  documents_.remove(key_of(path.segments));
  reply_json(res, 200, nlohmann::json::object());
}

void FirestoreService::run_query(const FirestorePath& path, const httplib::Request& req,
                                 httplib::Response& res, const Caller& caller) {
  nlohmann::json body = parse_json_object(req.body);
  // Only structuredQuery is allowed in the body, and inside it only from, limit and select; any
  // other clause is refused by the key checks.
  reject_unknown_keys(body, {"structuredQuery"}, "");
  auto query_at = body.find("structuredQuery");
  if (query_at == body.end() || !query_at->is_object()) {
    throw invalid_argument("A structuredQuery object is required.");
  }
  const nlohmann::json& query = *query_at;
  reject_unknown_keys(query, {"from", "limit", "select"}, "structuredQuery");

  auto from = query.find("from");
  // from must be an array holding exactly one object.
  if (from == query.end() || !from->is_array() || from->size() != 1 || !(*from)[0].is_object()) {
    throw invalid_argument("structuredQuery.from must name exactly one collection.");
  }
  reject_unknown_keys((*from)[0], {"collectionId", "allDescendants"}, "structuredQuery.from[0]");
  // null is the default, false, as proto3 JSON reads it.
  auto all_descendants = (*from)[0].find("allDescendants");
  if (all_descendants != (*from)[0].end() && !all_descendants->is_null()) {
    if (!all_descendants->is_boolean()) {
      throw invalid_argument(
          "Invalid value at 'structuredQuery.from[0].allDescendants' (TYPE_BOOL).");
    }
    // false and null both fall through; only true is refused.
    if (all_descendants->get<bool>()) {
      throw invalid_argument("allDescendants is not supported by this emulator.");
    }
  }
  auto collection_id = (*from)[0].find("collectionId");
  if (collection_id == (*from)[0].end() || !collection_id->is_string() ||
      !is_valid_id(collection_id->get<std::string>())) {
    throw invalid_argument("structuredQuery.from[0].collectionId must be a collection id.");
  }

  // The queried collection is the parent segments plus collectionId, and it is authorized as a
  // whole. For example, parent ["a","b"] with "c" checks a/b/c.
  std::vector<std::string> collection = path.segments;
  collection.push_back(collection_id->get<std::string>());
  authorize(caller, collection);

  // -1 means no limit.
  std::int64_t limit = -1;
  if (query.contains("limit")) {
    limit = read_count(query["limit"], "structuredQuery.limit");
  }
  FieldMask select;
  if (query.contains("select")) {
    const auto& projection = query["select"];
    if (!projection.is_object()) {
      throw invalid_argument("structuredQuery.select must be an object.");
    }
    reject_unknown_keys(projection, {"fields"}, "structuredQuery.select");
    // A select with no fields still sets the mask, which is distinct from leaving it absent.
    select.emplace();
    const auto& fields = projection.value("fields", nlohmann::json::array());
    if (!fields.is_array()) {
      throw invalid_argument("structuredQuery.select.fields must be an array.");
    }
    for (const auto& field : fields) {
      if (!field.is_object() || !field.contains("fieldPath") || !field["fieldPath"].is_string()) {
        throw invalid_argument("structuredQuery.select.fields holds {\"fieldPath\":\"...\"}.");
      }
      select->push_back(parse_field_path(field["fieldPath"].get<std::string>()));
    }
  }

  // relative() is the parent path. It is joined to the collection id with "/" unless the parent is
  // the root.
  std::string collection_path = path.relative();
  collection_path += (collection_path.empty() ? "" : "/") + collection.back();
  auto found = documents_.list(collection_path, std::nullopt, limit);
  // One read time stamps every result row.
  std::string read_time = rfc3339_micros(now_micros());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& document : found) {
    out.push_back({{"document", to_json(document, select)}, {"readTime", read_time}});
  }
  // With no matches, the reply still holds one row carrying only readTime.
  if (out.empty()) {
    out.push_back({{"readTime", read_time}});
  }
  reply_json(res, 200, out);
}

void FirestoreService::commit(const httplib::Request& req, httplib::Response& res,
                              const Caller& caller) {
  nlohmann::json body = parse_json_object(req.body);
  reject_unknown_keys(body, {"writes"}, "");
  const auto& writes = body.value("writes", nlohmann::json::array());
  if (!writes.is_array()) {
    throw invalid_argument("writes must be an array.");
  }
  if (writes.size() > kMaxWritesPerCommit) {
    throw invalid_argument("A commit holds at most 500 writes; this one has " +
                           std::to_string(writes.size()) + ".");
  }
  // Check every write before touching anything: the commit is all or nothing.
  std::vector<DocumentKey> keys;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const auto& write = writes[i];
    std::string where = "writes[" + std::to_string(i) + "]";
    // Each write must be exactly {"delete": name}; updates and transforms are refused.
    if (!write.is_object() || write.size() != 1 || !write.contains("delete")) {
      throw invalid_argument(where + ": only delete writes are supported by this emulator.");
    }
    if (!write["delete"].is_string()) {
      throw invalid_argument(where + ".delete must be a document name.");
    }
    // Each target is checked for project, database and access, so one bad write refuses the whole
    // commit before any delete.
    FirestorePath target = parse_document_name(write["delete"].get<std::string>());
    check_database(target);
    authorize(caller, target.segments);
    keys.push_back(key_of(target.segments));
  }
  nlohmann::json out;
  // An empty commit touches nothing and reports the current time. Otherwise the commit time comes
  // from remove_all, and each write gets an empty result in order.
  if (keys.empty()) {
    out["commitTime"] = rfc3339_micros(now_micros());
  } else {
    out["commitTime"] = rfc3339_micros(documents_.remove_all(keys));
    out["writeResults"] = nlohmann::json::array();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      out["writeResults"].push_back(nlohmann::json::object());
    }
  }
  reply_json(res, 200, out);
}

}  // namespace tessivar::emulator
