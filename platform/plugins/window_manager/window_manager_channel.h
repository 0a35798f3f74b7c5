// What the window manager's two sides agree on: the channel, its methods and
// their arguments. Messages are {"method":NAME,"arguments":{...}}; replies are
// null, or a boolean for the "is..." questions.
#pragma once

namespace tessivar::plugins::window_manager {

inline constexpr char kChannel[] = "tessivar/window_manager";
inline constexpr char kRegistrarName[] = "tessivar_window_manager_plugin";

namespace method {
inline constexpr char kEnsureInitialized[] = "ensureInitialized";
inline constexpr char kWaitUntilReadyToShow[] = "waitUntilReadyToShow";
inline constexpr char kSetResizable[] = "setResizable";      // {"value": bool}
inline constexpr char kSetMinimizable[] = "setMinimizable";  // {"value": bool}
inline constexpr char kSetMaximizable[] = "setMaximizable";  // {"value": bool}
inline constexpr char kSetBrightness[] = "setBrightness";    // {"brightness": "dark"|"light"}
inline constexpr char kSetTitle[] = "setTitle";              // {"title": text}
// {"style": "normal", "windowButtonVisibility": bool}
inline constexpr char kSetTitleBarStyle[] = "setTitleBarStyle";
inline constexpr char kIsFullScreen[] = "isFullScreen";
inline constexpr char kSetFullScreen[] = "setFullScreen";  // {"value": bool}
inline constexpr char kIsMaximized[] = "isMaximized";
inline constexpr char kUnmaximize[] = "unmaximize";
inline constexpr char kIsMinimized[] = "isMinimized";
inline constexpr char kRestore[] = "restore";
inline constexpr char kSetSize[] = "setSize";  // {"width": logical px, "height": logical px}
inline constexpr char kSetSkipTaskbar[] = "setSkipTaskbar";  // {"value": bool}
inline constexpr char kShow[] = "show";
inline constexpr char kFocus[] = "focus";
}  // namespace method

// Errors of the native side besides the messenger's own.
namespace error {
inline constexpr char kNoWindow[] = "no-window";  // the view is not in a top-level window yet
inline constexpr char kInvalidArgument[] = "invalid-argument";
inline constexpr char kUnknownMethod[] = "unknown-method";
inline constexpr char kFailed[] = "failed";  // Windows refused; the message names the call
}  // namespace error

}  // namespace tessivar::plugins::window_manager
