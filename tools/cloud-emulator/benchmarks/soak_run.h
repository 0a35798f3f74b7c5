#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/cloud-emulator/testing/emulator_process.h"

namespace tessivar::emulator::testing {

// What one attack left behind.
struct SoakFigures {
  std::string attack;
  double peak_rss_mb = 0;
  double rss_after_mb = 0;  // a few seconds after the attack stopped
  bool hit_ceiling = false;
  int ordinary_made = 0;
  int ordinary_answered = 0;
  double slowest_seconds = 0;
  double p99_seconds = 0;
  std::string done;  // what the attack did, in its own words
};

// One attack's run: a fresh emulator, an ordinary client that asks it for a
// document every 100 ms on a connection of its own, and a watch on the
// emulator's memory that ends the attack early past a ceiling (so a soak
// never takes the machine's memory).
class SoakRun {
 public:
  // How long each attack lasts.
  static std::chrono::seconds duration;
  static constexpr double kCeilingMb = 3072;

  explicit SoakRun(std::string attack);
  ~SoakRun();
  SoakRun(const SoakRun&) = delete;
  SoakRun& operator=(const SoakRun&) = delete;

  int port() const { return emulator_.port(); }
  // Until the attack's time is up or the emulator passed the ceiling.
  bool going() const;
  // Stops the ordinary client and the watch, lets the emulator settle and
  // takes the figures, which are also kept for the closing table.
  SoakFigures finish(std::string done);

  static const std::vector<SoakFigures>& results() { return results_; }
  // The figures of every attack, one line each.
  static void print_table();

 private:
  void ask_as_ordinary_client();
  void watch_memory();
  double rss_mb(const char* field) const;

  std::string attack_;
  EmulatorProcess emulator_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hit_ceiling_{false};
  std::mutex mutex_;
  std::vector<double> latencies_;  // seconds, of the answered requests
  int made_ = 0;
  std::thread ordinary_;
  std::thread watch_;
  bool finished_ = false;

  static std::vector<SoakFigures> results_;
};

}  // namespace tessivar::emulator::testing
