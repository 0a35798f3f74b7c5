// The user's proxy settings (as the Internet Options dialog keeps them),
// which WinHTTP does not apply by itself: a fixed proxy with its bypass list,
// and auto-detection (WPAD) or a PAC script where they are switched on.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/event_loop.h"

namespace tessivar::cloud {

struct ProxyConfig {
  bool autoDetect = false;
  std::wstring autoConfigUrl;  // a PAC script
  std::wstring proxy;          // fixed, for every request
  std::wstring bypass;

  static ProxyConfig ofCurrentUser();
  bool looksUp() const { return autoDetect || !autoConfigUrl.empty(); }
};

// A named proxy that auto-detection or the PAC script chose for one host.
struct ProxyChoice {
  std::wstring proxy;
  std::wstring bypass;
};

// What one lookup gave: whether it worked, and then the proxy (none: go
// direct, or through the fixed proxy).
struct ProxyLookupOutcome {
  bool succeeded = false;
  std::optional<ProxyChoice> proxy;
};

class ProxySettings {
 public:
  // Blocking; runs on a thread of its own.
  using Lookup = std::function<ProxyLookupOutcome(const ProxyConfig&, const std::wstring& url)>;
  using Choice = std::function<void(std::optional<ProxyChoice>)>;

  // How long a request waits for a lookup; past it, it goes without what the
  // lookup would choose, which is kept for later requests once it comes.
  static constexpr std::chrono::milliseconds kLookupDeadline{5000};

  // WinHttpGetProxyForUrl, with timeouts on its own session.
  static ProxyLookupOutcome lookUpWithWinHttp(const ProxyConfig& config, const std::wstring& url);

  ProxySettings(runtime::EventLoop& loop, ProxyConfig config = ProxyConfig::ofCurrentUser(),
                Lookup lookup = lookUpWithWinHttp,
                std::chrono::milliseconds deadline = kLookupDeadline);
  // Lookups still running end on their own threads; their choices go nowhere.
  ~ProxySettings();
  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;

  // For WinHttpOpen: the access type and the fixed proxy, if any.
  DWORD accessType() const;
  const wchar_t* proxyName() const;
  const wchar_t* proxyBypass() const;

  // Runs `then` on the loop's thread, at once when nothing is to be looked
  // up, else within the deadline, with the proxy chosen for `url` on `host`
  // (scheme, host and port), or none.
  void choose(const std::wstring& url, const std::string& host, Choice then);
  // Tells that requests to a host failed to connect or resolve, so the next
  // one may look the proxy up again. Safe from any thread, also after the
  // settings are gone.
  std::function<void(const std::string& host)> networkFailureReporter() const;

  static void apply(HINTERNET request, const ProxyChoice& choice);

 private:
  struct State;

  static void runLookup(std::shared_ptr<State> state, Lookup lookup, ProxyConfig config,
                        std::wstring url, std::string host, runtime::EventLoop& loop);

  runtime::EventLoop& loop_;
  ProxyConfig config_;
  Lookup lookup_;
  std::chrono::milliseconds deadline_;
  std::shared_ptr<State> state_;
};

}  // namespace tessivar::cloud
