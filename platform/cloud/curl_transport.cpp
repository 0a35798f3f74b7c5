// libcurl's multi interface on one worker thread: requests are handed over
// under a lock, answers are posted back to the loop.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/cloud/http_transport.h"

namespace tessivar::cloud {
namespace {

// More requests to one host wait for a free connection, as in a browser;
// servers with small thread pools serve kept-alive connections one by one.
constexpr long kMaxConnectionsPerHost = 6;

// One request's life on the worker. send creates it on the loop's thread and hands it over. After
// that the worker owns it until finish or dropAbandoned, and its destructor frees the easy handle
// and the header list.
struct Transfer {
  HttpRequest request;
  HttpCompletion done;
  runtime::EventLoop* loop = nullptr;
  std::shared_ptr<bool> alive;  // the transport's
  // Set on the loop's thread by StreamedBody::abort, read by the worker.
  std::shared_ptr<std::atomic<bool>> abandoned;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  bool bodyTooLarge = false;
  // libcurl writes its detailed reason here through CURLOPT_ERRORBUFFER; when it is not empty it
  // is preferred over curl_easy_strerror.
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    if (headers != nullptr)
      curl_slist_free_all(headers);
  }
};

// libcurl hands over the body after decoding gzip; a short count makes it
// fail the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // A streamed request with a 2xx status has each piece posted to the loop as it comes. A non-2xx
  // streamed answer falls through and is buffered, so its completion carries the error body.
  if (transfer->request.streamed) {
    // Returning 0 makes libcurl fail the write and end the transfer.
    if (transfer->abandoned->load())
      return 0;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      transfer->loop->post([alive = transfer->alive, streamed = transfer->request.streamed,
                            piece = std::string(data, bytes)] {
        // `alive` is read on the loop's thread, so pieces posted before the transport was
        // destroyed are dropped there.
        if (*alive)
          streamed->deliver(piece);
      });
      return bytes;
    }
  }
  // Written as a subtraction so the sum cannot overflow. body.size() never exceeds the limit,
  // because only pieces that fit are appended. With a limit of 10 and 8 bytes held, a 3-byte piece
  // exceeds the 2 left and fails the transfer.
  if (bytes > kMaxResponseBodyBytes - transfer->response.body.size()) {
    transfer->bodyTooLarge = true;
    return 0;
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  // Lines come raw, so "Content-Type: text/html\r\n" becomes ("content-type", "text/html"). A
  // status line starts a new response, which drops the previous response's headers.
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response.headers.clear();  // a new response (after a redirect or 100)
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto begin = line.find_first_not_of(" \t", colon + 1);
    auto end = line.find_last_not_of(" \t\r\n");
    // A header with nothing after the colon gives begin npos or end before begin, and both map to
    // an empty value.
    std::string value =
        begin == std::string::npos || end < begin ? "" : line.substr(begin, end - begin + 1);
    transfer->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(runtime::EventLoop& loop) : loop_(loop) {
    static std::once_flag globalInit;
    // curl_global_init must run once per process, before any other libcurl call, so every
    // transport shares this call_once.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
    worker_ = std::thread([this] { run(); });
  }

  ~CurlTransport() override {
    *alive_ = false;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Wakes the worker from curl_multi_poll, so it sees stopping_ without waiting out its
    // one-second poll.
    curl_multi_wakeup(multi_);
    // The worker must have left run before the multi handle is cleaned up; run detaches the
    // handles still running, and they are freed with its local vector.
    worker_.join();
    curl_multi_cleanup(multi_);
  }

  void send(HttpRequest request, HttpCompletion done) override {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    transfer->loop = &loop_;
    transfer->alive = alive_;
    if (transfer->request.streamed) {
      transfer->abandoned = std::make_shared<std::atomic<bool>>(false);
      // Runs on the loop's thread and only flags the transfer; the worker drops it on its next
      // pass. The `alive` check keeps multi_ from being touched once destruction has begun.
      transfer->request.streamed->onAbort([this, alive = alive_, abandoned = transfer->abandoned] {
        abandoned->store(true);
        if (*alive)
          curl_multi_wakeup(multi_);
      });
    }
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    // The wakeup comes after the lock is released; the worker takes the transfer from incoming_ on
    // its next pass.
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    std::vector<std::unique_ptr<Transfer>> running;
    for (;;) {
      // incoming_ is swapped out under the lock, so transfers are started without holding mutex_.
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        // stopping_ is checked only here, so a transfer still in incoming_ at shutdown is never
        // started and its completion never runs.
        if (stopping_)
          break;
        fresh.swap(incoming_);
      }
      for (auto& transfer : fresh) {
        if (start(*transfer)) {
          running.push_back(std::move(transfer));
        } else {
          finish(std::move(transfer), "could not start the request");
        }
      }
      // Runs before curl_multi_perform, so an aborted stream gets no further work.
      dropAbandoned(running);
      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE)
          continue;
        // Finished handles are matched back to their Transfer by the easy pointer.
        auto it = std::find_if(running.begin(), running.end(),
                               [&](const auto& t) { return t->easy == message->easy_handle; });
        if (it == running.end())
          continue;
        std::unique_ptr<Transfer> transfer = std::move(*it);
        running.erase(it);
        curl_multi_remove_handle(multi_, transfer->easy);
        CURLcode code = message->data.result;
        // CURLE_OK with any status, including 4xx and 5xx, counts as a response; the caller
        // classifies it.
        if (code == CURLE_OK) {
          long status = 0;
          curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
          transfer->response.status = static_cast<int>(status);
          finish(std::move(transfer), {});
        } else if (transfer->bodyTooLarge) {
          finish(std::move(transfer),
                 "the answer is larger than " + std::to_string(kMaxResponseBodyBytes) + " bytes");
        } else {
          std::string reason =
              transfer->errorText[0] != '\0' ? transfer->errorText : curl_easy_strerror(code);
          finish(std::move(transfer), reason);
        }
      }
      // Waits up to one second for socket activity or a wakeup from send, an abort or the
      // destructor.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Easy handles must leave the multi before they are cleaned up, which happens when `running`
    // is destroyed.
    for (auto& transfer : running)
      curl_multi_remove_handle(multi_, transfer->easy);
  }

  // Streamed transfers whose reader went away end without a completion.
  void dropAbandoned(std::vector<std::unique_ptr<Transfer>>& running) {
    std::erase_if(running, [&](const std::unique_ptr<Transfer>& t) {
      if (!t->abandoned || !t->abandoned->load())
        return false;
      curl_multi_remove_handle(multi_, t->easy);
      return true;
    });
  }

  bool start(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr)
      return false;
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    std::chrono::milliseconds limit = t.request.timeout;
    if (t.request.streamed) {
      // No overall deadline; less than a byte a second for the idle time
      // (whole seconds, rounded up) ends it.
      limit = t.request.streamed->idleTimeout();
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Whole seconds, rounded up: an idle timeout of 2500 ms gives 3 s.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((limit.count() + 999) / 1000));
    } else {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    }
    // The connect phase is capped at 10 s: a 30 s request still gives up connecting after 10 s,
    // and a 4 s request after 4 s.
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min<std::chrono::milliseconds::rep>(limit.count(), 10000)));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // An empty string asks for every encoding libcurl supports, and libcurl decodes it.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (t.request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
      // A POST always gets a body, even an empty one, so a length of 0 is sent. POSTFIELDS does
      // not copy the data, which lives in t.request for as long as the Transfer does.
      if (!t.request.body.empty() || t.request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t.request.body.size()));
      }
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    t.headers = curl_slist_append(t.headers, "Expect:");
    for (const auto& [name, value] : t.request.headers) {
      t.headers = curl_slist_append(t.headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    return curl_multi_add_handle(multi_, e) == CURLM_OK;
  }

  void finish(std::unique_ptr<Transfer> transfer, std::string transportError) {
    HttpResult result;
    if (transportError.empty()) {
      result.response = std::move(transfer->response);
    } else {
      result.transportError = std::move(transportError);
    }
    loop_.post([alive = alive_, streamed = transfer->request.streamed,
                done = std::move(transfer->done), result = std::move(result)]() mutable {
      // A streamed request aborted by its reader gets no completion, even when it finished before
      // the abort.
      if (*alive && !(streamed && streamed->aborted()))
        done(std::move(result));
    });
  }

  runtime::EventLoop& loop_;
  // Read and cleared on the loop's thread only.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  // Guarded by mutex_; set by the destructor and read by the worker.
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<HttpTransport> makeHttpTransport(runtime::EventLoop& loop) {
  return std::make_unique<CurlTransport>(loop);
}

}  // namespace tessivar::cloud
