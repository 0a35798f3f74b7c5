// The text of a text field, owned by whoever builds the field (usually a
// State), with change notification.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessivar::ui {

class TextController {
 public:
  using ListenerId = std::uint64_t;

  explicit TextController(std::string text = {}) : text_(std::move(text)) {}
  TextController(const TextController&) = delete;
  TextController& operator=(const TextController&) = delete;

  const std::string& text() const { return text_; }
  // Notifies the listeners when the text changes.
  void setText(std::string text);

  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);

 private:
  std::string text_;
  ListenerId nextId_ = 1;
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
};

}  // namespace tessivar::ui
