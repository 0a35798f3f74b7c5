// The main screen over the real cloud plugins and an emulator of its own
// (started here, so a test can stop it and start it again on the same port
// and data), with timing peers as real loopback TCP clients. Records are
// written as a timing device writes them: through the emulator's REST API
// under the admin token.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/tests/main_screen_test_support.h"
#include "platform/cloud/cloud_defaults.h"
#include "platform/plugins/tests/emulator_support.h"
#include "platform/ui/widgets.h"
#include "tools/cloud-emulator/testing/emulator_process.h"

namespace tessivar::app::testing {

using namespace std::chrono_literals;

// What the program asks of the cloud, counted as it passes: the complete
// looks at a session when it polls (its last page came), the reads they are
// billed (one per document returned, one for an empty page), the Listen
// channels it opened when it streams (and how many of them resumed from a
// snapshot's token), token refreshes, and failed answers. The stream's GETs
// pass through send() as well (their pieces go straight to the listener,
// their completion comes at their end), and whether the inner transport
// hands pieces out as they come is passed on, so the listener streams or
// long-polls as it would without the count. The admin token's requests are
// the device's, not counted.
class CountingTransport final : public cloud::HttpTransport {
 public:
  explicit CountingTransport(cloud::HttpTransport& inner) : inner_(inner) {}

  void send(cloud::HttpRequest request, cloud::HttpCompletion done) override {
    if (byAdmin(request)) {
      inner_.send(std::move(request), std::move(done));
      return;
    }
    const bool refresh = request.url.find("securetoken") != std::string::npos;
    const bool list =
        request.method == "GET" && request.url.find("/session_data_") != std::string::npos;
    Opening opening = Opening::none;
    if (request.method == "POST" && request.url.find("/Listen/channel") != std::string::npos) {
      opening = request.body.find("resumeToken") != std::string::npos ? Opening::resuming
                                                                      : Opening::fresh;
    }
    inner_.send(std::move(request),
                [this, refresh, list, opening, done = std::move(done)](cloud::HttpResult result) {
                  count(result, refresh, list, opening);
                  done(std::move(result));
                });
  }
  bool handsOutPiecesAsTheyCome() const override { return inner_.handsOutPiecesAsTheyCome(); }

  std::int64_t looks = 0;
  std::int64_t reads = 0;
  std::int64_t channelsOpened = 0;
  std::int64_t channelsResumed = 0;  // of those opened
  std::int64_t refreshes = 0;
  std::int64_t unreachable = 0;        // no answer at all
  std::map<int, std::int64_t> failed;  // by HTTP status

 private:
  enum class Opening { none, fresh, resuming };  // a Listen channel's handshake

  static bool byAdmin(const cloud::HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization" && value == "Bearer owner") {
        return true;
      }
    }
    return false;
  }

  void count(const cloud::HttpResult& result, bool refresh, bool list, Opening opening) {
    if (!result.response) {
      ++unreachable;
      return;
    }
    if (result.response->status != 200) {
      ++failed[result.response->status];
      return;
    }
    if (refresh) {
      ++refreshes;
    }
    if (opening != Opening::none) {
      ++channelsOpened;
      channelsResumed += opening == Opening::resuming ? 1 : 0;
    }
    if (list) {
      const auto page = nlohmann::json::parse(result.response->body, nullptr, false);
      if (!page.is_object()) {
        return;
      }
      const auto documents = page.value("documents", nlohmann::json::array());
      reads += std::max<std::int64_t>(1, static_cast<std::int64_t>(documents.size()));
      looks += page.value("nextPageToken", "").empty() ? 1 : 0;
    }
  }

  cloud::HttpTransport& inner_;
};

