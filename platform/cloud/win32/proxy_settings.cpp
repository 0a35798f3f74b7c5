/*
 * Picks the proxy for each host when the user's settings ask for auto-detection or a PAC script,
 * running each blocking lookup on a detached thread and handing its answer to the event loop.
 * choose() asks the schedule, under the shared State's mutex, whether to reuse the last answer,
 * start a lookup, or join the waiters of one already running. A timer also serves each waiter at
 * the deadline with whatever is known then, and Waiter::serve runs the callback at most once,
 * whichever comes first. State is held by shared_ptr, so lookups, timers and failure reporters
 * outlive the settings; once `closed` is set, nothing more is posted.
 */
#include "platform/cloud/win32/proxy_settings.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cloud/proxy_lookup_schedule.h"
#include "platform/win32/owned.h"

namespace tessivar::cloud {
namespace {

// Takes a string WinHTTP allocated with GlobalAlloc, and frees it.
std::wstring takeGlobal(LPWSTR text) {
  // A field WinHTTP left null gives an empty string, which callers read as not set.
  if (text == nullptr)
    return {};
  std::wstring copy(text);
  ::GlobalFree(text);
  return copy;
}

// Each step of a lookup (finding the PAC script, fetching it) waits at most
// this long.
constexpr int kLookupStepTimeoutMs = 10'000;

struct Waiter {
  ProxySettings::Choice then;
  bool served = false;  // loop thread only

  // Called both by the deadline timer and by the posted lookup result; the later of the two does
  // nothing.
  void serve(const std::optional<ProxyChoice>& choice) {
    if (!served) {
      served = true;
      then(choice);
    }
  }
};

}  // namespace

// What the lookup threads share with the settings; `closed` is set when the
// settings go, after which nothing is posted to the loop.
struct ProxySettings::State {
  std::mutex mutex;
  bool closed = false;
  ProxyLookupSchedule schedule;
  // The last successful answer per host; a failed lookup leaves the earlier entry as it was.
  std::map<std::string, std::optional<ProxyChoice>> last;
  std::map<std::string, std::vector<std::shared_ptr<Waiter>>> waiting;
};

// On a lookup's own thread: the lookup, then its choice for everyone waiting.
void ProxySettings::runLookup(std::shared_ptr<State> state, Lookup lookup, ProxyConfig config,
                              std::wstring url, std::string host, runtime::EventLoop& loop) {
  // Outside the lock, so choose() and failure reports are not held up while the lookup blocks.
  ProxyLookupOutcome outcome = lookup(config, url);
  std::lock_guard lock(state->mutex);
  // After the destructor the loop may be gone, so the outcome is dropped unposted.
  if (state->closed)
    return;
  if (outcome.succeeded) {
    state->schedule.succeeded(host);
    state->last[host] = std::move(outcome.proxy);
  } else {
    state->schedule.failed(host);
  }
  // Moved out and erased, so a later lookup for this host starts with a fresh list of waiters.
  auto waiters = std::move(state->waiting[host]);
  state->waiting.erase(host);
  // operator[] inserts nullopt when no lookup for this host ever succeeded, so its waiters get no
  // proxy.
  loop.post([waiters = std::move(waiters), choice = state->last[host]] {
    for (const auto& waiter : waiters)
      waiter->serve(choice);
  });
}

ProxyConfig ProxyConfig::ofCurrentUser() {
  ProxyConfig out;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  // On failure every field keeps its default: nothing is looked up and no fixed proxy applies.
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    out.autoDetect = config.fAutoDetect != FALSE;
    out.autoConfigUrl = takeGlobal(config.lpszAutoConfigUrl);
    out.proxy = takeGlobal(config.lpszProxy);
    out.bypass = takeGlobal(config.lpszProxyBypass);
  }
  return out;
}

