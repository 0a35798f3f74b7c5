/*
 * Table-driven checks of wrapText, which breaks text at line ends and wherever a line would grow
 * wider than the given width. Width here is measured by a function counting one unit per UTF-8
 * character. A long error is also wrapped at several widths to check that every line fits and only
 * blanks turn into breaks.
 */
#include "platform/ui/text_wrap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tessivar::ui {
namespace {

// One unit of width per character, however many bytes it takes.
double characters(std::string_view line) {
  double count = 0;
  for (const char c : line) {
    // UTF-8 continuation bytes (10xxxxxx) count 0, so a two-byte character such as the ones in the
    // cases counts as 1.
    count += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  }
  return count;
}

struct WrapCase {
  const char* name;
  std::string text;
  double width;
  std::string shown;
};

// Widths are in characters. For example, "the quick" is 9, and adding " brown" would make 15 > 10,
// so the break comes before "brown". A word wider than the width is cut every 4 characters:
// "abcd", "efgh", "ij".
const WrapCase kCases[] = {
    {"FitsOnOneLine", "short", 10, "short"},
    {"LineFeedBreaks", "one\ntwo", 10, "one\ntwo"},
    {"CarriageReturnLineFeedBreaksOnce", "one\r\ntwo", 10, "one\ntwo"},
    {"LineEndAtTheEndShowsNothing", "one\r\n", 10, "one"},
    {"EmptyLineInsideStays", "a\n\nb", 10, "a\n\nb"},
    {"EmptyTextShowsNothing", "", 10, ""},
    {"WideLineBreaksBeforeTheWordThatDoesNotFit", "the quick brown fox", 10,
     "the quick\nbrown fox"},
    {"WordEndingAtTheEdgeStaysOnItsLine", "abcde fghij", 5, "abcde\nfghij"},
    {"WordWiderThanTheLineBreaksInside", "abcdefghij", 4, "abcd\nefgh\nij"},
    {"LongWordStartsItsOwnLine", "ab cdefghij", 4, "ab\ncdef\nghij"},
    {"EachGivenLineWrapsByItself", "one two\nthree four", 5, "one\ntwo\nthree\nfour"},
    {"CharactersAreNotSplit", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2,
     "\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9\n\xc3\xa9"},
    {"NoRoomGivesACharacterPerLine", "abc", 0, "a\nb\nc"},
};

class TextWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(TextWrap, BreaksAtLineEndsAndWhereALineIsTooWide) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(wrapText(c.text, c.width, characters), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextWrap, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WrapCase>& each) {
                           return each.param.name;
                         });

// Drops blanks and line feeds, so texts compare equal whatever blanks the wrap replaced with
// breaks.
std::string withoutBlanksAndBreaks(const std::string& text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != '\n') {
      kept += c;
    }
  }
  return kept;
}

TEST(TextWrapLongError, EveryLineFitsAndNoCharacterIsLost) {
  const std::string error =
      "[authentication/network-request-failed] The server could not be reached: a network "
      "error (such as a timeout, an interrupted connection or an unreachable host) has occurred "
      "https://identitytoolkit.example/v1/accounts:signInWithPassword";
  // 12 is narrower than the longest unbroken run in the error, forcing breaks inside words; 80
  // still needs more than one line.
  for (const double width : {12.0, 30.0, 47.0, 80.0}) {
    const std::string shown = wrapText(error, width, characters);
    std::istringstream lines(shown);
    int count = 0;
    // getline splits the wrapped text at each line feed, one line per pass.
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_LE(characters(line), width) << "width " << width << ": " << line;
    }
    EXPECT_GT(count, 1) << "width " << width;
    EXPECT_EQ(withoutBlanksAndBreaks(shown), withoutBlanksAndBreaks(error)) << "width " << width;
  }
}

}  // namespace
}  // namespace tessivar::ui
