// Puts the native side of each cloud plugin on a messenger, over a cloud
// context. The host does it through the registration entries (one per plugin,
// in any order); tests call these directly.
//
// The plugins stay for the life of the process: the host registers them once
// for its one engine, which lives until the program ends, and nothing of the
// messenger is touched after the message loop has stopped.
#pragma once

#include "platform/engine/messenger_api.h"
#include "platform/plugins/native/cloud_context.h"

namespace tessivar::plugins {

void registerCorePlugin(TessivarMessenger* messenger, CloudContext& cloud);
void registerAuthPlugin(TessivarMessenger* messenger, CloudContext& cloud);
void registerFirestorePlugin(TessivarMessenger* messenger, CloudContext& cloud);

// The process's own context: the platform's loop and HTTP transport, the
// compiled-in endpoints and the system's credential store. Made on first use.
CloudContext& processCloudContext();

}  // namespace tessivar::plugins
