// Any chunk a peer may send is a request or nothing, and any field is a
// number or nothing: never a crash, never undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/resend_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto request = tessivar::app::parseResendRequest(bytes);
  if (request) {
    // A request was read from its two fields, which read alone the same.
    const auto inSqn = tessivar::app::parseRequestField(bytes.subspan(4, 4));
    const auto chN = tessivar::app::parseRequestField(bytes.subspan(9, 2));
    if (!inSqn || !chN || *inSqn != request->inSqn || *chN != request->chN) {
      std::abort();
    }
  }
  tessivar::app::parseRequestField(bytes);
  return 0;
}
