// WinHTTP in asynchronous mode: WinHTTP's own threads drive each request
// through its callback (send, headers, data, read), and the result is posted
// to the loop. Server certificates are validated (the flags that would ignore
// their errors are never set); the user's proxy settings apply, looked up
// off the loop's thread; answers may come compressed and are capped at
// kMaxResponseBodyBytes once decoded.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cloud/closing_handle.h"
#include "platform/cloud/win32/wide_text.h"
#include "platform/cloud/win32/winhttp_transport.h"
#include "platform/win32/owned.h"

namespace tessivar::cloud {
namespace {

std::string describeError(DWORD code) {
  const char* what = "request failed";
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      what = "timed out";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      what = "cannot connect";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      what = "host name not resolved";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      what = "connection reset";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      what = "server certificate or TLS failure";
      break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      what = "invalid URL";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      what = "cancelled";
      break;
    default:
      break;
  }
  return "WinHTTP: " + std::string(what) + " (error " + std::to_string(code) + ")";
}

HttpHeaders parseRawHeaders(const std::string& raw) {
  HttpHeaders headers;
  std::size_t start = raw.find("\r\n");  // skip the status line
  while (start != std::string::npos) {
    start += 2;
    std::size_t end = raw.find("\r\n", start);
    std::string line = raw.substr(start, end == std::string::npos ? end : end - start);
    start = end;
    auto colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto valueStart = line.find_first_not_of(" \t", colon + 1);
    headers.emplace_back(std::move(name),
                         valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  return headers;
}

// Errors after which the route to the host may have changed, so the proxy
// is worth looking up again.
bool isNetworkFailure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return true;
    default:
      return false;
  }
}

struct Exchange;

// Every exchange WinHTTP may still call back for, by id: the context value
// WinHTTP hands to the callback is this id, never a pointer, so a late
// callback finds nothing instead of freed memory. Ids are never reused.
// Left alive at exit: WinHTTP may call back while statics are destroyed.
class ExchangeRegistry {
 public:
  static ExchangeRegistry& instance() {
    static auto* registry = new ExchangeRegistry;
    return *registry;
  }

