// The application shell: the root an application lays out once. It holds
// the application's title, its theme and the locales it supports, and it is
// where screens replace one another: while a shell is shown,
// View::replaceScreen puts the next screen inside it, so its settings stay
// for the application's life. One shell per view.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/theme.h"
#include "platform/ui/widget.h"

namespace tessivar::ui {

struct Locale {
  std::string languageCode;
  std::string countryCode;
  bool operator==(const Locale&) const = default;
};

enum class Curve : std::uint8_t { linear };

struct AppShell {
  std::string title{};  // the application's own name, not the window's caption
  Theme theme{};        // there is no dark variant
  std::vector<Locale> supportedLocales{};
  // How a change of theme would blend in; with one theme nothing changes.
  std::chrono::milliseconds themeAnimationDuration{200};
  Curve themeAnimationCurve = Curve::linear;
  Widget home{};  // the first screen
  static std::unique_ptr<Element> createElement();
};

}  // namespace tessivar::ui
