// The WinHTTP transport with proxy settings of the caller's choosing (tests
// give it a lookup of their own); makeHttpTransport() reads the user's.
#pragma once

#include <memory>

#include "platform/cloud/http_transport.h"
#include "platform/cloud/win32/proxy_settings.h"

namespace tessivar::cloud {

std::unique_ptr<HttpTransport> makeWinHttpTransport(runtime::EventLoop& loop,
                                                    std::unique_ptr<ProxySettings> proxy);

}  // namespace tessivar::cloud
