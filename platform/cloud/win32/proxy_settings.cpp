#include "platform/cloud/win32/proxy_settings.h"

namespace tessivar::cloud {
namespace {

// Takes a string WinHTTP allocated with GlobalAlloc, and frees it.
std::wstring takeGlobal(LPWSTR text) {
  if (text == nullptr)
    return {};
  std::wstring copy(text);
  ::GlobalFree(text);
  return copy;
}

}  // namespace

ProxySettings::ProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    autoDetect_ = config.fAutoDetect != FALSE;
    autoConfigUrl_ = takeGlobal(config.lpszAutoConfigUrl);
    proxy_ = takeGlobal(config.lpszProxy);
    bypass_ = takeGlobal(config.lpszProxyBypass);
  }
}

DWORD ProxySettings::accessType() const {
  return proxy_.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
}

const wchar_t* ProxySettings::proxyName() const {
  return proxy_.empty() ? WINHTTP_NO_PROXY_NAME : proxy_.c_str();
}

const wchar_t* ProxySettings::proxyBypass() const {
  return proxy_.empty() || bypass_.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass_.c_str();
}

void ProxySettings::applyTo(HINTERNET request, const std::wstring& url,
                            const std::wstring& schemeAndHost) {
  if (!autoDetect_ && autoConfigUrl_.empty())
    return;
  std::lock_guard lock(mutex_);
  auto it = found_.find(schemeAndHost);
  if (it == found_.end()) {
    Found found;
    if (!lookupSession_) {
      lookupSession_ =
          win32::UniqueInternet(::WinHttpOpen(L"Tessivar", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (autoDetect_) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!autoConfigUrl_.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = autoConfigUrl_.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info = {};
    if (lookupSession_ &&
        ::WinHttpGetProxyForUrl(lookupSession_.get(), url.c_str(), &options, &info)) {
      found.useProxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      found.proxy = takeGlobal(info.lpszProxy);
      found.bypass = takeGlobal(info.lpszProxyBypass);
    }
    it = found_.emplace(schemeAndHost, std::move(found)).first;
  }
  if (!it->second.useProxy)
    return;
  WINHTTP_PROXY_INFO info = {};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = it->second.proxy.data();
  info.lpszProxyBypass = it->second.bypass.empty() ? nullptr : it->second.bypass.data();
  ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info));
}

}  // namespace tessivar::cloud