// Record i of a test: its id sorts with i, its (sequence, channel) pair and
// so its frame are its own.
inline std::string recordId(std::int64_t i) {
  char id[32];
  std::snprintf(id, sizeof id, "r%06lld", static_cast<long long>(i));
  return id;
}
inline cloud::FieldMap recordFields(std::int64_t i) {
  return recordData(100 + i % 900, i % 10'000, 1 + i / 10'000, 360'000'000 + i * 10'000);
}
inline std::string recordFrame(std::int64_t i) {
  return frameOf(100 + i % 900, i % 10'000, 1 + i / 10'000, 360'000'000 + i * 10'000);
}

// The frames in what a peer received, each with how often it came.
inline std::map<std::string, int> framesIn(const std::string& received) {
  std::map<std::string, int> frames;
  std::size_t start = 0;
  for (std::size_t end; (end = received.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    ++frames[received.substr(start, end + 2 - start)];
  }
  return frames;
}

// How a CloudSession is set up: `emulatorArguments` go to the emulator (it
// keeps its data in a file of its own, so a restart finds it); the listener
// listens by `transport`, and when it polls, `listenInterval` lies between
// two looks at the session.
struct CloudSessionSetup {
  std::vector<std::string> emulatorArguments{};
  std::chrono::milliseconds listenInterval = 100ms;
  cloud::ListenTransport transport = cloud::ListenTransport::Auto;
};

class CloudSession {
 public:
  explicit CloudSession(CloudSessionSetup setup = {})
      : database_(std::filesystem::temp_directory_path() /
                  ("tessivar-road-" + std::to_string(getpid()) + "-" +
                   std::to_string(++instances_) + ".db")),
        arguments_(std::move(setup.emulatorArguments)) {
    resetGlobals();
    arguments_.insert(arguments_.end(), {"--db", database_.string()});
    emulator_.emplace(arguments_);
    // Restarts take the port the first start picked.
    arguments_.insert(arguments_.end(), {"--port", std::to_string(emulator_->port())});
    const std::string url = emulator_->base_url();
    admin.emplace(tester.eventLoop(), *transport_, url);
    context_.emplace(tester.eventLoop(), counting, plugins::testing::emulatorEndpoints(url),
                     credentials_);
    cloud::ListenOptions listen = cloud::defaultListenOptions();
    listen.interval = setup.listenInterval;
    listen.transport = setup.transport;
    firestore_.emplace(messenger_.handle(), *context_, listen);
    auth_.emplace(messenger_.handle(), *context_);
    core_.emplace(messenger_.handle(), context_->apps());
    pluginMessenger.emplace(messenger_.handle());
  }

  ~CloudSession() {
    if (state) {
      state->socketStopListen();
      tester.waitUntil([] { return serverSocket == nullptr; });
    }
    tester.show(ui::Widget(ui::Text{.text = "elsewhere"}));  // ends the feed before the plugins
    resetGlobals();
    emulator_.reset();
    std::error_code ignored;
    std::filesystem::remove(database_, ignored);
  }
  CloudSession(const CloudSession&) = delete;
  CloudSession& operator=(const CloudSession&) = delete;

  // A new operator signs in, as the sign-in screen does, and session 12 is
  // chosen.
  void signIn() {
    defaultCloudApp = plugins::testing::initializeAndWait(tester.eventLoop(), *pluginMessenger,
                                                          plugins::testing::buildOptions());
    ASSERT_TRUE(defaultCloudApp);
    const plugins::AuthUser account = admin->signUp(kPassword);
    std::optional<plugins::PluginError> error;
    plugins::FirebaseAuth::instanceFor(*defaultCloudApp)
        .signInWithEmailAndPassword(
            account.email, kPassword, [&](plugins::AuthUser user) { signedInUser = user; },
            [&](const plugins::PluginError& e) { error = e; });
    ASSERT_TRUE(tester.waitUntil([&] { return signedInUser || error; }));
    ASSERT_TRUE(signedInUser) << error->text();
    sessionNumber = 12;
  }

  void showMainScreen() {
    tester.show(ui::Widget::make<ObservedMainScreen>(LinkEndpoint{"127.0.0.1", 0}, &state));
    ASSERT_TRUE(state);
  }

  // Signs in, writes records 0 to count - 1 and shows the main screen until
  // it lists them.
  void showListedSession(std::int64_t count) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(writeRecords(0, count));
    ASSERT_NO_FATAL_FAILURE(showMainScreen());
    ASSERT_TRUE(tester.waitUntil(
        [&] { return state->sessionRecords.size() == static_cast<std::size_t>(count); }));
  }

  // "Start" and a choice in the question; returns once the server listens.
  void startServer(std::string_view choice) {
    tester.tapButton("Start");
    tester.tapButton(choice);
    ASSERT_TRUE(tester.waitUntil([] { return serverSocket != nullptr; }));
  }
  void stopServer() {
    tester.tapButton("Stop");
    ASSERT_TRUE(tester.waitUntil([] { return serverSocket == nullptr; }));
  }

  // A peer connected and accepted as the connected peer.
  std::unique_ptr<runtime::testing::TestPeer> connectPeer(bool reading = true,
                                                          int receiveBuffer = 0) {
    auto peer = std::make_unique<runtime::testing::TestPeer>(tester.eventLoop(),
                                                             serverSocket->port(), receiveBuffer);
    if (reading) {
      peer->startReading();
    }
    const std::uint16_t port = peer->localPort();
    EXPECT_TRUE(tester.waitUntil(
        [&] { return connectedClient && connectedClient->connection().remotePort() == port; }));
    return peer;
  }

  // Writes record i of the session; true when the emulator took it.
  bool writeRecord(std::int64_t i) {
    cloud::HttpRequest request;
    request.method = "PATCH";
    request.url = emulator_->base_url() + "/v1/projects/" +
                  std::string(cloud::kCloudOptions.projectId) + "/databases/(default)/documents/" +
                  sessionPath() + "/" + recordId(i);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer owner"}};
    request.body = nlohmann::json{{"fields", cloud::encodeFields(recordFields(i))}}.dump();
    request.timeout = 5s;
    std::optional<cloud::HttpResult> result;
    transport_->send(std::move(request), [&](cloud::HttpResult r) { result = std::move(r); });
    tester.eventLoop().runUntil([&] { return result.has_value(); }, 10s);
    return result && result->response && result->response->status == 200;
  }
  void writeRecords(std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) {
      ASSERT_TRUE(writeRecord(i)) << recordId(i);
    }
  }

  std::vector<std::string> documentIds() { return admin->documentIds(sessionPath()); }

  // The emulator goes away, and comes back on its port with its data.
  void stopEmulator() { emulator_.reset(); }
  void restartEmulator() { emulator_.emplace(arguments_); }
  bool emulatorRuns() const { return emulator_.has_value(); }

  // Runs the loop for `span` (timers, sockets, snapshots are served).
  void runFor(std::chrono::milliseconds span) {
    tester.waitUntil([] { return false; }, span);
  }

  bool listHas(std::int64_t i) const {
    for (const SessionRecord& record : state->sessionRecords) {
      if (record.timeRecord.id == recordId(i)) {
        return true;
      }
    }
    return false;
  }

  std::string sessionPath() const {
    return std::string(kSessionsCollection) + "/" + signedInUser->uid + "/" +
           sessionCollectionId(*sessionNumber);
  }

  ui::testing::Tester tester{runtime::makeEventLoop(), {400, 600}};

 private:
  static constexpr const char* kPassword = "correct horse";
  static inline int instances_ = 0;

  std::unique_ptr<cloud::HttpTransport> transport_ = cloud::makeHttpTransport(tester.eventLoop());

 public:
  CountingTransport counting{*transport_};
  std::optional<plugins::testing::EmulatorAdmin> admin;
  std::shared_ptr<MainScreenState> state;

 private:
  std::filesystem::path database_;
  std::vector<std::string> arguments_;
  std::optional<emulator::EmulatorProcess> emulator_;
  engine::Messenger messenger_{tester.eventLoop()};
  plugins::MemoryCredentialStore credentials_;
  std::optional<plugins::CloudContext> context_;
  std::optional<plugins::FirestorePlugin> firestore_;
  std::optional<plugins::AuthPlugin> auth_;
  std::optional<plugins::CorePlugin> core_;
};

}  // namespace tessivar::app::testing
