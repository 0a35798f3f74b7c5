#include "platform/ui/text_wrap.h"

#include <utility>

namespace tessivar::ui {
namespace {

bool continuesCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The end of the UTF-8 character that starts at `at`.
std::size_t nextCharacter(std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size() && continuesCharacter(text[at])) {
    ++at;
  }
  return at;
}

// The length of the first line of `rest` (at most `rest.size()`) and where
// the line after it starts.
struct Cut {
  std::size_t length;
  std::size_t next;
};

Cut firstLine(std::string_view rest, double width, const LineWidth& widthOf) {
  if (rest.empty()) {
    return {0, 0};
  }
  // Widths grow with the prefix: the last break that fits is the one.
  std::size_t fitting = 0;
  for (std::size_t at = rest.find(' ', 1);; at = rest.find(' ', at + 1)) {
    const std::size_t end = at == std::string_view::npos ? rest.size() : at;
    if (widthOf(rest.substr(0, end)) > width) {
      break;
    }
    fitting = end;
    if (end == rest.size()) {
      return {end, end};
    }
  }
  if (fitting > 0) {
    return {fitting, fitting + 1};  // the blank at the break shows nowhere
  }
  // Not even the first word fits: as many of its characters as do, at
  // least one.
  std::size_t end = nextCharacter(rest, 0);
  while (end < rest.size() && rest[end] != ' ') {
    const std::size_t longer = nextCharacter(rest, end);
    if (widthOf(rest.substr(0, longer)) > width) {
      break;
    }
    end = longer;
  }
  return {end, end};
}

}  // namespace

std::string wrapText(std::string_view text, double width, const LineWidth& widthOf) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::string joined;
  bool first = true;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') {
      paragraph.remove_suffix(1);
    }
    do {
      const Cut cut = firstLine(paragraph, width, widthOf);
      if (!std::exchange(first, false)) {
        joined += '\n';
      }
      joined += paragraph.substr(0, cut.length);
      paragraph.remove_prefix(cut.next);
    } while (!paragraph.empty());
    start = end + 1;
  }
  return joined;
}

}  // namespace tessivar::ui
