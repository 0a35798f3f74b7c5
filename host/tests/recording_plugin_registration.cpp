// Stands in for the six real plugins: records each registration and what the
// window looked like at that moment.
#include "host/tests/recording_plugin_registration.h"

#include "host/plugin_registration.h"

namespace tessivar::host {

std::vector<RegistrationRecord>& Registrations() {
  static std::vector<RegistrationRecord> records;
  return records;
}

void RegisterPlatformPlugins(TsvEngine* engine) {
  HWND view = TsvViewGetHwnd(
      TsvPluginRegistrarGetView(TsvEngineGetPluginRegistrar(engine, "recording-registration")));
  Registrations().push_back({engine, GetParent(view)});
}

}  // namespace tessivar::host
