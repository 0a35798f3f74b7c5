// The widget vocabulary: plain aggregates, written with designated
// initializers, e.g.
//   Column{.children = {Text{.text = "Local Server", .style = {.size = 20}},
//                       Button{.label = "Start", .onPressed = [this] { onStartPressed(); }}}}
// Lengths are logical pixels. Each widget's element (layout, render node,
// input) lives in the .cpp file of the same name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/renderer.h"
#include "platform/ui/text_controller.h"
#include "platform/ui/widget.h"

namespace tessivar::ui {

// --- shown widgets --------------------------------------------------------

// One line per "\n"; in a box smaller than the text, what does not fit is
// cut off.
struct Text {
  std::string text{};
  TextStyle style{};
  static std::unique_ptr<Element> createElement();
};

// Disabled when `enabled` is false or there is no `onPressed`; a disabled
// button ignores presses. Without `size` it is as large as its label.
struct Button {
  ButtonStyle style = ButtonStyle::raised;
  std::string label{};
  TextStyle labelStyle{};
  Icon icon = Icon::none;
  std::optional<Color> background{};  // none: the style's own
  std::optional<Size> size{};
  bool enabled = true;
  std::function<void()> onPressed{};
  static std::unique_ptr<Element> createElement();
};

// A one-line field as wide as its room. Every edit goes through the filters
// and the length limit; `onChanged` runs when the kept text changed. Without
// a controller the field keeps its own text.
struct TextField {
  TextController* controller = nullptr;  // must outlive the field
  std::string hint{};
  std::string label{};  // floats centred above the text
  bool obscured = false;
  bool centred = false;
  bool digitsOnly = false;
  int maxLength = 0;  // 0: no limit
  bool numericKeyboard = false;
  TextStyle style{};
  std::function<void(const std::string&)> onChanged{};
  static std::unique_ptr<Element> createElement();
};

// Shows `value`; a click asks `onChanged` with the opposite. Without
// `onChanged` the box only shows (a tap area around it may act instead).
struct CheckBox {
  bool value = false;
  std::function<void(bool)> onChanged{};
  double size = 18;
  std::optional<Color> fillColor{};  // when ticked; none: the theme's primary
  static std::unique_ptr<Element> createElement();
};

struct ProgressSpinner {
  double size = 36;
  static std::unique_ptr<Element> createElement();
};

// The strip at the top of a screen.
struct AppBar {
  Widget title{};
  std::optional<Color> background{};  // none: the theme's primary
  static std::unique_ptr<Element> createElement();
};

// A screen: the app bar on top, the body in the rest.
struct Scaffold {
  Widget appBar{};
  Widget body{};
  static std::unique_ptr<Element> createElement();
};

// Reacts to a tap anywhere in its child's area.
struct TapArea {
  std::function<void()> onTap{};
  Widget child{};
  static std::unique_ptr<Element> createElement();
};

// Rows of a fixed height that scroll inside the list's room; only the rows
// in view are built, by `buildRow`, when they come into view and at each
// rebuild of the list. The list keeps its scroll offset across rebuilds.
// Give it a bounded height (a Box, or Expanded in a column): where its
// height is unbounded it is as tall as all its rows and builds them all.
struct ListView {
  std::int64_t rowCount = 0;
  double rowHeight = 22;
  std::function<Widget(std::int64_t index)> buildRow{};
  static std::unique_ptr<Element> createElement();
};

// --- layout ---------------------------------------------------------------

enum class MainAxisAlignment : std::uint8_t { start, center, end, spaceBetween };
enum class CrossAxisAlignment : std::uint8_t { start, center, end };
// max: take all the room along the axis; min: only what the children need.
enum class MainAxisSize : std::uint8_t { max, min };

struct Column {
  std::vector<Widget> children{};
  MainAxisAlignment mainAxisAlignment = MainAxisAlignment::start;
  CrossAxisAlignment crossAxisAlignment = CrossAxisAlignment::center;
  MainAxisSize mainAxisSize = MainAxisSize::max;
  static std::unique_ptr<Element> createElement();
};

struct Row {
  std::vector<Widget> children{};
  MainAxisAlignment mainAxisAlignment = MainAxisAlignment::start;
  CrossAxisAlignment crossAxisAlignment = CrossAxisAlignment::center;
  MainAxisSize mainAxisSize = MainAxisSize::max;
  static std::unique_ptr<Element> createElement();
};

// In a row or column: the child gets its share of the free space.
struct Expanded {
  Widget child{};
  int flex = 1;
  static std::unique_ptr<Element> createElement();
};

// In a row or column: empty space taking its share of the free space.
struct Spacer {
  int flex = 1;
  static std::unique_ptr<Element> createElement();
};

// In a row or column: a fixed space along the axis.
struct Gap {
  double length = 0;
  static std::unique_ptr<Element> createElement();
};

// A box of fixed width and/or height (the child's size where none is
// given), optionally with a thin border; the child sits at its top left.
struct Box {
  std::optional<double> width{};
  std::optional<double> height{};
  bool border = false;
  Widget child{};
  static std::unique_ptr<Element> createElement();
};

// x and y from -1 (left, top) to 1 (right, bottom).
struct Alignment {
  double x = 0;
  double y = 0;
};

// Takes all the room and places the child in it.
struct Align {
  Alignment alignment{};
  Widget child{};
  static std::unique_ptr<Element> createElement();
};

struct Center {
  Widget child{};
  static std::unique_ptr<Element> createElement();
};

struct Insets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  static constexpr Insets all(double v) { return {v, v, v, v}; }
};

struct Padding {
  Insets padding{};
  Widget child{};
  static std::unique_ptr<Element> createElement();
};

// --- dialogs --------------------------------------------------------------

// The content of an alert dialog: title, content and a bar of actions (side
// by side when they fit, else one above the other).
struct AlertDialog {
  Widget title{};
  Widget content{};
  std::vector<Widget> actions{};
  MainAxisAlignment actionsAlignment = MainAxisAlignment::end;
  static std::unique_ptr<Element> createElement();
};

}  // namespace tessivar::ui
