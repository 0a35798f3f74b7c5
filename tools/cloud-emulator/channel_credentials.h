#pragma once

#include <optional>
#include <string>

#include <httplib.h>

namespace tessivar::emulator {

// The bearer token of a Listen channel request. A browser cannot send an
// Authorization header without a CORS preflight, so the web clients carry
// it elsewhere: in the `$httpHeaders` URL parameter (before 2022) or in the
// `headers` field of the handshake's form body (since), each a block of
// "Name:Value\r\n" lines; native clients send the real header. Every form a
// request holds is read: empty when none carries a token, nothing when they
// carry different ones (which one would count is anyone's guess).
std::optional<std::string> channel_bearer_token(const httplib::Request& req);

}  // namespace tessivar::emulator
