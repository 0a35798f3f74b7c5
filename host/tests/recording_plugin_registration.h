#pragma once

#include <windows.h>

#include <vector>

#include "platform/engine/engine_api.h"

namespace tessivar::host {

struct RegistrationRecord {
  TsvEngine* engine;
  HWND viewParent;  // the engine view's parent at that moment
};

std::vector<RegistrationRecord>& Registrations();

}  // namespace tessivar::host
