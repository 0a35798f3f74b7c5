#include <fcntl.h>

#include <stdexcept>
#include <vector>

#include "platform/runtime/guarded_call.h"
#include "platform/runtime/poll_loop_posix.h"

namespace tessivar::runtime {

namespace {

// poll() takes an int of milliseconds; a wait is rounded up so a timer is
// never woken for just before it is due.
int pollTimeout(Clock::duration d) {
  const auto ms =
      std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Clock::duration::zero()));
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms.count(), 3'600'000));
}

}  // namespace

PollLoop::PollLoop() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed: the event loop cannot be woken");
  }
  wakeRead_ = UniqueFd(fds[0]);
  wakeWrite_ = UniqueFd(fds[1]);
}

PollLoop::~PollLoop() {
  // Handlers own (weak) references to sockets; take them out first so a
  // destructor that calls back into the loop finds nothing to change.
  auto watches = std::exchange(watches_, {});
}

void PollLoop::post(Task task) {
  if (posted_.push(std::move(task))) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else can go wrong here.
    [[maybe_unused]] const auto written = ::write(wakeWrite_.get(), &byte, 1);
  }
}

TimerId PollLoop::setTimer(std::chrono::milliseconds delay, Task task, bool repeating) {
  return timers_.add(Clock::now(), delay, std::move(task), repeating);
}

void PollLoop::cancelTimer(TimerId id) {
  timers_.cancel(id);
}

void PollLoop::watch(int fd, short events, ReadyHandler handler) {
  watches_[fd] = Watch{events, ++lastGeneration_, std::move(handler)};
}

void PollLoop::setEvents(int fd, short events) {
  const auto it = watches_.find(fd);
  if (it != watches_.end()) {
    it->second.events = events;
  }
}

void PollLoop::unwatch(int fd) {
  watches_.erase(fd);
}

void PollLoop::drainWakePipe() {
  char buffer[64];
  while (::read(wakeRead_.get(), buffer, sizeof buffer) > 0) {
  }
}

bool PollLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (done()) {
    return true;
  }
  for (;;) {
    if (runBatch(posted_, done)) {
      return true;
    }
    const auto passTime = Clock::now();
    while (timers_.runOne(passTime)) {
      if (done()) {
        return true;
      }
    }
    const auto current = Clock::now();
    if (current >= deadline) {
      return false;
    }
    auto wait = deadline - current;
    if (const auto due = timers_.nextDue()) {
      wait = std::min(wait, *due - current);
    }
    if (!posted_.empty()) {
      wait = Clock::duration::zero();
    }
    if (pollOnce(pollTimeout(wait), done)) {
      return true;
    }
  }
}

bool PollLoop::pollOnce(int timeoutMs, const std::function<bool()>& done) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> generations;
  fds.reserve(watches_.size() + 1);
  generations.reserve(watches_.size() + 1);
  fds.push_back(pollfd{wakeRead_.get(), POLLIN, 0});
  generations.push_back(0);
  for (const auto& [fd, w] : watches_) {
    if (w.events != 0) {
      fds.push_back(pollfd{fd, w.events, 0});
      generations.push_back(w.generation);
    }
  }
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready <= 0) {
    return false;
  }
  if (fds[0].revents != 0) {
    drainWakePipe();
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) {
      continue;
    }
    const auto it = watches_.find(fds[i].fd);
    if (it == watches_.end() || it->second.generation != generations[i]) {
      continue;
    }
    // A copy: the handler may unwatch its descriptor, which destroys the
    // original.
    ReadyHandler handler = it->second.handler;
    callGuarded(handler, fds[i].revents);
    if (done()) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<EventLoop> makeEventLoop() {
  return std::make_unique<PollLoop>();
}

}  // namespace tessivar::runtime
