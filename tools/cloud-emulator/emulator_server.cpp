#include "tools/cloud-emulator/emulator_server.h"

#include <iostream>
#include <thread>

#include "tools/cloud-emulator/api_error.h"
#include "tools/cloud-emulator/channel_credentials.h"
#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/http_json.h"

namespace tessivar::emulator {
namespace {

const std::string kFirestorePrefix = "/v1/";
const std::string kAdminPrefix = "/emulator/";
// Sign-in, sign-up and token bodies are a few hundred bytes.
constexpr std::size_t kAuthBodyLimit = 64 * 1024;
// A channel body carries ListenRequests of a few kilobytes each and a
// headers block.
constexpr std::size_t kChannelBodyLimit = 1024 * 1024;

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<Service> service_of(const std::string& path) {
  if (starts_with(path, kFirestorePrefix) || ListenService::serves(path)) {
    return Service::firestore;
  }
  if (starts_with(path, "/identitytoolkit.googleapis.com/") ||
      starts_with(path, "/securetoken.googleapis.com/")) {
    return Service::auth;
  }
  return std::nullopt;
}

// Firestore's own routes take the HTTP layer's limit, Firestore's.
std::size_t body_limit(const httplib::Request& head) {
  if (ListenService::serves(head.path)) {
    return kChannelBodyLimit;
  }
  if (service_of(head.path) == Service::auth) {
    return kAuthBodyLimit;
  }
  return HttpLimits{}.max_body_bytes;
}

}  // namespace

EmulatorServer::EmulatorServer(const Settings& settings)
    : settings_(settings),
      database_(settings.database_file.value_or(":memory:")),
      documents_(database_, settings.project),
      accounts_(database_, settings.project, settings.refresh_token_lifetime_seconds),
      signer_(settings.project, settings.token_lifetime_seconds),
      firestore_(documents_, settings.project),
      auth_(accounts_, signer_, settings.project, settings.api_key),
      http_(
          HttpLimits{},
          [this](const httplib::Request& req, httplib::Response& res, Exchange& exchange) {
            dispatch(req, res, exchange);
          },
          // Failures of the HTTP layer (unreadable, oversized or late
          // requests) get the same shape as ours.
          [](int http_status, const std::string& message, httplib::Response& res) {
            reply_json(res, http_status,
                       error_body(http_status, canonical_status(http_status), message));
          },
          body_limit),
      listen_(documents_, settings.project),
      admin_(documents_, accounts_, faults_, listen_, settings.project) {
  if (settings.database_file) {
    database_.execute("PRAGMA journal_mode = WAL");
    database_.execute("PRAGMA synchronous = NORMAL");
  }
}

int EmulatorServer::bind() {
  return http_.bind(settings_.port);
}

bool EmulatorServer::run() {
  return http_.run();
}

void EmulatorServer::stop() {
  http_.stop();
}

bool EmulatorServer::is_admin(const httplib::Request& req) const {
  return constant_time_equal(bearer_token(req), settings_.admin_token);
}

void EmulatorServer::dispatch(const httplib::Request& req, httplib::Response& res,
                              Exchange& exchange) {
  try {
    route(req, res, exchange);
  } catch (const ApiError& error) {
    reply_json(res, error.http_status(), error.body());
  } catch (const std::exception& error) {
    std::cerr << "tessivar-cloud-emulator: " << req.method << " " << req.path << ": "
              << error.what() << std::endl;
    reply_json(res, 500, error_body(500, "INTERNAL", "Internal error."));
  }
}

void EmulatorServer::route(const httplib::Request& req, httplib::Response& res,
                           Exchange& exchange) {
  if (starts_with(req.path, kAdminPrefix)) {
    return admin_.handle(req, res, is_admin(req));
  }
  auto service = service_of(req.path);
  if (!service) {
    throw not_found("Unknown resource: " + req.path);
  }
  // The Listen channel's web clients carry the token in more places than
  // the header; nothing when the places disagree.
  const std::optional<std::string> token =
      ListenService::serves(req.path) ? channel_bearer_token(req) : bearer_token(req);
  const bool admin = token && constant_time_equal(*token, settings_.admin_token);
  // Faults are for the client under test; the test's own set-up and checks
  // under the admin token go through untouched and use none of them up.
  if (!admin) {
    auto delay = faults_.delay_for(*service);
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
    }
    if (auto failure = faults_.take_failure(*service)) {
      return reply_json(res, failure->http_status, failure->body);
    }
  }
  if (*service == Service::auth) {
    return auth_.handle(req, res, admin);
  }
  std::optional<Caller> caller;
  if (admin) {
    caller = Caller{true, "", 0};
  } else if (auto claims = token ? signer_.verify(*token) : std::nullopt) {
    caller = Caller{false, claims->user_id, claims->expires_at};
  }
  if (ListenService::serves(req.path)) {
    return listen_.handle(req, res, exchange, caller);
  }
  if (!caller) {
    throw unauthenticated();
  }
  firestore_.handle(req, res, *caller);
}

}  // namespace tessivar::emulator
