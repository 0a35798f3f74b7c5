/*
 * Keeps lookup state per host: next decides and marks a lookup running, succeeded or failed ends
 * it, and networkFailed marks a known host stale for the next call.
 */
#include "platform/cloud/proxy_lookup_schedule.h"

namespace tessivar::cloud {

ProxyLookupSchedule::Next ProxyLookupSchedule::next(const std::string& host,
                                                    Clock::time_point now) {
  auto [it, first] = hosts_.try_emplace(host);
  Host& state = it->second;
  if (state.running) {
    return Next::wait;
  }
  // A host's first request always looks up; later ones only when stale and minInterval has passed
  // since the last start.
  if (!first && (!state.stale || now - state.started < minInterval_)) {
    return Next::useLast;
  }
  state.running = true;
  state.stale = false;
  state.started = now;
  return Next::lookUp;
}

void ProxyLookupSchedule::succeeded(const std::string& host) {
  // operator[] creates the entry for an unknown host, whereas networkFailed leaves unknown hosts
  // unknown.
  hosts_[host].running = false;
}

void ProxyLookupSchedule::failed(const std::string& host) {
  Host& state = hosts_[host];
  state.running = false;
  state.stale = true;
}

void ProxyLookupSchedule::networkFailed(const std::string& host) {
  auto it = hosts_.find(host);
  if (it != hosts_.end()) {
    it->second.stale = true;
  }
}

}  // namespace tessivar::cloud
