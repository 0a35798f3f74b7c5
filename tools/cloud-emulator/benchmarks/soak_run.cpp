/*
 * Measures one attack on an emulator. The constructor starts two threads: one makes an ordinary
 * request every 100 ms and records how long each answer took, and one polls the emulator's
 * resident memory every 100 ms and raises the ceiling flag that going() reports. finish sets
 * stopping_, joins both threads, reads peak and settled memory from /proc, and turns the recorded
 * latencies into counts, slowest and 99th percentile. Each run's figures are added to a static
 * list that print_table prints.
 */
#include "tools/cloud-emulator/benchmarks/soak_run.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "tools/cloud-emulator/tests/emulator_client.h"

namespace tessivar::emulator::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::seconds SoakRun::duration{60};
std::vector<SoakFigures> SoakRun::results_;

// The deadline is fixed here from duration, so --seconds must be set before the first run is
// built, as main does before RUN_ALL_TESTS.
SoakRun::SoakRun(std::string attack)
    : attack_(std::move(attack)), deadline_(Clock::now() + duration) {
  ordinary_ = std::thread([this] { ask_as_ordinary_client(); });
  watch_ = std::thread([this] { watch_memory(); });
}

SoakRun::~SoakRun() {
  if (!finished_) {
    // Joins the threads when a test leaves without calling finish; destroying a joinable
    // std::thread would call std::terminate.
    finish("ended early");
  }
}

bool SoakRun::going() const {
  return !hit_ceiling_ && Clock::now() < deadline_;
}

// What an operator's program does meanwhile: a request on a new
// connection, answered or not within 10 s, ten times a second.
void SoakRun::ask_as_ordinary_client() {
  const std::string path = firestore_path("timing_sessions/u/session_data_1/missing");
  const httplib::Headers admin = {{"Authorization", std::string("Bearer ") + kAdminToken}};
  while (!stopping_) {
    const auto start = Clock::now();
    httplib::Client client("127.0.0.1", port());
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    auto result = client.Get(path, admin);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++made_;
      // Only a 404 counts as answered; a failed connection, a timeout or any other status counts
      // as made but not answered.
      if (result && result->status == 404) {
        latencies_.push_back(seconds);
      }
    }
    // Keeps a pace of ten a second; a request slower than 100 ms is followed by the next at once.
    std::this_thread::sleep_until(start + 100ms);
  }
}

// Parses a line such as "VmRSS:   307200 kB" into 300 MB; gives 0 if the field or the file is
// missing.
double SoakRun::rss_mb(const char* field) const {
  std::ifstream status("/proc/" + std::to_string(emulator_.pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      std::istringstream fields(line.substr(std::string(field).size()));
      double kilobytes = 0;
      fields >> kilobytes;
      return kilobytes / 1024;
    }
  }
  return 0;
}

void SoakRun::watch_memory() {
  while (!stopping_) {
    if (rss_mb("VmRSS:") > kCeilingMb) {
      hit_ceiling_ = true;
    }
    std::this_thread::sleep_for(100ms);
  }
}

SoakFigures SoakRun::finish(std::string done) {
  finished_ = true;
  stopping_ = true;
  ordinary_.join();
  watch_.join();
  SoakFigures figures;
  figures.attack = attack_;
  figures.done = std::move(done);
  figures.hit_ceiling = hit_ceiling_;
  // VmHWM is the kernel's peak resident size, so it also catches peaks that fall between the 100
  // ms polls.
  figures.peak_rss_mb = rss_mb("VmHWM:");
  // Long enough for connections to close and sessions' GETs to end.
  std::this_thread::sleep_for(3s);
  figures.rss_after_mb = rss_mb("VmRSS:");
  std::sort(latencies_.begin(), latencies_.end());
  figures.ordinary_made = made_;
  figures.ordinary_answered = static_cast<int>(latencies_.size());
  if (!latencies_.empty()) {
    figures.slowest_seconds = latencies_.back();
    // The index is always below the size; with 600 answers it picks entry 594, and with 1 answer
    // it picks entry 0.
    figures.p99_seconds = latencies_[latencies_.size() * 99 / 100];
  }
  results_.push_back(figures);
  return figures;
}

void SoakRun::print_table() {
  std::printf("\n%-28s %10s %10s %12s %9s %9s  %s\n", "attack", "peak RSS", "RSS after", "ordinary",
              "slowest", "p99", "what it did");
  for (const auto& f : results_) {
    char peak[32];
    // The ">" marks a peak whose attack was cut short at the ceiling.
    std::snprintf(peak, sizeof peak, "%s%.0f MB", f.hit_ceiling ? ">" : "", f.peak_rss_mb);
    char answered[32];
    std::snprintf(answered, sizeof answered, "%d/%d", f.ordinary_answered, f.ordinary_made);
    std::printf("%-28s %10s %7.0f MB %12s %7.2f s %7.2f s  %s\n", f.attack.c_str(), peak,
                f.rss_after_mb, answered, f.slowest_seconds, f.p99_seconds, f.done.c_str());
  }
  std::fflush(stdout);
}

}  // namespace tessivar::emulator::testing
