// COM for the UI thread, single-threaded apartment, for as long as the owner
// lives.
#pragma once

#include <objbase.h>

namespace tessivar::host {

class ComApartment {
 public:
  ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    // Only a successful initialisation (S_OK or S_FALSE) is balanced.
    if (initialized_) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

}  // namespace tessivar::host
