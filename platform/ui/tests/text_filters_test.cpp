/*
 * Table-driven checks of applyFilters, which takes the text before an edit, the text after it and
 * the filters, and returns the text to keep. Each case's name becomes its test's name.
 */
#include "platform/ui/text_filters.h"

#include <gtest/gtest.h>

namespace tessivar::ui {
namespace {

struct FilterCase {
  const char* name;
  std::string before;
  std::string edited;
  // As written in the cases, a digits-only flag followed by a character limit.
  TextFilters filters;
  std::string kept;
};

// Each case is the text before the edit, the edited text and the expected result. A digit inserted
// mid-text past the limit rejects the whole edit, while a long paste is cut to its first four
// digits. The last case's three two-byte characters under a limit of 2 keep two characters, four
// bytes.
const FilterCase kCases[] = {
    {"DigitTyped", "12", "123", {true, 4}, "123"},
    {"LetterTypedIsDropped", "12", "12a", {true, 4}, "12"},
    {"FifthDigitIsNotTaken", "1234", "12345", {true, 4}, "1234"},
    {"FifthDigitInTheMiddleIsNotTaken", "1234", "12934", {true, 4}, "1234"},
    {"PasteOfMixedTextKeepsDigits", "", "a1-2 b3", {true, 4}, "123"},
    {"LongPasteIsCutToTheLimit", "1", "987654", {true, 4}, "9876"},
    {"SignAndPointAreDropped", "", "-1.5", {true, 4}, "15"},
    {"DeletingIsTaken", "1234", "124", {true, 4}, "124"},
    {"EmptyingIsTaken", "12", "", {true, 4}, ""},
    {"NoFilterTakesEverything", "", " a@b.c ", {false, 0}, " a@b.c "},
    {"LimitCountsCharactersNotBytes",
     "",
     "\xc3\xa9\xc3\xa9\xc3\xa9",
     {false, 2},
     "\xc3\xa9\xc3\xa9"},
};

class TextFiltersTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TextFiltersTest, KeepsWhatTypingWould) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(applyFilters(c.before, c.edited, c.filters), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Edits, TextFiltersTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tessivar::ui
