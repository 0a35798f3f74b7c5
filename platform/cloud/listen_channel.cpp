/*
 * Builds the three HTTP requests of a Listen WebChannel session and reads the session out of the
 * handshake's answer. The handshake POST carries the addTarget request as a form field;
 * sessionFromHandshake then yields a ChannelSession whose SID, session id and last array id feed
 * both the backchannel GET and the terminate GET. Every query string goes through query(), which
 * percent-encodes the values.
 */
#include "platform/cloud/listen_channel.h"

#include "platform/cloud/url.h"

namespace tessivar::cloud {

using nlohmann::json;

namespace {

// Longer than HttpRequest's 30-second default, which the backchannel GET keeps; the terminate GET
// gets 10 seconds.
constexpr std::chrono::seconds kHandshakeTimeout{60};

using Parameters = std::vector<std::pair<const char*, std::string>>;

// The first pair opens the query with '?', each later one adds '&'; only values are
// percent-encoded. {{"a","1"},{"b","2"}} gives "?a=1&b=2", and an empty list gives "", leaving the
// URL without a query.
std::string query(const Parameters& parameters) {
  std::string text;
  for (const auto& [name, value] : parameters) {
    text += text.empty() ? '?' : '&';
    text += std::string(name) + "=" + percentEncode(value);
  }
  return text;
}

// The parameters that name a session, then `more`.
Parameters sessionParameters(const std::string& database, const ChannelSession& session,
                             const Parameters& more) {
  // The order is always database, then gsessionid (left out when the session has none), then VER,
  // then the caller's pairs.
  Parameters parameters = {{"database", database}};
  if (!session.httpSessionId.empty())
    parameters.emplace_back("gsessionid", session.httpSessionId);
  parameters.emplace_back("VER", "8");
  parameters.insert(parameters.end(), more.begin(), more.end());
  return parameters;
}

}  // namespace

// Gives {"database": D, "addTarget": {"query": {"parent": P, "structuredQuery": {"from":
// [{"collectionId": C}]}}, "targetId": N}}; the resume token is added only when non-empty, so a
// first listen asks for everything.
json addTargetRequest(const ListenQuery& query, const std::string& resumeToken) {
  json target = {
      {"query",
       {{"parent", query.parent},
        {"structuredQuery", {{"from", json::array({{{"collectionId", query.collectionId}}})}}}}},
      {"targetId", query.targetId}};
  if (!resumeToken.empty())
    target["resumeToken"] = resumeToken;
  return {{"database", query.database}, {"addTarget", std::move(target)}};
}

HttpRequest handshakeRequest(const std::string& channelUrl, const ListenQuery& listen,
                             const std::string& resumeToken, const std::string& idToken,
                             std::uint32_t requestId, const std::string& cacheBuster) {
  HttpRequest request;
  request.method = "POST";
  // The request id is the caller's counter and the cache buster a fresh value per request; the
  // x-http-session-id answer header is what sessionFromHandshake reads back.
  request.url = channelUrl + query({{"database", listen.database},
                                    {"VER", "8"},
                                    {"RID", std::to_string(requestId)},
                                    {"CVER", "22"},
                                    {"X-HTTP-Session-Id", "gsessionid"},
                                    {"zx", cacheBuster},
                                    {"t", "1"}});
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Authorization", "Bearer " + idToken}};
  // The whole ListenRequest is dumped to text and percent-encoded as a single form value.
  request.body =
      "count=1&ofs=0&req0___data__=" + percentEncode(addTargetRequest(listen, resumeToken).dump());
  request.timeout = kHandshakeTimeout;
  return request;
}

HttpRequest backchannelRequest(const std::string& channelUrl, const std::string& database,
                               const ChannelSession& session, bool longPoll,
                               const std::string& idToken, const std::string& cacheBuster) {
  HttpRequest request;
  // AID names the last array taken, so the server sends only later ones; CI is "1" for a long poll
  // and "0" for a streamed answer.
  request.url = channelUrl + query(sessionParameters(database, session,
                                                     {{"RID", "rpc"},
                                                      {"SID", session.sid},
                                                      {"AID", std::to_string(session.lastArrayId)},
                                                      {"CI", longPoll ? "1" : "0"},
                                                      {"TYPE", "xmlhttp"},
                                                      {"zx", cacheBuster},
                                                      {"t", "1"}}));
  // A GET with no body, so no Content-Type; the caller attaches any StreamedBody.
  request.headers = {{"Authorization", "Bearer " + idToken}};
  return request;
}

HttpRequest terminateRequest(const std::string& channelUrl, const std::string& database,
                             const ChannelSession& session, std::uint32_t requestId,
                             const std::string& cacheBuster) {
  HttpRequest request;
  request.url = channelUrl + query(sessionParameters(database, session,
                                                     {{"SID", session.sid},
                                                      {"RID", std::to_string(requestId)},
                                                      {"TYPE", "terminate"},
                                                      {"zx", cacheBuster},
                                                      {"t", "1"}}));
  // The terminate carries no Authorization header and gets a short timeout, since nothing waits on
  // its answer.
  request.timeout = std::chrono::seconds(10);
  return request;
}

// Only the front array counts: none, a non-array, fewer than two elements, a first element other
// than "c" or a SID that is not a non-empty string all give nullopt.
std::optional<ChannelSession> sessionFromHandshake(const std::vector<ChannelArray>& arrays,
                                                   const HttpHeaders& headers) {
  if (arrays.empty())
    return std::nullopt;
  const json& opening = arrays.front().data;
  // ["c", SID, host prefix, protocol version, server version, keep-alive ms]
  if (!opening.is_array() || opening.size() < 2 || opening[0] != "c" || !opening[1].is_string() ||
      opening[1].get<std::string>().empty())
    return std::nullopt;
  ChannelSession session;
  session.sid = opening[1].get<std::string>();
  // The opening's own id, so the first backchannel GET asks for the arrays after it.
  session.lastArrayId = arrays.front().id;
  // Replaced only by a positive integer sixth element: ["c","s","",8,12,45000] gives 45000 ms;
  // otherwise the 30000 ms default stays.
  if (opening.size() > 5 && opening[5].is_number_integer() && opening[5].get<long long>() > 0)
    session.keepAlive = std::chrono::milliseconds(opening[5].get<long long>());
  // Header names arrive in lower case; if the header repeats, the last one wins.
  for (const auto& [name, value] : headers) {
    if (name == "x-http-session-id")
      session.httpSessionId = value;
  }
  return session;
}

}  // namespace tessivar::cloud
