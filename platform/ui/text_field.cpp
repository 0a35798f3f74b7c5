/*
 * Shows a TextField as a textField node and applies edits coming from the renderer. The text lives
 * in the spec's controller when one is given, else in the element's own, and renderProps reads it
 * on every frame. onEdit runs the field's filters, stores the kept text and reports it through
 * onChanged only when it differs from before. A listener on the controller schedules a frame when
 * code changes the text, and a rebuild moves that listener when the spec names a different
 * controller.
 */
#include "platform/ui/element.h"
#include "platform/ui/text_filters.h"
#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::ui {

namespace {

constexpr double kHeight = 48;
constexpr double kLabelledHeight = 56;
constexpr double kUnboundedWidth = 200;

class TextFieldElement final : public SpecElement<TextField> {
 public:
  std::optional<NodeKind> renderKind() const override { return NodeKind::textField; }
  NodeProps renderProps() const override {
    NodeProps props;
    props.text = controller().text();
    props.style = spec().style;
    props.hint = spec().hint;
    props.label = spec().label;
    props.obscured = spec().obscured;
    props.centred = spec().centred;
    props.digitsOnly = spec().digitsOnly;
    props.maxLength = spec().maxLength;
    props.numericKeyboard = spec().numericKeyboard;
    return props;
  }

  void onEdit(std::string text) override {
    const std::string before = controller().text();
    // Example: digitsOnly with maxLength 4, before "123", typed "12a34": the letter is dropped,
    // leaving "1234", which is within the limit and is kept.
    std::string kept = applyFilters(before, text, {spec().digitsOnly, spec().maxLength});
    // The control shows what was typed; when the filters kept something
    // else, the next frame sets it back.
    lastSent.props.text = std::move(text);
    // lastSent now holds the typed text, so a different kept text makes the next frame's node
    // differ from it and be sent as an update.
    if (lastSent.props.text != kept) {
      view().scheduleFrame();
    }
    // Typing a letter into a digits-only field keeps `before`, so neither the controller nor
    // onChanged hears of it.
    if (kept != before) {
      controller().setText(kept);
      if (spec().onChanged) {
        spec().onChanged(kept);
      }
    }
  }

 protected:
  void inserted() override { listen(); }
  void removed() override { stopListening(); }
  void performRebuild() override {
    // listening_ is null for the own controller, so a switch between the own controller and a
    // given one also moves the listener.
    if (listening_ != spec().controller) {
      stopListening();
      listen();
    }
  }
  Size layout(Constraints c) override {
    // With no width limit the field takes 200; its height is 48, or 56 when it has a label.
    const double width = c.maxWidth < kUnbounded ? c.maxWidth : kUnboundedWidth;
    return constrain({width, spec().label.empty() ? kHeight : kLabelledHeight}, c);
  }

 private:
  TextController& controller() const {
    return spec().controller != nullptr ? *spec().controller : own_;
  }
  // A change made by code (not by typing) shows at the next frame.
  void listen() {
    listening_ = spec().controller;
    listenerId_ = controller().addListener([this] { view().scheduleFrame(); });
  }
  // The listener is removed from the controller it was added to, which may differ from the one the
  // spec names now.
  void stopListening() { (listening_ != nullptr ? *listening_ : own_).removeListener(listenerId_); }

  // Mutable so the const controller() can hand out a writable reference.
  mutable TextController own_;
  TextController* listening_ = nullptr;
  TextController::ListenerId listenerId_ = 0;
};

}  // namespace

std::unique_ptr<Element> TextField::createElement() {
  return std::make_unique<TextFieldElement>();
}

}  // namespace tessivar::ui
