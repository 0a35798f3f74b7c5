/*
 * Reduces a field's edited text to what its rules allow, counting the length limit in UTF-8
 * characters rather than bytes.
 */
#include "platform/ui/text_filters.h"

#include <cstddef>

namespace tessivar::ui {

namespace {

bool startsCharacter(char byte) {
  // Bytes of the form 10xxxxxx continue a sequence, and any other byte starts a character.
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    count += startsCharacter(c) ? 1 : 0;
  }
  return count;
}

// The first `count` characters of `text` (whole UTF-8 sequences).
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cut falls where the (count+1)th character starts: for "héllo" and count 2, it falls at
    // byte 3 and gives "hé".
    if (startsCharacter(text[i]) && seen++ == count) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

std::string applyFilters(const std::string& before, const std::string& edited,
                         const TextFilters& filters) {
  std::string kept;
  if (filters.digitsOnly) {
    for (const char c : edited) {
      if (c >= '0' && c <= '9') {
        kept += c;
      }
    }
  } else {
    kept = edited;
  }
  if (filters.maxLength > 0) {
    const auto limit = static_cast<std::size_t>(filters.maxLength);
    if (characterCount(kept) > limit) {
      // Limit 3: pasting "4" into "123" keeps "123", while pasting "2345" into "1" gives "123".
      return characterCount(before) == limit ? before : firstCharacters(kept, limit);
    }
  }
  return kept;
}

}  // namespace tessivar::ui
