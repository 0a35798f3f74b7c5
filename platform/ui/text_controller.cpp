/*
 * Holds a text and a list of listeners keyed by ids. setText notifies every listener, in insertion
 * order, only when the text actually changes. addListener hands back an id that removeListener
 * later uses to drop that entry.
 */
#include "platform/ui/text_controller.h"

#include <algorithm>

namespace tessivar::ui {

void TextController::setText(std::string text) {
  // Setting the same text again notifies no one.
  if (text == text_) {
    return;
  }
  text_ = std::move(text);
  // A listener may add or remove listeners: call a snapshot.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) {
    listener();
  }
}

TextController::ListenerId TextController::addListener(std::function<void()> listener) {
  // Ids come from a counter that rises by one per add, so each listener gets its own id.
  listeners_.emplace_back(nextId_, std::move(listener));
  return nextId_++;
}

void TextController::removeListener(ListenerId id) {
  // Removes the entry with that id; an id that is not present changes nothing.
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace tessivar::ui
