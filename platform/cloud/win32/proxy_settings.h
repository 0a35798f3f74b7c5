// The user's proxy settings (as the Internet Options dialog keeps them),
// which WinHTTP does not apply by itself: a fixed proxy with its bypass list,
// and auto-detection (WPAD) or a PAC script where they are switched on.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/owned.h"

namespace tessivar::cloud {

class ProxySettings {
 public:
  // Reads the current user's settings.
  ProxySettings();
  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;

  // For WinHttpOpen: the access type and the fixed proxy, if any.
  DWORD accessType() const;
  const wchar_t* proxyName() const;
  const wchar_t* proxyBypass() const;

  // Sets the proxy that auto-detection or the PAC script chooses for `url`
  // on `request`; nothing when neither is on or when they find none (the
  // fixed proxy or a direct connection then applies). Looked up once per
  // scheme and host, since the lookup can take seconds.
  void applyTo(HINTERNET request, const std::wstring& url, const std::wstring& schemeAndHost);

 private:
  bool autoDetect_ = false;
  std::wstring autoConfigUrl_;
  std::wstring proxy_;
  std::wstring bypass_;

  struct Found {
    bool useProxy = false;
    std::wstring proxy;
    std::wstring bypass;
  };
  std::mutex mutex_;
  win32::UniqueInternet lookupSession_;  // synchronous, for WinHttpGetProxyForUrl
  std::map<std::wstring, Found> found_;
};

}  // namespace tessivar::cloud
