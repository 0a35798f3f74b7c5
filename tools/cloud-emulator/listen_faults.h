#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

namespace tessivar::emulator {

// How the Listen channel behaves until the switches change again.
struct ListenSwitches {
  // Keep-alive noops and heartbeat consistent points.
  std::chrono::milliseconds heartbeat{30'000};
  // How long a streaming GET stays open.
  std::chrono::milliseconds backchannel_lifetime{60'000};
  // Above 0: every GET is held back whole until it ends, after this long.
  std::chrono::milliseconds buffer{0};
  // How old a resume token may be before the resume is billed as a new query.
  std::chrono::milliseconds tracking{30 * 60'000};
  // A session ends after this long without a GET or a request, or while its
  // client's requests leave what had gone out unacknowledged.
  std::chrono::milliseconds idle_session{5 * 60'000};
  // The next data chunk breaks off halfway.
  bool cut_next_chunk = false;
  // No target becomes current and no consistent point is sent, so the
  // stream never reaches a snapshot.
  bool never_current = false;
  // Every handshake is answered 401, while the REST calls take the same
  // ID token.
  bool refuse_handshakes = false;
};

// What happens once, to every open session, in this order of precedence.
struct ListenEvents {
  bool forget_sessions = false;
  bool stop = false;
  nlohmann::json error;  // null: none
  bool reset = false;
  bool wrong_filter_count = false;
};

// Reads the admin route's {"target":"listen", ...} onto `switches` and gives
// the one-off events. Throws ApiError (400) for an unknown or ill-typed
// setting, leaving `switches` as they were.
ListenEvents read_listen_faults(const nlohmann::json& settings, ListenSwitches& switches);

}  // namespace tessivar::emulator