  std::uint64_t add(std::shared_ptr<Exchange> exchange) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    exchanges_.emplace(id, std::move(exchange));
    return id;
  }
  std::shared_ptr<Exchange> find(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = exchanges_.find(id);
    return it == exchanges_.end() ? nullptr : it->second;
  }
  void remove(std::uint64_t id) {
    std::shared_ptr<Exchange> last;  // freed outside the lock
    std::lock_guard lock(mutex_);
    auto it = exchanges_.find(id);
    if (it != exchanges_.end()) {
      last = std::move(it->second);
      exchanges_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Exchange>> exchanges_;
};

// What outlives the transport for as long as WinHTTP may still call back.
struct Shared {
  runtime::EventLoop& loop;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // loop thread only
  std::mutex mutex;
  // Set by the transport's destructor: WinHTTP may still call back after it,
  // when the loop may be gone too, so nothing is posted any more.
  bool closed = false;
  std::map<std::uint64_t, std::weak_ptr<Exchange>> unfinished;  // by id
  std::function<void(const std::string& host)> networkFailed;
};

// One request, owned by the registry from send() until WinHTTP's
// HANDLE_CLOSING for its request handle (or, when no handle was opened, until
// it finishes). Only one WinHTTP operation is outstanding at a time, so the
// callbacks that read and fill the answer run one after another.
struct Exchange {
  std::shared_ptr<Shared> shared;
  std::uint64_t id = 0;
  std::string proxyHost;  // scheme, host and port
  std::string body;
  win32::UniqueInternet connection;
  HttpResponse response;
  std::string chunk;
  HttpCompletion done;                     // under shared->mutex
  bool finished = false;                   // under shared->mutex
  std::shared_ptr<StreamedBody> streamed;  // touched on the loop's thread only

  // Closed only once no call on it runs, and no call starts once closing
  // began: a closed handle's value can go to another request at once.
  ClosingHandle<HINTERNET> request{[](HINTERNET h) { ::WinHttpCloseHandle(h); }};

  // Runs `call(handle)` unless closing began; a failed call finishes the
  // exchange with WinHTTP's error.
  template <typename Call>
  void callOnHandle(Call call) {
    bool ok = true;
    DWORD error = 0;
    request.use([&](HINTERNET h) {
      ok = call(h);
      error = ok ? 0 : ::GetLastError();
    });
    if (!ok)
      fail(error);
  }

  void fail(DWORD error) {
    finish(describeError(error));
    if (isNetworkFailure(error))
      shared->networkFailed(proxyHost);
  }

  // Hands the result to the loop once, then closes the request; WinHTTP
  // answers with HANDLE_CLOSING, where the exchange ends.
  void finish(std::string transportError) {
    {
      std::lock_guard lock(shared->mutex);
      if (finished)
        return;
      finished = true;
      shared->unfinished.erase(id);
      if (!shared->closed) {
        HttpResult result;
        if (transportError.empty()) {
          result.response = std::move(response);
        } else {
          result.transportError = std::move(transportError);
        }
        // Under the lock: once the destructor has set `closed`, the loop
        // may be gone.
        shared->loop.post([alive = shared->alive, streamed = streamed, done = std::move(done),
                           result = std::move(result)]() mutable {
          if (*alive && !(streamed && streamed->aborted()))
            done(std::move(result));
        });
      }
    }
    close();
  }

  void close() {
    if (!request.close() && !request.owned()) {
      // Never opened: nothing will call back.
      ExchangeRegistry::instance().remove(id);
    }
  }

  void readNext() {
    callOnHandle([](HINTERNET h) { return ::WinHttpQueryDataAvailable(h, nullptr) != FALSE; });
  }

  void onHeaders() {
    callOnHandle([this](HINTERNET h) {
      DWORD status = 0;
      DWORD size = sizeof(status);
      ::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      response.status = static_cast<int>(status);
      size = 0;
      ::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
      std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
      if (::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(size / sizeof(wchar_t));
        response.headers = parseRawHeaders(toUtf8(raw));
      }
      return true;
    });
    readNext();
  }

  bool streaming() const { return streamed && response.status >= 200 && response.status < 300; }

  // Counted after decompression: WinHTTP hands out decoded bytes.
  bool fitsTheCap(std::size_t more) {
    if (streaming() || more <= kMaxResponseBodyBytes - response.body.size())
      return true;
    finish("WinHTTP: the answer is larger than " + std::to_string(kMaxResponseBodyBytes) +
           " bytes");
    return false;
  }

  void onDataAvailable(DWORD available) {
    if (available == 0) {
      finish({});
      return;
    }
    if (!fitsTheCap(available))
      return;
    chunk.resize(available);
    callOnHandle([this, available](HINTERNET h) {
      return ::WinHttpReadData(h, chunk.data(), available, nullptr) != FALSE;
    });
  }

  void onRead(DWORD length) {
    if (length == 0) {
      finish({});
      return;
    }
    if (!fitsTheCap(length))
      return;
    if (streaming()) {
      deliver(chunk.substr(0, length));
    } else {
      response.body.append(chunk.data(), length);
    }
    readNext();
  }

  void deliver(std::string piece) {
    std::lock_guard lock(shared->mutex);
    if (finished || shared->closed)
      return;
    shared->loop.post([alive = shared->alive, streamed = streamed, piece = std::move(piece)] {
      if (*alive)
        streamed->deliver(piece);
    });
  }
};

// Ends a request that has not finished (its deadline passed, or its reader
// went away). Runs on the loop's thread.
void endUnfinished(Shared& shared, std::uint64_t id, const std::string& reason) {
  std::shared_ptr<Exchange> exchange;
  {
    std::lock_guard lock(shared.mutex);
    auto it = shared.unfinished.find(id);
    if (it == shared.unfinished.end())
      return;
    exchange = it->second.lock();
  }
  if (exchange)
    exchange->finish(reason);
}

void onStatus(DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    ExchangeRegistry::instance().remove(context);
    return;
  }
  std::shared_ptr<Exchange> exchange = ExchangeRegistry::instance().find(context);
  if (!exchange)
    return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      exchange->callOnHandle(
          [](HINTERNET h) { return ::WinHttpReceiveResponse(h, nullptr) != FALSE; });
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->onHeaders();
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange->onDataAvailable(*static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->onRead(length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->fail(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    default:
      break;
  }
}

// A C callback: nothing may escape it.
void CALLBACK onStatusGuarded(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
  if (context == 0)
    return;  // the session's and the connections' own notifications
  try {
    onStatus(context, status, info, length);
  } catch (...) {
  }
}

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport(runtime::EventLoop& loop, std::unique_ptr<ProxySettings> proxy)
      : shared_(std::make_shared<Shared>(loop)),
        proxy_(std::move(proxy)),
        underWine_(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
                   nullptr) {
    shared_->networkFailed = proxy_->networkFailureReporter();
    session_ =
        win32::UniqueInternet(::WinHttpOpen(L"Tessivar", proxy_->accessType(), proxy_->proxyName(),
                                            proxy_->proxyBypass(), WINHTTP_FLAG_ASYNC));
    if (session_) {
      // As many connections per server as a browser opens; more requests
      // wait for one of them.
      DWORD connections = 6;
      ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                         sizeof(connections));
      // Compressed answers where WinHTTP decodes them (Windows 8.1 on); it
      // then sends Accept-Encoding itself. Elsewhere answers come plain.
      DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
      ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_DECOMPRESSION, &decompression,
                         sizeof(decompression));
      ::WinHttpSetStatusCallback(
          session_.get(), onStatusGuarded,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    }
  }

  ~WinHttpTransport() override {
    *shared_->alive = false;
    std::vector<std::shared_ptr<Exchange>> open;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      for (auto& [id, exchange] : shared_->unfinished) {
        if (auto held = exchange.lock())
          open.push_back(std::move(held));
      }
    }
    // Outside the lock: closing may call back at once.
    for (const auto& exchange : open)
      exchange->finish("WinHTTP: the transport was closed");
  }

