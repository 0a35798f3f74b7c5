// WinHTTP in asynchronous mode: WinHTTP's own threads drive each request
// through its callback (send, headers, data, read), and the result is posted
// to the loop. Server certificates are validated (the flags that would ignore
// their errors are never set); the user's proxy settings apply.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cloud/http_transport.h"
#include "platform/cloud/win32/proxy_settings.h"
#include "platform/cloud/win32/wide_text.h"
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

// What outlives the transport for as long as WinHTTP may still call back.
struct Shared {
  runtime::EventLoop& loop;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // loop thread only
  std::mutex mutex;
  std::map<std::uint64_t, struct Exchange*> open;  // requests not yet closed, by id
  std::uint64_t nextId = 1;
  // Set by the transport's destructor: WinHTTP may still call back after it,
  // when the loop may be gone too, so nothing is posted any more.
  bool closed = false;
};

// One request from WinHttpOpenRequest to its HANDLE_CLOSING callback, which
// deletes it.
struct Exchange {
  std::shared_ptr<Shared> shared;
  HttpCompletion done;
  std::string body;
  win32::UniqueInternet connection;
  std::uint64_t id = 0;
  // Closed through close() or by the deadline, owned until then; read by
  // WinHTTP's threads while the loop's deadline may take it.
  std::atomic<HINTERNET> request = nullptr;
  HttpResponse response;
  std::string chunk;
  bool finished = false;  // under shared->mutex

  // Hands the result to the loop once, then closes the request; WinHTTP
  // answers with HANDLE_CLOSING, where the exchange ends.
  void finish(std::string transportError) {
    HttpCompletion completion;
    {
      std::lock_guard lock(shared->mutex);
      if (finished)
        return;
      finished = true;
      if (shared->closed)
        return;
      completion = std::move(done);
    }
    HttpResult result;
    if (transportError.empty()) {
      result.response = std::move(response);
    } else {
      result.transportError = std::move(transportError);
    }
    shared->loop.post([alive = shared->alive, done = std::move(completion),
                       result = std::move(result)]() mutable {
      if (*alive)
        done(std::move(result));
    });
    close();
  }

  void close() {
    HINTERNET handle = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->open.erase(id) == 0)
        return;
      handle = request.exchange(nullptr);
    }
    ::WinHttpCloseHandle(handle);
  }

  void readNext() {
    if (!::WinHttpQueryDataAvailable(request, nullptr))
      finish(describeError(::GetLastError()));
  }

  void onHeaders() {
    DWORD status = 0;
    DWORD size = sizeof(status);
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<int>(status);
    size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      response.headers = parseRawHeaders(toUtf8(raw));
    }
    readNext();
  }

  void onDataAvailable(DWORD available) {
    if (available == 0) {
      finish({});
      return;
    }
    chunk.resize(available);
    if (!::WinHttpReadData(request, chunk.data(), available, nullptr)) {
      finish(describeError(::GetLastError()));
    }
  }

  void onRead(DWORD length) {
    response.body.append(chunk.data(), length);
    if (length == 0) {
      finish({});
    } else {
      readNext();
    }
  }
};

// The deadline of a request that has not finished: it ends as timed out.
// Runs on the loop's thread.
void expire(Shared& shared, std::uint64_t id, std::chrono::milliseconds timeout) {
  HINTERNET handle = nullptr;
  HttpCompletion completion;
  {
    std::lock_guard lock(shared.mutex);
    auto it = shared.open.find(id);
    if (it == shared.open.end() || it->second->finished)
      return;
    it->second->finished = true;
    completion = std::move(it->second->done);
    handle = it->second->request.exchange(nullptr);
    shared.open.erase(it);
  }
  ::WinHttpCloseHandle(handle);
  if (*shared.alive) {
    completion(HttpResult{std::nullopt, "WinHTTP: no complete answer within " +
                                            std::to_string(timeout.count()) + " ms"});
  }
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr)
    return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!::WinHttpReceiveResponse(exchange->request, nullptr)) {
        exchange->finish(describeError(::GetLastError()));
      }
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
      exchange->finish(describeError(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError));
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete exchange;
      break;
    default:
      break;
  }
}

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(runtime::EventLoop& loop) : shared_(std::make_shared<Shared>(loop)) {
    session_ =
        win32::UniqueInternet(::WinHttpOpen(L"Tessivar", proxy_.accessType(), proxy_.proxyName(),
                                            proxy_.proxyBypass(), WINHTTP_FLAG_ASYNC));
    if (session_) {
      // As many connections per server as a browser opens; more requests
      // wait for one of them.
      DWORD connections = 6;
      ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections,
                         sizeof(connections));
      ::WinHttpSetStatusCallback(
          session_.get(), onStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    }
  }

  ~WinHttpTransport() override {
    *shared_->alive = false;
    // Handles are taken under the lock (an exchange may be finishing on a
    // WinHTTP thread) and closed outside it (closing calls back).
    std::vector<HINTERNET> requests;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      for (auto& [id, exchange] : shared_->open)
        requests.push_back(exchange->request.exchange(nullptr));
      shared_->open.clear();
    }
    for (HINTERNET request : requests)
      ::WinHttpCloseHandle(request);
  }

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
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    std::wstring schemeAndHost(parts.lpszScheme, parts.dwSchemeLength);
    schemeAndHost += L"://" + host + L":" + std::to_wstring(parts.nPort);

    auto exchange = std::make_unique<Exchange>();
    exchange->shared = shared_;
    exchange->body = std::move(request.body);
    exchange->connection =
        win32::UniqueInternet(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!exchange->connection)
      return fail(describeError(::GetLastError()));
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    std::wstring method = toWide(request.method);
    win32::UniqueInternet handle(::WinHttpOpenRequest(exchange->connection.get(), method.c_str(),
                                                      path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!handle)
      return fail(describeError(::GetLastError()));

    int timeout = static_cast<int>(request.timeout.count());
    ::WinHttpSetTimeouts(handle.get(), timeout, timeout, timeout, timeout);
    proxy_.applyTo(handle.get(), url, schemeAndHost);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      headers += toWide(name) + L": " + toWide(value) + L"\r\n";
    }

    // From here on WinHTTP owns the exchange: it ends in HANDLE_CLOSING.
    Exchange* raw = exchange.release();
    raw->done = std::move(done);
    raw->request = handle.release();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(raw);
    ::WinHttpSetOption(raw->request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
    {
      std::lock_guard lock(shared_->mutex);
      raw->id = shared_->nextId++;
      shared_->open.emplace(raw->id, raw);
    }
    // WinHTTP's own timeouts count per phase; this one bounds the whole.
    shared_->loop.setTimer(request.timeout,
                           [shared = shared_, id = raw->id, timeout = request.timeout] {
                             expire(*shared, id, timeout);
                           });
    auto bodyLength = static_cast<DWORD>(raw->body.size());
    if (!::WinHttpSendRequest(
            raw->request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(-1), bodyLength == 0 ? WINHTTP_NO_REQUEST_DATA : raw->body.data(),
            bodyLength, bodyLength, context)) {
      raw->finish(describeError(::GetLastError()));
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
  ProxySettings proxy_;
  win32::UniqueInternet session_;
};

}  // namespace

std::unique_ptr<HttpTransport> makeHttpTransport(runtime::EventLoop& loop) {
  return std::make_unique<WinHttpTransport>(loop);
}

}  // namespace tessivar::cloud
