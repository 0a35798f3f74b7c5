// engine.dll carries the messenger: this exe links nothing of it but
// engine.dll's import library, so it starts only if the DLL exports the
// messenger's C functions.
#include <gtest/gtest.h>

#include "platform/engine/messenger_api.h"

namespace {

TEST(MessengerInEngineDll, ExportedFunctionsRefuseAMissingMessenger) {
  EXPECT_EQ(tessivar_messenger_send(nullptr, "c", "1", 1, nullptr, nullptr), 0);
  EXPECT_EQ(tessivar_messenger_new_id(nullptr), 0u);
  tessivar_responder_release(nullptr);
}

}  // namespace
