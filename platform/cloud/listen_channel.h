// The requests of a Listen WebChannel (protocol version 8) and the answer
// that opens a session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cloud/channel_framing.h"
#include "platform/cloud/http_transport.h"

namespace tessivar::cloud {

struct ListenQuery {
  std::string database;      // "projects/P/databases/(default)"
  std::string parent;        // the full name of the collection's parent
  std::string collectionId;  // the collection's last segment
  int targetId = 0;
};

// The addTarget ListenRequest, resuming from `resumeToken` unless empty.
nlohmann::json addTargetRequest(const ListenQuery& query, const std::string& resumeToken);

// The POST that opens a session and carries the first request.
HttpRequest handshakeRequest(const std::string& channelUrl, const ListenQuery& query,
                             const std::string& resumeToken, const std::string& idToken,
                             std::uint32_t requestId, const std::string& cacheBuster);

struct ChannelSession {
  std::string sid;
  std::string httpSessionId;  // empty when the server gave none
  std::int64_t lastArrayId = 0;
  std::chrono::milliseconds keepAlive{30000};
};

// The GET that streams the session's arrays after `lastArrayId`; with
// `longPoll` the server ends it once it has sent something.
HttpRequest backchannelRequest(const std::string& channelUrl, const std::string& database,
                               const ChannelSession& session, bool longPoll,
                               const std::string& idToken, const std::string& cacheBuster);

// The GET that ends the session on the server.
HttpRequest terminateRequest(const std::string& channelUrl, const std::string& database,
                             const ChannelSession& session, std::uint32_t requestId,
                             const std::string& cacheBuster);

// The session the handshake's "c" array opened, or none when the arrays are
// not a session opening.
std::optional<ChannelSession> sessionFromHandshake(const std::vector<ChannelArray>& arrays,
                                                   const HttpHeaders& headers);

}  // namespace tessivar::cloud
