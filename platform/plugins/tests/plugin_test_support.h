// Waiting on the loop for a continuation, as the plugin tests do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/messenger.h"
#include "platform/plugins/firebase_core/cloud_app.h"

namespace tessivar::plugins::testing {

inline constexpr std::chrono::seconds kPatience{20};

// Runs the loop until `done` holds; fails the test when it never does.
inline bool waitFor(runtime::EventLoop& loop, const std::function<bool()>& done) {
  bool reached = loop.runUntil(done, kPatience);
  EXPECT_TRUE(reached) << "nothing arrived within " << kPatience.count() << " s";
  return reached;
}

// Initialises the default app and waits for it.
inline std::optional<CloudApp> initializeAndWait(runtime::EventLoop& loop,
                                                 const engine::MessengerClient& messenger,
                                                 const CloudOptions& options,
                                                 std::optional<PluginError>* error = nullptr) {
  std::optional<CloudApp> app;
  std::optional<PluginError> failure;
  initializeDefaultApp(
      messenger, options, [&](CloudApp initialized) { app = std::move(initialized); },
      [&](const PluginError& e) { failure = e; });
  waitFor(loop, [&] { return app.has_value() || failure.has_value(); });
  if (error != nullptr) {
    *error = failure;
  }
  return app;
}

}  // namespace tessivar::plugins::testing
