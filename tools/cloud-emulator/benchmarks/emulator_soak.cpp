// The emulator under the attacks a black-box probe made, each against a
// fresh emulator for a given time while an ordinary client keeps asking it
// for a document: its peak memory, and how many ordinary requests were
// answered and how fast. Run by hand (scripts/soak-emulator); loopback only.
//
//   emulator_soak [--seconds N] [--gtest_filter=Soak.NAME:...]
//
// Targets: the emulator's peak RSS stays below 300 MB under each attack, and
// every ordinary request is answered within 3 s.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/cloud-emulator/benchmarks/soak_run.h"
#include "tools/cloud-emulator/tests/emulator_client.h"
#include "tools/cloud-emulator/tests/listen_channel.h"
#include "tools/cloud-emulator/tests/raw_connection.h"

namespace tessivar::emulator::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMebibyte = 1024 * 1024;

void expect_targets(const SoakFigures& figures) {
  EXPECT_FALSE(figures.hit_ceiling) << figures.attack;
  EXPECT_LT(figures.peak_rss_mb, 300) << figures.attack;
  EXPECT_EQ(figures.ordinary_answered, figures.ordinary_made) << figures.attack;
  EXPECT_LE(figures.slowest_seconds, 3.0) << figures.attack;
}

// Waits `wait`, or less once the attack is over.
void wait_while_going(const SoakRun& run, std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  while (run.going() && Clock::now() < end) {
    std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), 100ms));
  }
}

// Runs `work(i)` on `count` threads until each returns.
template <typename Work>
void on_threads(int count, Work work) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&work, i] { work(i); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

std::string channel_query() {
  return "database=projects%2Fdemo-tessivar%2Fdatabases%2F(default)&VER=8";
}

std::string channel_target(const std::string& query) {
  return "/google.firestore.v1.Firestore/Listen/channel?" + query;
}

// A signed-up user whose session 12 holds 200 documents of 2 KiB, as the
// probe's listeners had: each listen of it carries 400 KiB.
struct Listener {
  explicit Listener(int emulator_port) : port(emulator_port), admin(emulator_port) {
    user = admin.sign_up();
    collection = "timing_sessions/" + user.uid + "/session_data_12";
    for (int i = 0; i < 200; ++i) {
      write(admin, "r" + std::to_string(i), 2048);
    }
  }
  void write(EmulatorClient& client, const std::string& id, std::size_t bytes) const {
    client.patch(firestore_path(collection + "/" + id),
                 {{"fields", {{"t", {{"stringValue", std::string(bytes, 'x')}}}}}}, kAdminToken);
  }
  // A session of the channel listening to the collection.
  ListenChannel session() const {
    ListenChannel channel(port, user.id_token);
    channel.handshake({add_target(collection, 2)});
    return channel;
  }
  std::vector<json> targets(int first_id, int count) const {
    std::vector<json> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(add_target(collection, first_id + i));
    }
    return out;
  }

  int port;
  EmulatorClient admin;
  User user;
  std::string collection;
};