ProxyLookupOutcome ProxySettings::lookUpWithWinHttp(const ProxyConfig& config,
                                                    const std::wstring& url) {
  // A session without a proxy, so the lookup's own traffic goes direct.
  win32::UniqueInternet session(::WinHttpOpen(L"Tessivar", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    return {};
  ::WinHttpSetTimeouts(session.get(), kLookupStepTimeoutMs, kLookupStepTimeoutMs,
                       kLookupStepTimeoutMs, kLookupStepTimeoutMs);
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (config.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!config.autoConfigUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = config.autoConfigUrl.c_str();
  }
  // Lets WinHTTP send the user's credentials if fetching the PAC script asks for them.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info = {};
  if (!::WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info))
    return {};
  ProxyLookupOutcome outcome{true, std::nullopt};
  std::wstring proxy = takeGlobal(info.lpszProxy);
  std::wstring bypass = takeGlobal(info.lpszProxyBypass);
  // Any other access type means go direct, reported as success with no proxy.
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty())
    outcome.proxy = ProxyChoice{std::move(proxy), std::move(bypass)};
  return outcome;
}

ProxySettings::ProxySettings(runtime::EventLoop& loop, ProxyConfig config, Lookup lookup,
                             std::chrono::milliseconds deadline)
    : loop_(loop),
      config_(std::move(config)),
      lookup_(std::move(lookup)),
      deadline_(deadline),
      state_(std::make_shared<State>()) {}

ProxySettings::~ProxySettings() {
  std::lock_guard lock(state_->mutex);
  // Under the mutex: a lookup holding it either posts before this or sees `closed` afterwards.
  state_->closed = true;
}

DWORD ProxySettings::accessType() const {
  return config_.proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
}

const wchar_t* ProxySettings::proxyName() const {
  return config_.proxy.empty() ? WINHTTP_NO_PROXY_NAME : config_.proxy.c_str();
}

const wchar_t* ProxySettings::proxyBypass() const {
  return config_.proxy.empty() || config_.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS
                                                         : config_.bypass.c_str();
}

void ProxySettings::choose(const std::wstring& url, const std::string& host, Choice then) {
  // Nothing to look up: `then` runs inside this call.
  if (!config_.looksUp()) {
    then(std::nullopt);
    return;
  }
  auto waiter = std::make_shared<Waiter>(Waiter{std::move(then)});
  {
    std::unique_lock lock(state_->mutex);
    switch (state_->schedule.next(host, loop_.now())) {
      case ProxyLookupSchedule::Next::useLast: {
        // Copied before unlocking, since lookup threads write `last`.
        std::optional<ProxyChoice> last = state_->last[host];
        lock.unlock();
        waiter->serve(last);
        return;
      }
      case ProxyLookupSchedule::Next::lookUp:
        // Detached: a lookup cannot be cancelled, and nobody may wait for it.
        std::thread(runLookup, state_, lookup_, config_, url, host, std::ref(loop_)).detach();
        break;
      // A lookup for this host is already running; this request joins its waiters.
      case ProxyLookupSchedule::Next::wait:
        break;
    }
    state_->waiting[host].push_back(waiter);
  }
  // Captures the state, not `this`; if the lookup is late, its answer still lands in `last` for
  // later requests.
  loop_.setTimer(deadline_, [state = state_, waiter, host] {
    std::optional<ProxyChoice> last;
    {
      std::lock_guard lock(state->mutex);
      // find() rather than operator[], so no entry is added for the host.
      auto found = state->last.find(host);
      if (found != state->last.end())
        last = found->second;
    }
    waiter->serve(last);
  });
}

std::function<void(const std::string& host)> ProxySettings::networkFailureReporter() const {
  return [state = state_](const std::string& host) {
    std::lock_guard lock(state->mutex);
    state->schedule.networkFailed(host);
  };
}

void ProxySettings::apply(HINTERNET request, const ProxyChoice& choice) {
  WINHTTP_PROXY_INFO info = {};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = const_cast<LPWSTR>(choice.proxy.c_str());
  info.lpszProxyBypass =
      choice.bypass.empty() ? nullptr : const_cast<LPWSTR>(choice.bypass.c_str());
  ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof(info));
}

}  // namespace tessivar::cloud
