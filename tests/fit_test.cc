/*
 * Checks how raw bytes become display cells and how text is shortened to a column width. Each test
 * runs a table of rows through one function, and SCOPED_TRACE names the failing row because all
 * rows share the same EXPECT lines.
 */
#include "text/fit.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo {
namespace {

TEST(TextCells, OneCellPerCharacterAndEscapesForWhatIsNoCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::string cells;
  };
  // A valid character with no cell of its own becomes one '?', however many bytes it has: C2 9B
  // gives one. A byte outside a valid sequence is spelled out, M- standing for the high bit: E9h
  // less 80h is 69h, so M-i.
  const Case cases[] = {
      {"ASCII", "Notes 1.txt", "Notes 1.txt"},
      {"letters of code page 437", "M\xC3\xBCller \xC3\xA9t\xC3\xA9 \xC3\x85",
       "M\x81ller \x82t\x82 \x8F"},
      {"the PC's symbols for the low codes", "\xE2\x99\xA5\xC2\xA7\xE2\x8C\x82", "\x03\x15\x7F"},
      {"box drawing and Greek", "\xE2\x95\x90\xCE\xB1", "\xCD\xE0"},
      {"characters the code page lacks", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "?? ?"},
      {"control characters", std::string("a\x07\x1B\x7F\xC2\x9B", 6), "a????"},
      {"a byte that is no character", "caf\xE9", "cafM-i"},
      {"bytes above 80h with control low bits", "\xFF\x9B", "M-^?M-^["},
      {"a sequence cut short", "\xE6\x97", "M-fM-^W"},
      {"an overlong '/'", "\xC0\xAF", "M-@M-/"},
      {"a surrogate", "\xED\xA0\x80", "M-mM- M-^@"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "M-tM-^PM-^@M-^@"},
      {"a continuation byte alone", "\x80x", "M-^@x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_cells(c.text), c.cells);
  }
}

TEST(FitMiddle, KeepsBothEndsAroundTheEllipsis) {
  struct Case {
    std::string text;
    size_t columns;
    std::string fitted;
  };
  // The ellipsis takes three columns first, and an odd one left over goes to the beginning: 10
  // leaves 7, split 4 and 3.
  const Case cases[] = {
      {"short.txt", 9, "short.txt"},
      {"short.txt", 40, "short.txt"},
      {"longname_alpha1.txt", 10, "long...txt"},
      {"longname_alpha1.txt", 11, "long....txt"},
      {"longname_alpha1.txt", 18, "longname...ha1.txt"},
      {"longname_alpha1.txt", 4, "l..."},
      // No room for the ellipsis and more: the beginning alone.
      {"longname_alpha1.txt", 3, "lon"},
      {"longname_alpha1.txt", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
    std::string fitted = fit_middle(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(fitted.size(), c.columns);
  }
}

}  // namespace
}  // namespace ruvo
