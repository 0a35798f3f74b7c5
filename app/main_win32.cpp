// The application library's entry, called by engine.dll: the application-side
// plugin registration first, then start-up, whose first step binds the
// toolkit to the engine's view.
#include <iostream>

#include "app/main.h"
#include "platform/engine/app_entry_api.h"
#include "platform/plugins/app_registrant/plugin_registrant.h"
#include "platform/ui/win32/engine_binding.h"

extern "C" __declspec(dllexport) int tessivar_app_main(const TsvEngineServices* services,
                                                       TsvAppHooks* hooks) {
  using tessivar::ui::EngineBinding;
  const tessivar::engine::MessengerClient messenger(services->messenger);
  // Never fails: each installation is guarded on its own.
  tessivar::plugins::registerAppPlugins(messenger);
  return EngineBinding::start(services, hooks, [messenger](EngineBinding& binding) {
    // A start-up that fails shows no screen; the console says why.
    tessivar::app::main(binding.view(), messenger,
                        [](std::optional<tessivar::plugins::PluginError> error) {
                          if (error) {
                            std::cerr << "Start-up failed: " << error->text() << "\n";
                          }
                        });
  });
}
