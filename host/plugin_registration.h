// Connects the six native plugins to a newly created engine.
#pragma once

#include "platform/engine/engine_api.h"

namespace tessivar::host {

void RegisterPlatformPlugins(TsvEngine* engine);

}  // namespace tessivar::host
