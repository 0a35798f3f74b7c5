// tessivar-cloud-emulator: a local stand-in for Firestore and Firebase
// Authentication on 127.0.0.1. Prints "listening on http://127.0.0.1:PORT" once
// it accepts connections; stops cleanly on SIGINT or SIGTERM.
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

#include "tools/cloud-emulator/command_line.h"
#include "tools/cloud-emulator/emulator_server.h"
#include "tools/cloud-emulator/memory_release.h"

int main(int argc, char** argv) {
  using namespace tessivar::emulator;
  tune_allocator();
  ParsedCommandLine parsed = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << usage();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "tessivar-cloud-emulator: " << parsed.error << " (--help lists the options)\n";
    return 2;
  }

  // Signals go to one thread that asks the server to stop, so the database
  // closes cleanly; the HTTP threads started later inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    EmulatorServer server(parsed.settings);
    int port = server.bind();
    if (port < 0) {
      std::cerr << "tessivar-cloud-emulator: cannot listen on 127.0.0.1:" << parsed.settings.port
                << "\n";
      return 1;
    }
    std::thread([&server, stop_signals] {
      int signal = 0;
      sigwait(&stop_signals, &signal);
      server.stop();
    }).detach();
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return server.run() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "tessivar-cloud-emulator: " << error.what() << "\n";
    return 1;
  }
}
