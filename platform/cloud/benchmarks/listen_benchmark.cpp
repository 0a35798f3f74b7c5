// Listening against the local emulator (run it through
// cmake/with-cloud-emulator): how long a write takes to arrive as a change,
// over the Listen stream and by polling at the compiled-in interval; the
// reads each way is billed while the collection is idle and per change; and
// what one look at a 10,000-document collection costs in time and bytes.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/cloud/cloud_defaults.h"
#include "platform/cloud/field_value_json.h"
#include "platform/cloud/stream_listener.h"

namespace tessivar::cloud {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Adds up the bytes of the answers that pass, and the reads that the pages
// of a listing are billed: one per document, one for an empty page.
class MeasuringTransport final : public HttpTransport {
 public:
  explicit MeasuringTransport(HttpTransport& inner) : inner_(inner) {}
  void send(HttpRequest request, HttpCompletion done) override {
    const bool listing = request.method == "GET" && request.url.find("/v1/") != std::string::npos;
    inner_.send(std::move(request), [this, listing, done = std::move(done)](HttpResult result) {
      if (result.response) {
        bytes += result.response->body.size();
        if (listing && isSuccess(result))
          listedReads += readsOf(result.response->body);
      }
      done(std::move(result));
    });
  }
  std::size_t bytes = 0;
  long long listedReads = 0;

 private:
  static long long readsOf(const std::string& body) {
    json page = json::parse(body, nullptr, false);
    auto documents = page.is_object() ? page.find("documents") : page.end();
    return documents != page.end() && documents->is_array()
               ? std::max<long long>(1, static_cast<long long>(documents->size()))
               : 1;
  }
  HttpTransport& inner_;
};

struct Cloud {
  std::string url;
  std::unique_ptr<runtime::EventLoop> loop = runtime::makeEventLoop();
  std::unique_ptr<HttpTransport> transport = makeHttpTransport(*loop);
  MeasuringTransport measuring{*transport};
  Tokens user;
  std::unique_ptr<IdentityClient> identity;
  std::unique_ptr<AuthSession> session;
  std::unique_ptr<FirestoreClient> firestore;

  HttpResult call(const std::string& method, const std::string& path, const json& body) {
    HttpRequest request{method, url + path, {{"Authorization", "Bearer owner"}}, {}};
    if (!body.is_null()) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body.dump();
    }
    std::optional<HttpResult> out;
    transport->send(request, [&](HttpResult r) { out = std::move(r); });
    loop->runUntil([&] { return out.has_value(); }, 60s);
    return out.value_or(HttpResult{std::nullopt, "no answer"});
  }

  bool signIn() {
    std::string project = "/emulator/v1/projects/demo-tessivar";
    call("DELETE", project + "/databases/(default)/documents", nullptr);
    call("DELETE", project + "/accounts", nullptr);
    HttpResult answer =
        call("POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-api-key",
             {{"email", "bench@example.com"}, {"password", "bench-pass"}});
    if (!isSuccess(answer))
      return false;
    json body = json::parse(answer.response->body);
    user = {body["localId"], body["email"], body["idToken"], body["refreshToken"],
            std::chrono::seconds(std::stoll(body["expiresIn"].get<std::string>()))};
    identity = std::make_unique<IdentityClient>(
        *transport, IdentityEndpoints{url + "/identitytoolkit.googleapis.com/v1/",
                                      url + "/securetoken.googleapis.com/v1/", "demo-api-key"});
    session = std::make_unique<AuthSession>(*identity, *loop, user);
    firestore = std::make_unique<FirestoreClient>(measuring, *loop, *session,
                                                  FirestoreEndpoint{url + "/v1/", "demo-tessivar"});
    return true;
  }

  std::string collection() const { return "timing_sessions/" + user.uid + "/session_data_1"; }

