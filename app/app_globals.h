// The application's globals. Everything runs on the one UI thread, so they
// need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/engine/messenger_client.h"
#include "platform/plugins/firebase_auth/firebase_auth.h"
#include "platform/plugins/firebase_core/cloud_app.h"
#include "platform/runtime/tcp.h"

namespace tessivar::app {

class SocketClient;

// The number entered on the session selection screen; none while its field
// is empty. Written only by that screen.
inline std::optional<std::int64_t> sessionNumber;

// Written at start-up and by each successful sign-in.
inline std::optional<plugins::AuthUser> signedInUser;

// The default cloud app, once start-up has initialised it.
inline std::optional<plugins::CloudApp> defaultCloudApp;

// The engine's messenger, through which the window manager is reached; set
// by the entry before the first screen.
inline std::optional<engine::MessengerClient> pluginMessenger;

// The timing link's listening socket: none while stopped and while its bind
// is pending.
inline std::shared_ptr<runtime::TcpServer> serverSocket;

// The most recently accepted peer, until its connection ends or Stop ends
// it. The live feed and the manual send write only to it; a peer that a newer
// one replaced is still answered on its resend requests.
inline std::shared_ptr<SocketClient> connectedClient;

}  // namespace tessivar::app
