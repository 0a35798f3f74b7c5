// When the proxy of a host is looked up (auto-detection or a PAC script):
// once, then again only after a failed lookup or after requests to the host
// failed for network reasons (the network may have changed), and never more
// often than `minInterval` per host, since a lookup can take tens of seconds.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace tessivar::cloud {

class ProxyLookupSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProxyLookupSchedule(std::chrono::milliseconds minInterval = std::chrono::seconds(60))
      : minInterval_(minInterval) {}

  enum class Next {
    useLast,  // what the last lookup found (nothing after a failure)
    lookUp,   // start a lookup now; it counts as running
    wait,     // a lookup is running
  };
  // For a request to `host` at `now`.
  Next next(const std::string& host, Clock::time_point now);

  void succeeded(const std::string& host);
  void failed(const std::string& host);
  // A request to `host` failed to connect, resolve or got cut off.
  void networkFailed(const std::string& host);

 private:
  struct Host {
    bool running = false;
    bool stale = false;  // failed, or the network failed since
    Clock::time_point started;
  };

  std::chrono::milliseconds minInterval_;
  std::map<std::string, Host> hosts_;
};

}  // namespace tessivar::cloud
