/*
 * Reads the JSON settings of a Listen fault request into one-off events and lasting switches.
 * Every name is first checked against a fixed list, then each setting for its type and range. The
 * new switches are built on a copy and written back only at the very end, so any throw leaves the
 * caller's switches as they were. A duration that is absent keeps its current value, and an event
 * that is absent stays off.
 */
#include "tools/cloud-emulator/listen_faults.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "tools/cloud-emulator/api_error.h"

namespace tessivar::emulator {
namespace {

using std::chrono::milliseconds;

// One hour in milliseconds, the upper bound of most durations here.
constexpr std::int64_t kHour = 3'600'000;
constexpr int kUnavailable = 14;

// An absent setting keeps `current`; a present one must be an integer within low..high inclusive,
// e.g. heartbeatMs 5 with low 10 throws 400 while 10 passes.
milliseconds milliseconds_setting(const nlohmann::json& settings, const std::string& name,
                                  milliseconds current, std::int64_t low, std::int64_t high) {
  auto found = settings.find(name);
  if (found == settings.end()) {
    return current;
  }
  if (!found->is_number_integer() || found->get<std::int64_t>() < low ||
      found->get<std::int64_t>() > high) {
    throw invalid_argument(name + " must be an integer from " + std::to_string(low) + " to " +
                           std::to_string(high) + ".");
  }
  return milliseconds(found->get<std::int64_t>());
}

// Absent means false; a value that is present must be a JSON boolean, so 1 or "true" throws.
bool flag_setting(const nlohmann::json& settings, const std::string& name) {
  auto found = settings.find(name);
  if (found == settings.end()) {
    return false;
  }
  if (!found->is_boolean()) {
    throw invalid_argument(name + " must be true or false.");
  }
  return found->get<bool>();
}

// A switch that stays as set until set again or cleared.
bool switch_setting(const nlohmann::json& settings, const std::string& name, bool current) {
  return settings.contains(name) ? flag_setting(settings, name) : current;
}

}  // namespace

ListenEvents read_listen_faults(const nlohmann::json& settings, ListenSwitches& switches) {
  static const char* const kKnown[] = {
      "target",        "heartbeatMs",  "backchannelMs", "bufferMs",         "trackingMs",
      "idleSessionMs", "cutNextChunk", "neverCurrent",  "refuseHandshakes", "forgetSessions",
      "stop",          "error",        "reset",         "wrongFilterCount"};
  // Every name is checked before any value is read, so a misspelled name fails the whole request
  // instead of being ignored.
  for (const auto& [name, value] : settings.items()) {
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
      throw invalid_argument("Unknown listen fault setting \"" + name + "\".");
    }
  }
  ListenEvents events;
  if (settings.contains("error")) {
    const auto& given = settings["error"];
    // true gives a stock UNAVAILABLE error; an object is passed on exactly as given; false, like
    // absence, leaves error null.
    if (given == true) {
      events.error = {
          {"code", kUnavailable}, {"message", "Injected fault."}, {"status", "UNAVAILABLE"}};
    } else if (given.is_object()) {
      events.error = given;
    } else if (given != false) {
      throw invalid_argument("error must be true or an error object {code, message, status}.");
    }
  }
  events.forget_sessions = flag_setting(settings, "forgetSessions");
  events.stop = flag_setting(settings, "stop");
  events.reset = flag_setting(settings, "reset");
  events.wrong_filter_count = flag_setting(settings, "wrongFilterCount");

  ListenSwitches next = switches;
  next.heartbeat = milliseconds_setting(settings, "heartbeatMs", next.heartbeat, 10, kHour);
  next.backchannel_lifetime =
      milliseconds_setting(settings, "backchannelMs", next.backchannel_lifetime, 10, kHour);
  next.buffer = milliseconds_setting(settings, "bufferMs", next.buffer, 0, 60'000);
  next.tracking = milliseconds_setting(settings, "trackingMs", next.tracking, 0, 24 * kHour);
  next.idle_session = milliseconds_setting(settings, "idleSessionMs", next.idle_session, 10, kHour);
  // Once set, cut_next_chunk stays set through this function: cutNextChunk false does not clear
  // it.
  next.cut_next_chunk = next.cut_next_chunk || flag_setting(settings, "cutNextChunk");
  // neverCurrent and refuseHandshakes keep their last value until a later request sets them again.
  next.never_current = switch_setting(settings, "neverCurrent", next.never_current);
  next.refuse_handshakes = switch_setting(settings, "refuseHandshakes", next.refuse_handshakes);
  // Written only after every setting has been read, so a throw above leaves `switches` as they
  // were.
  switches = next;
  return events;
}

}  // namespace tessivar::emulator
