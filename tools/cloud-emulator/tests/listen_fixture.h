/*
 * Fixture and helpers that the Listen tests share. Each test gets its own emulator process, a
 * client for it and a newly signed-up user; the listened collection is that user's session 12.
 * Tests write and delete through the admin token, then open a ListenChannel and read arrays
 * through it; each array is [id, [payload]], and kind_of, response_of and token_of read the
 * payload. listen() does the handshake, opens the GET and reads the initial state up to its
 * NO_CHANGE. set_listen_faults aims a fault setting at the Listen channel.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/tests/emulator_client.h"
#include "tools/cloud-emulator/tests/listen_channel.h"

namespace tessivar::emulator::testing {

using nlohmann::json;

// "ADD", "CURRENT", "REMOVE", "RESET", "NO_CHANGE", "documentChange",
// "documentDelete", "filter", "error", or a control word ("noop", "stop").
inline std::string kind_of(const json& array) {
  const json& data = array[1];
  // A string here is a control word, such as noop or stop, rather than a response object.
  if (data[0].is_string()) {
    return data[0].get<std::string>();
  }
  const json& response = data[0];
  if (response.contains("targetChange")) {
    // A targetChange without a type is the NO_CHANGE form.
    return response["targetChange"].value("targetChangeType", "NO_CHANGE");
  }
  // nlohmann's json keeps object keys sorted, so this is the alphabetically first key; for a
  // one-key response, that key is its kind.
  return response.begin().key();
}

inline std::vector<std::string> kinds_of(const std::vector<json>& arrays) {
  std::vector<std::string> out;
  for (const auto& array : arrays) {
    out.push_back(kind_of(array));
  }
  return out;
}

using Kinds = std::vector<std::string>;

inline const json& response_of(const json& array) {
  return array[1][0];
}

inline std::string token_of(const json& array) {
  return response_of(array)["targetChange"]["resumeToken"].get<std::string>();
}

// An emulator, a user and the user's session 12.
class ListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test signs up a new user, so the collection's path is unique to it.
    user_ = client_.sign_up();
    collection_ = "timing_sessions/" + user_.uid + "/session_data_12";
  }
  void write(const std::string& id, const std::string& text) {
    ASSERT_EQ(client_
                  .patch(firestore_path(collection_ + "/" + id),
                         {{"fields", {{"t", {{"stringValue", text}}}}}}, kAdminToken)
                  .status,
              200);
  }
  void remove(const std::string& id) {
    ASSERT_EQ(client_.del(firestore_path(collection_ + "/" + id), kAdminToken).status, 200);
  }
  // A session listening on the user's collection, its initial state read.
  std::vector<json> listen(ListenChannel& channel, const std::string& token = "") {
    // A non-empty token asks the emulator to resume from it.
    EXPECT_EQ(channel.handshake({add_target(collection_, 2, token)}).status, 200);
    channel.open();
    std::vector<json> state;
    // Arrays are read one at a time so the loop can stop right after the NO_CHANGE that ends the
    // initial state; an empty read ends it early.
    for (auto more = channel.arrays(1); !more.empty(); more = channel.arrays(1)) {
      state.push_back(more[0]);
      if (kind_of(more[0]) == "NO_CHANGE") {
        break;
      }
    }
    return state;
  }
  std::string name_of(const std::string& id) const { return document_name(collection_ + "/" + id); }

  Reply set_listen_faults(json settings) {
    // The settings are taken by value, so the caller's json is left without the target key.
    settings["target"] = "listen";
    return client_.set_faults(settings);
  }

  // emulator_ is declared before client_, so its port is known when client_ is initialized.
  EmulatorProcess emulator_;
  EmulatorClient client_{emulator_.port()};
  User user_;
  std::string collection_;
};

}  // namespace tessivar::emulator::testing
