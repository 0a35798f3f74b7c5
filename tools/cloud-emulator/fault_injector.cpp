/*
 * Keeps one slot per target (firestore, auth, all) holding a pending failure run and a delay, with
 * every access under one mutex. The setters overwrite a slot outright. take_failure spends one
 * failure, trying the service's own slot before the shared all slot. delay_for returns the longer
 * of the two delays.
 */
#include "tools/cloud-emulator/fault_injector.h"

#include <algorithm>

namespace tessivar::emulator {
namespace {

FaultInjector::Target target_of(Service service) {
  return service == Service::firestore ? FaultInjector::Target::firestore
                                       : FaultInjector::Target::auth;
}

}  // namespace

void FaultInjector::fail_next(Target target, int count, InjectedFailure failure) {
  std::lock_guard guard(mutex_);
  slot(target).remaining = count;
  slot(target).failure = std::move(failure);
}

void FaultInjector::set_delay(Target target, std::chrono::milliseconds delay) {
  std::lock_guard guard(mutex_);
  slot(target).delay = delay;
}

void FaultInjector::clear() {
  std::lock_guard guard(mutex_);
  for (auto& s : slots_) {
    s = Slot{};
  }
}

std::optional<InjectedFailure> FaultInjector::take_failure(Service service) {
  std::lock_guard guard(mutex_);
  // The service's own slot goes first. For example, with 2 firestore and 1 all pending, a
  // Firestore request spends both firestore failures before the all failure is touched.
  for (Target target : {target_of(service), Target::all}) {
    Slot& s = slot(target);
    if (s.remaining > 0) {
      --s.remaining;
      return s.failure;
    }
  }
  return std::nullopt;
}

std::chrono::milliseconds FaultInjector::delay_for(Service service) {
  std::lock_guard guard(mutex_);
  return std::max(slot(target_of(service)).delay, slot(Target::all).delay);
}

}  // namespace tessivar::emulator
