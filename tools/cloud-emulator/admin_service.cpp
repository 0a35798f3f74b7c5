/*
 * Serves the emulator's admin-only control routes: clearing documents or accounts, setting or
 * clearing injected faults, and reading or resetting the listen read count. handle rejects callers
 * without the admin flag, then matches method and exact path and forwards to the stores,
 * FaultInjector or ListenService. set_faults validates the JSON body before it changes anything,
 * and sends "listen" targets to ListenService.
 */
#include "tools/cloud-emulator/admin_service.h"

#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/http_json.h"

namespace tessivar::emulator {
namespace {

// One minute is the longest delayMs accepted.
constexpr std::int64_t kMaxDelayMs = 60000;

// An absent member gives `fallback` unchecked. A present one must be an integer within [low, high]
// inclusive: for example, status 600 against 400..599 throws INVALID_ARGUMENT.
std::int64_t integer_member(const nlohmann::json& body, const std::string& name,
                            std::int64_t fallback, std::int64_t low, std::int64_t high) {
  auto found = body.find(name);
  if (found == body.end()) {
    return fallback;
  }
  if (!found->is_number_integer() || found->get<std::int64_t>() < low ||
      found->get<std::int64_t>() > high) {
    throw invalid_argument(name + " must be an integer from " + std::to_string(low) + " to " +
                           std::to_string(high) + ".");
  }
  return found->get<std::int64_t>();
}

}  // namespace

AdminService::AdminService(DocumentStore& documents, AccountStore& accounts, FaultInjector& faults,
                           ListenService& listen, std::string project)
    : documents_(documents),
      accounts_(accounts),
      faults_(faults),
      listen_(listen),
      project_(std::move(project)) {}

void AdminService::handle(const httplib::Request& req, httplib::Response& res, bool admin) {
  // Checked before any route is matched, so a non-admin gets 401 even for an unknown path.
  if (!admin) {
    throw ApiError(401, "UNAUTHENTICATED",
                   "The emulator's own routes need the admin bearer token.");
  }
  const std::string project_root = "/emulator/v1/projects/" + project_;
  // Paths are compared exactly, so a trailing slash or another project's name falls through to
  // not_found.
  if (req.method == "DELETE" && req.path == project_root + "/databases/(default)/documents") {
    documents_.clear();
    return reply_json(res, 200, nlohmann::json::object());
  }
  if (req.method == "DELETE" && req.path == project_root + "/accounts") {
    accounts_.clear();
    return reply_json(res, 200, nlohmann::json::object());
  }
  // Any method other than POST or DELETE on this path falls through to the final not_found.
  if (req.path == "/emulator/v1/faults") {
    if (req.method == "POST") {
      return set_faults(req.body, res);
    }
    if (req.method == "DELETE") {
      faults_.clear();
      listen_.clear_faults();
      return reply_json(res, 200, nlohmann::json::object());
    }
  }
  if (req.path == "/emulator/v1/reads") {
    if (req.method == "GET") {
      return reply_json(res, 200, {{"reads", listen_.billed_reads()}});
    }
    if (req.method == "DELETE") {
      listen_.reset_billed_reads();
      return reply_json(res, 200, nlohmann::json::object());
    }
  }
  throw not_found("Unknown emulator route: " + req.method + " " + req.path);
}

void AdminService::set_faults(const std::string& body_text, httplib::Response& res) {
  nlohmann::json body = parse_json_object(body_text);
  // A listen target hands the whole body to ListenService unchecked here; the key whitelist below
  // applies only to the other targets.
  if (body.value("target", nlohmann::json()) == "listen") {
    return reply_json(res, 200, listen_.apply_faults(body));
  }
  for (const auto& [name, value] : body.items()) {
    if (name != "target" && name != "failNext" && name != "status" && name != "body" &&
        name != "delayMs") {
      throw invalid_argument("Unknown fault setting \"" + name + "\".");
    }
  }
  nlohmann::json target_value = body.value("target", nlohmann::json("all"));
  // A non-string target becomes "" and so hits the error below.
  std::string target_name = target_value.is_string() ? target_value.get<std::string>() : "";
  FaultInjector::Target target;
  if (target_name == "firestore") {
    target = FaultInjector::Target::firestore;
  } else if (target_name == "auth") {
    target = FaultInjector::Target::auth;
  } else if (target_name == "all") {
    target = FaultInjector::Target::all;
  } else {
    throw invalid_argument("target must be \"firestore\", \"auth\", \"all\" or \"listen\".");
  }
  if (!body.contains("failNext") && !body.contains("delayMs")) {
    throw invalid_argument("Give failNext, delayMs or both.");
  }
  if (body.contains("failNext")) {
    // status and body are read only when failNext is present. For example,
    // {"delayMs":100,"status":500} sets just a delay and ignores status.
    int status = static_cast<int>(integer_member(body, "status", 503, 400, 599));
    InjectedFailure failure{status, {}};
    if (body.contains("body")) {
      failure.body = body["body"];
    } else {
      // For example, status 503 gives {"error":{"code":503,"message":"Injected
      // fault.","status":"UNAVAILABLE"}}.
      failure.body = error_body(status, canonical_status(status), "Injected fault.");
    }
    // failNext can be 0 through 1,000,000; the fallback 0 is never used because the key is known
    // to be present.
    faults_.fail_next(target, static_cast<int>(integer_member(body, "failNext", 0, 0, 1000000)),
                      std::move(failure));
  }
  if (body.contains("delayMs")) {
    faults_.set_delay(
        target, std::chrono::milliseconds(integer_member(body, "delayMs", 0, 0, kMaxDelayMs)));
  }
  reply_json(res, 200, nlohmann::json::object());
}

}  // namespace tessivar::emulator