  // Wine's WinHTTP completes a read that ends a chunk only once the next
  // chunk's size line has come, so a stream's latest chunk waits for the
  // following one (the next keep-alive, up to 30 s later).
  bool handsOutPiecesAsTheyCome() const override { return !underWine_; }

  void send(HttpRequest request, HttpCompletion done) override {
    auto fail = [&](std::string reason) {
      shared_->loop.post(
          [alive = shared_->alive, done = std::move(done), reason = std::move(reason)] {
            if (*alive)
              done(HttpResult{std::nullopt, reason});
          });
    };
    if (!session_)
      return fail(describeError(ERROR_WINHTTP_NOT_INITIALIZED));

    std::wstring url = toWide(request.url);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
      return fail(describeError(::GetLastError()));
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.method = toWide(request.method);
    for (const auto& [name, value] : request.headers)
      target.headers += toWide(name) + L": " + toWide(value) + L"\r\n";
    target.timeout = request.streamed ? request.streamed->idleTimeout() : request.timeout;

    auto exchange = std::make_shared<Exchange>();
    exchange->shared = shared_;
    exchange->body = std::move(request.body);
    exchange->done = std::move(done);
    exchange->streamed = request.streamed;
    exchange->proxyHost = toUtf8(std::wstring(parts.lpszScheme, parts.dwSchemeLength)) + "://" +
                          toUtf8(target.host) + ":" + std::to_string(parts.nPort);
    exchange->id = ExchangeRegistry::instance().add(exchange);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->unfinished.emplace(exchange->id, exchange);
    }
    if (request.streamed) {
      // Only WinHTTP's per-phase timeouts, the receive one for each read.
      request.streamed->onAbort([shared = shared_, id = exchange->id] {
        endUnfinished(*shared, id, "WinHTTP: aborted");
      });
    } else {
      // WinHTTP's own timeouts count per phase; this one bounds the whole,
      // the proxy lookup included.
      shared_->loop.setTimer(
          request.timeout, [shared = shared_, id = exchange->id, timeout = request.timeout] {
            endUnfinished(
                *shared, id,
                "WinHTTP: no complete answer within " + std::to_string(timeout.count()) + " ms");
          });
    }
    std::weak_ptr<Exchange> weak = exchange;
    proxy_->choose(url, exchange->proxyHost,
                   [this, alive = shared_->alive, weak,
                    target = std::move(target)](std::optional<ProxyChoice> proxy) {
                     auto held = weak.lock();
                     if (*alive && held)
                       start(*held, target, proxy);
                   });
  }

 private:
  struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
    bool secure = false;
    std::wstring method;
    std::wstring headers;
    std::chrono::milliseconds timeout{};
  };

  // Opens the request and sends it; on the loop's thread.
  void start(Exchange& exchange, const Target& target, const std::optional<ProxyChoice>& proxy) {
    {
      std::lock_guard lock(shared_->mutex);
      if (exchange.finished)
        return;  // its deadline passed while the proxy was looked up
    }
    exchange.connection = win32::UniqueInternet(
        ::WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    if (!exchange.connection)
      return exchange.fail(::GetLastError());
    win32::UniqueInternet handle(::WinHttpOpenRequest(
        exchange.connection.get(), target.method.c_str(), target.path.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle)
      return exchange.fail(::GetLastError());
    const int timeout = static_cast<int>(target.timeout.count());
    ::WinHttpSetTimeouts(handle.get(), timeout, timeout, timeout, timeout);
    if (proxy)
      ProxySettings::apply(handle.get(), *proxy);
    DWORD_PTR context = exchange.id;
    if (!::WinHttpSetOption(handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)))
      return exchange.fail(::GetLastError());
    // From here on the handle is the exchange's; it ends in HANDLE_CLOSING.
    exchange.request.own(handle.release());
    auto bodyLength = static_cast<DWORD>(exchange.body.size());
    exchange.callOnHandle([&](HINTERNET h) {
      return ::WinHttpSendRequest(
                 h, target.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : target.headers.c_str(),
                 static_cast<DWORD>(-1),
                 bodyLength == 0 ? WINHTTP_NO_REQUEST_DATA : exchange.body.data(), bodyLength,
                 bodyLength, context) != FALSE;
    });
  }

  std::shared_ptr<Shared> shared_;
  // Gone with the transport, so no lookup posts to the loop after it.
  std::unique_ptr<ProxySettings> proxy_;
  const bool underWine_;
  win32::UniqueInternet session_;
};

}  // namespace

std::unique_ptr<HttpTransport> makeWinHttpTransport(runtime::EventLoop& loop,
                                                    std::unique_ptr<ProxySettings> proxy) {
  return std::make_unique<WinHttpTransport>(loop, std::move(proxy));
}

std::unique_ptr<HttpTransport> makeHttpTransport(runtime::EventLoop& loop) {
  return makeWinHttpTransport(loop, std::make_unique<ProxySettings>(loop));
}

}  // namespace tessivar::cloud
