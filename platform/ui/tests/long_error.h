// A sign-in error of 200 characters, wider than the window: for the tests
// of the transient message, here and under Wine.
#pragma once

namespace tessivar::ui::testing {

inline constexpr char kLongError[] =
    "[authentication/network-request-failed] A network error (such as a timeout, an interrupted "
    "connection or an unreachable host) has occurred. The server could not be reached: try again "
    "in a minute or so";

}  // namespace tessivar::ui::testing