  void createRecords(int count) {
    int next = 0;
    int finished = 0;
    std::function<void()> startOne = [&] {
      int i = next++;
      HttpRequest request{"POST",
                          url + "/v1/" + firestore->documentsRoot() + "/" + collection() +
                              "?documentId=r" + std::to_string(100000 + i),
                          {{"Authorization", "Bearer owner"}, {"Content-Type", "application/json"}},
                          json{{"fields", record(i)}}.dump()};
      transport->send(request, [&](HttpResult) {
        ++finished;
        if (next < count)
          startOne();
      });
    };
    for (int i = 0; i < std::min(6, count); ++i)
      startOne();
    loop->runUntil([&] { return finished == count; }, 1800s);
  }

  static json record(long long time) {
    return encodeFields({{"msgCmd", std::int64_t{0}},
                         {"bib", std::int64_t{7}},
                         {"chN", std::int64_t{1}},
                         {"inSqn", std::int64_t{time % 10000}},
                         {"time", std::int64_t{time}}});
  }
};

std::optional<Cloud*> cloudOrSkip(benchmark::State& state) {
  static std::unique_ptr<Cloud> cloud;
  const char* url = std::getenv("TESSIVAR_EMULATOR_URL");
  if (url == nullptr) {
    state.SkipWithError("TESSIVAR_EMULATOR_URL is not set: run through cmake/with-cloud-emulator");
    return std::nullopt;
  }
  cloud = std::make_unique<Cloud>();
  cloud->url = url;
  if (!cloud->signIn()) {
    state.SkipWithError("sign-up at the emulator failed");
    return std::nullopt;
  }
  return cloud.get();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

ListenOptions optionsFor(benchmark::State& state) {
  ListenOptions options = defaultListenOptions();
  options.transport = state.range(0) == 0 ? ListenTransport::Polling : ListenTransport::Stream;
  return options;
}

// One write, through the REST API, until the listener hands over the change,
// beside N documents already there. Arguments: 0 polling or 1 the Listen
// stream, and N.
void BM_ListenLatency(benchmark::State& state) {
  auto cloud = cloudOrSkip(state);
  if (!cloud)
    return;
  Cloud& c = **cloud;
  const ListenOptions options = optionsFor(state);
  c.createRecords(static_cast<int>(state.range(1)));
  int changes = 0;
  int snapshots = 0;
  auto listener = listenToCollection(
      *c.firestore, *c.loop, c.collection(), options,
      [&](const Snapshot& snapshot) {
        ++snapshots;
        changes += static_cast<int>(snapshot.changes.size());
      },
      [&](const CloudError& error) { state.SkipWithError(error.toString().c_str()); });
  c.loop->runUntil([&] { return snapshots > 0; }, 600s);
  const int before = changes;  // the first snapshot's
  std::vector<double> latencies;
  int written = 0;
  // Writes come at any moment of the interval, not just after a look.
  std::mt19937 random(12345);
  std::uniform_int_distribution<long long> phase(0, kListenInterval.count() - 1);
  for (auto _ : state) {
    if (options.transport == ListenTransport::Polling) {
      bool due = false;
      c.loop->setTimer(std::chrono::milliseconds(phase(random)), [&] { due = true; });
      c.loop->runUntil([&] { return due; }, kListenInterval * 2);
    }
    auto start = std::chrono::steady_clock::now();
    c.call("POST",
           "/v1/" + c.firestore->documentsRoot() + "/" + c.collection() + "?documentId=w" +
               std::to_string(written++),
           {{"fields", Cloud::record(written)}});
    c.loop->runUntil([&] { return changes - before >= written; }, 60s);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    latencies.push_back(took.count());
    state.SetIterationTime(took.count() / 1000);
  }
  state.counters["documents"] = static_cast<double>(state.range(1));
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  state.counters["interval_ms"] = static_cast<double>(kListenInterval.count());
}
BENCHMARK(BM_ListenLatency)
    ->ArgNames({"stream", "documents"})
    ->ArgsProduct({{0, 1}, {0, 1000, 10000}})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reads billed while N documents sit idle (scaled to an hour) and per
// change. The stream's reads come from the emulator's counter of listen
// reads, polling's from the pages it listed. Arguments: 0 polling or 1 the
// stream, and N.
void BM_ListenReads(benchmark::State& state) {
  auto cloud = cloudOrSkip(state);
  if (!cloud)
    return;
  Cloud& c = **cloud;
  const ListenOptions options = optionsFor(state);
  const bool stream = options.transport == ListenTransport::Stream;
  c.createRecords(static_cast<int>(state.range(1)));
  auto reads = [&] {
    if (!stream)
      return c.measuring.listedReads;
    HttpResult answer = c.call("GET", "/emulator/v1/reads", nullptr);
    return isSuccess(answer) ? json::parse(answer.response->body).value("reads", 0LL) : 0LL;
  };
  auto pause = [&](std::chrono::milliseconds time) {
    bool over = false;
    c.loop->setTimer(time, [&] { over = true; });
    c.loop->runUntil([&] { return over; }, time + 10s);
  };
  // A minute: twelve looks or so when polling, so a look cut by the
  // window's end weighs little.
  constexpr auto kIdle = 60s;
  constexpr int kChanges = 10;
  double idlePerHour = 0;
  double perChange = 0;
  for (auto _ : state) {
    int snapshots = 0;
    int changes = 0;  // after the first snapshot
    auto listener = listenToCollection(
        *c.firestore, *c.loop, c.collection(), options,
        [&](const Snapshot& snapshot) {
          if (snapshots++ > 0)
            changes += static_cast<int>(snapshot.changes.size());
        },
        [&](const CloudError& error) { state.SkipWithError(error.toString().c_str()); });
    c.loop->runUntil([&] { return snapshots > 0; }, 600s);
    long long before = reads();
    pause(kIdle);
    idlePerHour = static_cast<double>(reads() - before) * (3600s / kIdle);
    before = reads();
    for (int i = 0; i < kChanges; ++i) {
      c.call("PATCH",
             "/v1/" + c.firestore->documentsRoot() + "/" + c.collection() + "/change" +
                 std::to_string(i),
             {{"fields", Cloud::record(i)}});
      c.loop->runUntil([&] { return changes > i; }, 60s);
    }
    perChange = static_cast<double>(reads() - before) / kChanges;
  }
  state.counters["documents"] = static_cast<double>(state.range(1));
  state.counters["idle_reads_per_hour"] = idlePerHour;
  state.counters["reads_per_change"] = perChange;
}
BENCHMARK(BM_ListenReads)
    ->ArgNames({"stream", "documents"})
    ->ArgsProduct({{0, 1}, {0, 1000, 10000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The first snapshot of 10,000 documents with the record mask: one complete
// look (every page) when polling, the target's state over the stream.
// Argument: 0 polling, 1 the Listen stream. The bytes are a look's (the
// stream's pieces are not collected bodies).
void BM_FirstSnapshotOfTenThousand(benchmark::State& state) {
  auto cloud = cloudOrSkip(state);
  if (!cloud)
    return;
  Cloud& c = **cloud;
  const ListenOptions options = optionsFor(state);
  c.createRecords(10000);
  std::size_t documents = 0;
  for (auto _ : state) {
    c.measuring.bytes = 0;
    bool done = false;
    auto listener = listenToCollection(
        *c.firestore, *c.loop, c.collection(), options,
        [&](const Snapshot& snapshot) {
          documents = snapshot.changes.size();
          done = true;
        },
        [&](const CloudError& error) { state.SkipWithError(error.toString().c_str()); });
    c.loop->runUntil([&] { return done; }, 600s);
  }
  state.counters["documents"] = static_cast<double>(documents);
  if (options.transport == ListenTransport::Polling)
    state.counters["bytes_per_look"] = static_cast<double>(c.measuring.bytes);
}
BENCHMARK(BM_FirstSnapshotOfTenThousand)
    ->ArgName("stream")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar::cloud
