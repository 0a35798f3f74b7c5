/*
 * Turns a Listen addTarget message into either a ListenTarget (its id, the collection path below
 * the documents root and any resume token) or a RefusedTarget with a status code and message. A
 * non-object message or a bad targetId throws invalid_argument and fails the whole request. Every
 * later problem throws a Refusal inside read_add_target, which is caught and becomes a refusal of
 * that one target. collection_of accepts only a query on a single collection under its parent,
 * optionally ordered by ascending __name__, and may_reach then decides whether the caller may read
 * it.
 */
#include "tools/cloud-emulator/listen_target.h"

#include <algorithm>
#include <limits>

#include "tools/cloud-emulator/access_rules.h"
#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/resource_path.h"

namespace tessivar::emulator {
namespace {

constexpr int kPermissionDenied = 7;

// A refusal on the way to a target: the message of a REMOVE's cause.
struct Refusal {
  int code;
  std::string message;
};

Refusal unsupported(const std::string& what) {
  return {3, what + " is not supported by this emulator."};
}

// The first unknown key refuses the target with its full path, e.g. "addTarget.query.foo is not
// supported by this emulator."
void only_keys(const nlohmann::json& object, std::initializer_list<const char*> known,
               const std::string& where) {
  for (const auto& [name, value] : object.items()) {
    if (std::find_if(known.begin(), known.end(), [&](const char* k) { return name == k; }) ==
        known.end()) {
      throw unsupported(where + "." + name);
    }
  }
}

// The web clients add this order; it is the order documents come in anyway.
bool is_name_order(const nlohmann::json& order_by) {
  // An empty orderBy array passes because the loop never runs, and so does an order that leaves
  // out its direction; two or more orders fail.
  if (!order_by.is_array() || order_by.size() > 1) {
    return false;
  }
  for (const auto& order : order_by) {
    if (!order.is_object() || !order.contains("field") || !order["field"].is_object() ||
        order["field"].value("fieldPath", nlohmann::json()) != "__name__" ||
        order.value("direction", nlohmann::json("ASCENDING")) != "ASCENDING") {
      return false;
    }
  }
  return true;
}

// The collection's segments below the documents root.
std::vector<std::string> collection_of(const nlohmann::json& query, const std::string& database) {
  if (!query.is_object()) {
    throw Refusal{3, "addTarget.query must be an object."};
  }
  only_keys(query, {"parent", "structuredQuery"}, "addTarget.query");
  // A parent equal to the root leaves the segments empty, so the collection sits at the top level;
  // a deeper parent adds the segments parse_document_name finds in it.
  const std::string root = database + "/documents";
  const auto parent = query.value("parent", nlohmann::json());
  if (!parent.is_string()) {
    throw Refusal{3, "addTarget.query.parent must be a resource name."};
  }
  std::vector<std::string> segments;
  const std::string& parent_name = parent.get_ref<const std::string&>();
  if (parent_name != root) {
    // Testing for the prefix with the slash rejects a parent that only shares the root's text,
    // such as one ending "documentsX".
    if (parent_name.rfind(root + "/", 0) != 0) {
      throw Refusal{3, "addTarget.query.parent " + parent_name + " is not below " + root + "."};
    }
    try {
      segments = parse_document_name(parent_name).segments;
    } catch (const ApiError& error) {
      // A parse failure becomes a Refusal, so a bad parent refuses only this target instead of
      // failing the request.
      throw Refusal{3, error.what()};
    }
  }

  const auto structured = query.value("structuredQuery", nlohmann::json());
  if (!structured.is_object()) {
    throw Refusal{3, "addTarget.query.structuredQuery must be an object."};
  }
  // Every other structuredQuery key is refused as unsupported, and so is an orderBy that is not
  // the plain name order.
  for (const auto& [name, value] : structured.items()) {
    if (name == "orderBy" && is_name_order(value)) {
      continue;
    }
    if (name != "from") {
      throw unsupported("structuredQuery." + name);
    }
  }
  const auto from = structured.value("from", nlohmann::json());
  if (!from.is_array() || from.size() != 1 || !from[0].is_object()) {
    throw Refusal{3, "structuredQuery.from must name exactly one collection."};
  }
  only_keys(from[0], {"collectionId", "allDescendants"}, "structuredQuery.from[0]");
  const auto all_descendants = from[0].value("allDescendants", nlohmann::json());
  // Only an absent, null or false allDescendants passes.
  if (!all_descendants.is_null() && all_descendants != false) {
    throw unsupported("allDescendants");
  }
  const auto collection_id = from[0].value("collectionId", nlohmann::json());
  if (!collection_id.is_string() || !is_valid_id(collection_id.get<std::string>())) {
    throw Refusal{3, "structuredQuery.from[0].collectionId must be a collection id."};
  }
  segments.push_back(collection_id.get<std::string>());
  return segments;
}

}  // namespace

std::variant<ListenTarget, RefusedTarget> read_add_target(const nlohmann::json& add_target,
                                                          const std::string& database,
                                                          const Caller& caller) {
  if (!add_target.is_object()) {
    throw invalid_argument("addTarget must be an object.");
  }
  const auto id = add_target.value("targetId", nlohmann::json());
  // The range is checked on the 64-bit value, so the cast below keeps it exactly; 0, negatives and
  // anything above 2147483647 fail.
  if (!id.is_number_integer() || id.get<std::int64_t>() <= 0 ||
      id.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    throw invalid_argument(
        "addTarget.targetId must be a positive 32-bit integer; this emulator assigns none.");
  }
  // The id is set before the try block so that any refusal can name the target it refuses.
  ListenTarget target;
  target.id = static_cast<std::int32_t>(id.get<std::int64_t>());
  try {
    only_keys(
        add_target,
        {"targetId", "query", "documents", "resumeToken", "readTime", "once", "expectedCount"},
        "addTarget");
    if (add_target.contains("documents")) {
      throw unsupported("A target of named documents");
    }
    if (add_target.contains("readTime")) {
      throw unsupported("Resuming from addTarget.readTime (use resumeToken)");
    }
    if (add_target.value("once", nlohmann::json(false)) != false) {
      throw unsupported("addTarget.once");
    }
    if (!add_target.contains("query")) {
      throw Refusal{3, "addTarget.query is missing."};
    }
    std::vector<std::string> segments = collection_of(add_target["query"], database);
    // The permission check runs on the segments before they are joined, so a refused target never
    // gets a collection path.
    if (!may_reach(caller, segments)) {
      throw Refusal{kPermissionDenied, "Missing or insufficient permissions."};
    }
    for (const auto& segment : segments) {
      // Joins the segments with slashes, e.g. rooms, r1 and messages become "rooms/r1/messages".
      target.collection += (target.collection.empty() ? "" : "/") + segment;
    }
    if (add_target.contains("resumeToken")) {
      const auto& token = add_target["resumeToken"];
      if (!token.is_string()) {
        throw Refusal{3, "addTarget.resumeToken must be base64 text."};
      }
      // An empty token is the default: no resume.
      if (!token.get_ref<const std::string&>().empty()) {
        // The token is kept as the client sent it; nothing here decodes it.
        target.resume_token = token.get<std::string>();
      }
    }
  } catch (const Refusal& refusal) {
    return RefusedTarget{target.id, refusal.code, refusal.message};
  }
  return target;
}

}  // namespace tessivar::emulator
