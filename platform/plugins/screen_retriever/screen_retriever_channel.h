// The screen information channel. {"method":"getPrimaryDisplay"} is answered
// with {"width","height"} (physical pixels of the primary monitor) and
// "scaleFactor" (its DPI / 96). The app does not call it.
#pragma once

namespace tessivar::plugins::screen_retriever {

inline constexpr char kChannel[] = "tessivar/screen_retriever";
inline constexpr char kRegistrarName[] = "tessivar_screen_info_plugin";
inline constexpr char kGetPrimaryDisplay[] = "getPrimaryDisplay";

inline constexpr char kUnknownMethod[] = "unknown-method";
inline constexpr char kFailed[] = "failed";

}  // namespace tessivar::plugins::screen_retriever
