// The input rules of a text field, applied to every edit as typing applies
// them: a digits-only filter and a length limit counted in characters.
#pragma once

#include <string>

namespace tessivar::ui {

struct TextFilters {
  bool digitsOnly = false;
  int maxLength = 0;  // 0: no limit
};

// What is left in a field that held `before` when an edit (typing, pasting,
// deleting) would make it `edited`. Characters the filter refuses are
// dropped; past the limit, a field that is already full keeps its text and
// any other is cut to the limit.
std::string applyFilters(const std::string& before, const std::string& edited,
                         const TextFilters& filters);

}  // namespace tessivar::ui