// Statuses seen, counted across threads.
class StatusCount {
 public:
  void add(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[status];
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& [status, count] : counts_) {
      out += (out.empty() ? "" : ", ") + std::to_string(count) + " × " +
             (status == 0 ? std::string("no answer") : std::to_string(status));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<int, int> counts_;
};

int status_of(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// 8 MiB of "=&" (four million pairs without a name) once took 470 MB to
// decode, and the memory stayed taken: to the channel with an unknown SID,
// and to the token route, which needs only the public key; beside them
// bodies just within each route's limit, which are read and decoded.
TEST(Soak, FormBodies) {
  SoakRun run("form bodies, 8 at once");
  struct Target {
    std::string path;
    std::size_t length;
  };
  const std::string channel = channel_target(channel_query() + "&SID=unknown&RID=2&AID=0");
  const std::string token = std::string("/securetoken.googleapis.com/v1/token?key=") + kApiKey;
  const Target targets[] = {
      {channel, 8 * kMebibyte}, {token, 8 * kMebibyte}, {channel, kMebibyte}, {token, 64 * 1024}};
  std::string pairs;
  while (pairs.size() < 8 * kMebibyte) {
    pairs += "=&";
  }
  StatusCount statuses;
  on_threads(8, [&](int i) {
    const Target& target = targets[i % 4];
    while (run.going()) {
      RawConnection connection(run.port());
      connection.send("POST " + target.path +
                      " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: " +
                      std::to_string(target.length) + "\r\n\r\n" + pairs.substr(0, target.length));
      statuses.add(status_of(connection.read_until("\r\n\r\n", 10s)));
    }
  });
  expect_targets(run.finish(statuses.text()));
}

// 800 peers sending a header byte every 2 s once left 0 of 15 ordinary
// requests answered. Each peer that is closed connects again.
TEST(Soak, HeaderTricklers) {
  SoakRun run("800 header tricklers");
  const std::string first_line = "GET " + firestore_path("a/b") + " HTTP/1.1\r\n";
  int connects = 0;
  auto connect = [&] {
    auto peer = std::make_unique<RawConnection>(run.port());
    peer->send(first_line);
    ++connects;
    return peer;
  };
  std::vector<std::unique_ptr<RawConnection>> peers;
  for (int i = 0; i < 800; ++i) {
    peers.push_back(connect());
  }
  while (run.going()) {
    for (auto& peer : peers) {
      if (!peer->send("X")) {
        peer = connect();
      }
    }
    wait_while_going(run, 2s);
  }
  expect_targets(run.finish(std::to_string(connects) + " connections"));
}

// Heads of 64 KiB made of tiny header fields ("a:b"), each of 256 peers
// holding its connection by sending the body it announces a byte every 2 s:
// a field costs a node of its own, so each head once took about 1.8 MB while
// its body was awaited. A peer that is closed connects again.
TEST(Soak, TinyHeaderFields) {
  SoakRun run("256 heads of tiny fields");
  std::string head = "POST " + firestore_path("a/b") + " HTTP/1.1\r\nContent-Length: 1000\r\n";
  while (head.size() + 7 < 64 * 1024 - 2) {
    head += "a:b\r\n";
  }
  head += "\r\n";
  int connects = 0;
  auto connect = [&] {
    auto peer = std::make_unique<RawConnection>(run.port());
    peer->send(head);
    ++connects;
    return peer;
  };
  std::vector<std::unique_ptr<RawConnection>> peers;
  for (int i = 0; i < 256 && run.going(); ++i) {
    peers.push_back(connect());
  }
  while (run.going()) {
    for (auto& peer : peers) {
      if (!peer->send("x")) {
        peer = connect();
      }
    }
    wait_while_going(run, 2s);
  }
  expect_targets(run.finish(std::to_string(connects) + " connections"));
}

// 300 open streaming GETs once held every connection, and other clients met
// an instant reset. A GET that ends or is refused is opened again a second
// later, as a client would.
TEST(Soak, StreamingGets) {
  SoakRun run("300 streaming GETs");
  Listener listener(run.port());
  std::vector<std::unique_ptr<ListenChannel>> channels;
  StatusCount handshakes;
  for (int i = 0; i < 300 && run.going(); ++i) {
    auto channel = std::make_unique<ListenChannel>(run.port(), listener.user.id_token);
    const int status = channel->handshake({add_target(listener.collection, 2)}).status;
    handshakes.add(status);
    if (status == 200) {
      channel->open();
      channels.push_back(std::move(channel));
    }
  }
  StatusCount gets;
  // Long enough for a read to happen: waits count in whole milliseconds.
  const auto look = 5ms;
  while (run.going()) {
    for (auto& channel : channels) {
      AnswerReader& reader = channel->reader();
      if (reader.status() == 0) {
        channel->open_status(look);
      }
      if (reader.status() == 200 && !reader.ended() && !reader.broken()) {
        channel->arrays(1000, look);
      } else if (reader.status() != 0) {
        gets.add(reader.status());
        channel->open();
      }
    }
    wait_while_going(run, 1s);
  }
  expect_targets(run.finish("handshakes " + handshakes.text() + "; GETs ended " + gets.text()));
}

// Sessions opened and never used once cost 0.5 MB each without a cap (2 GB
// after 42 s), and the memory stayed taken after they expired.
TEST(Soak, IdleSessions) {
  SoakRun run("sessions never used");
  Listener listener(run.port());
  StatusCount handshakes;
  on_threads(4, [&](int) {
    while (run.going()) {
      ListenChannel channel(run.port(), listener.user.id_token);
      handshakes.add(channel.handshake({add_target(listener.collection, 2)}).status);
    }
  });
  expect_targets(run.finish("handshakes " + handshakes.text()));
}

// Sessions that each hold nearly as much as one session may (16 MiB): a
// collection of 15 MB listened to by as many sessions as the emulator takes,
// none of which ever reads. 45 of them once held 729 MB, and the 256 that
// were taken would have held 4 GB.
TEST(Soak, FullSessions) {
  SoakRun run("sessions holding 15 MB each");
  Listener listener(run.port());
  for (int i = 0; i < 15; ++i) {
    listener.write(listener.admin, "big" + std::to_string(i), 1000 * 1024);
  }
  StatusCount handshakes;
  std::vector<std::unique_ptr<ListenChannel>> channels;
  while (run.going()) {
    auto channel = std::make_unique<ListenChannel>(run.port(), listener.user.id_token);
    const int status = channel->handshake({add_target(listener.collection, 2)}).status;
    handshakes.add(status);
    if (status == 200) {
      channels.push_back(std::move(channel));
    } else {
      wait_while_going(run, 1s);
    }
  }
  expect_targets(run.finish("handshakes " + handshakes.text()));
}

// One handshake with 1,000 targets once added 500 MB.
TEST(Soak, ThousandTargets) {
  SoakRun run("handshakes of 1,000 targets");
  Listener listener(run.port());
  StatusCount handshakes;
  while (run.going()) {
    ListenChannel channel(run.port(), listener.user.id_token);
    handshakes.add(channel.handshake(listener.targets(1, 1000)).status);
  }
  expect_targets(run.finish("handshakes " + handshakes.text()));
}

// Forward POSTs that name only the SID (no gsessionid, no AID) once added
// 500 MB each: each here adds 1,000 targets more to one session.
TEST(Soak, SidOnlyForwards) {
  SoakRun run("forward POSTs with a SID only");
  Listener listener(run.port());
  ListenChannel channel = listener.session();
  StatusCount forwards;
  for (int ofs = 1; run.going(); ofs += 1000) {
    forwards.add(channel
                     .forward_with(channel_query() + "&SID=" + channel.sid(), ofs,
                                   listener.targets(1000 + ofs, 1000))
                     .status);
  }
  expect_targets(run.finish("forward POSTs " + forwards.text()));
}

// A GET that never reads while documents are written once drove the
// emulator to 2.75 GB for 60 MB of writes, and 1.97 GB stayed.
TEST(Soak, UnreadGet) {
  SoakRun run("a GET never read");
  Listener listener(run.port());
  ListenChannel channel = listener.session();
  channel.open();
  std::size_t written = 0;
  for (int i = 0; run.going(); ++i) {
    listener.write(listener.admin, "w" + std::to_string(i % 500), 10 * 1024);
    written += 10 * 1024;
  }
  expect_targets(run.finish(std::to_string(written / kMebibyte) + " MB written"));
}

// A client that never acknowledges (AID=0 on every GET) once made the session
// keep and resend everything, each answer 0.5 MB larger per round, and such
// a session never expired.
TEST(Soak, NoAcknowledgement) {
  SoakRun run("GETs that never acknowledge");
  Listener listener(run.port());
  ListenChannel channel = listener.session();
  std::atomic<int> rounds{0};
  std::thread writer([&] {
    EmulatorClient client(run.port());
    for (int i = 0; run.going(); ++i) {
      listener.write(client, "w" + std::to_string(i % 500), 1024);
      wait_while_going(run, 50ms);
    }
  });
  while (run.going()) {
    channel.set_aid(0);
    channel.open(true);
    channel.arrays_until_end(35s);
    ++rounds;
  }
  writer.join();
  expect_targets(run.finish(std::to_string(rounds) + " long-polled GETs"));
}

// Every sign-in once left a row that was never pruned.
TEST(Soak, SignIns) {
  SoakRun run("sign-ins");
  User user = EmulatorClient(run.port()).sign_up();
  std::atomic<int> signed_in{0};
  on_threads(4, [&](int) {
    EmulatorClient client(run.port());
    while (run.going()) {
      if (client.sign_in_raw({{"email", user.email}, {"password", user.password}}).status == 200) {
        ++signed_in;
      }
    }
  });
  expect_targets(run.finish(std::to_string(signed_in) + " sign-ins"));
}

}  // namespace
}  // namespace tessivar::emulator::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using tessivar::emulator::testing::SoakRun;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      const int seconds = std::atoi(argv[++i]);
      if (seconds <= 0) {
        std::fprintf(stderr, "emulator_soak: --seconds takes a positive number\n");
        return 2;
      }
      SoakRun::duration = std::chrono::seconds(seconds);
    } else {
      std::fprintf(stderr, "usage: emulator_soak [--seconds N] [--gtest_filter=Soak.NAME:...]\n");
      return 2;
    }
  }
  const int failed = RUN_ALL_TESTS();
  SoakRun::print_table();
  return failed;
}
