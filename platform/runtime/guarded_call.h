// The loop's edge for exceptions: none may cross it. A callback that throws
// is stopped here, its exception dropped, and the loop runs on.
#pragma once

#include <utility>

namespace tessivar::runtime {

template <typename Callback, typename... Args>
void callGuarded(Callback& callback, Args&&... args) noexcept {
  try {
    if (callback) {
      callback(std::forward<Args>(args)...);
    }
  } catch (...) {
  }
}

}  // namespace tessivar::runtime
