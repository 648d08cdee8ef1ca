// The names that encode and split derive from a path, and the checks and
// forms of names that come from outside.
#include "codec/names.h"

#include <gtest/gtest.h>

#include <string>

namespace ruvo {
namespace {

TEST(Names, OutputNamesAreTheStemOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* base;
    const char* output;
  };
  for (const Case& c :
       {Case{"C:/SRC/DATA.TAR.GZ", "DATA.TAR.GZ", "DATA.RVO"},
        Case{"A:\\DIR\\PROG", "PROG", "PROG.RVO"}, Case{"B:NOTES.TXT", "NOTES.TXT", "NOTES.RVO"},
        Case{"dir/sub/", "", ".RVO"}, Case{"plain", "plain", "plain.RVO"}}) {
    DerivedNames names = derive_names(c.path);
    EXPECT_EQ(names.base_name, c.base) << c.path;
    EXPECT_EQ(names.output_name, c.output) << c.path;
  }
}

// A header holds the name as one word: every blank and control character
// becomes '_', so that the name reads back whole; other bytes stay.
TEST(Names, HeaderNamesAreOneWord) {
  EXPECT_EQ(header_name("MY FILE\t1.TXT"), "MY_FILE_1.TXT");
  EXPECT_EQ(header_name(std::string("A\0B\x7F\r\n", 6)), "A_B___");
  EXPECT_EQ(header_name("caf\xC3\xA9\x80.BIN"), "caf\xC3\xA9\x80.BIN");
}

TEST(Names, OutputNamesFromOutsideStayInTheCurrentDirectory) {
  const std::string longest(host_name_max(), 'n');
  struct Case {
    std::string name;
    bool usable;
  };
  const Case cases[] = {
      {"DATA.BIN", true},
      {"...", true},
      {".hidden", true},
      {longest, true},
      {"caf\xC3\xA9", true},
      {"\x9B", true},      // a letter of the code page, alone
      {"\xC2\xA0", true},  // U+00A0, no control
      {"", false},
      {".", false},
      {"..", false},
      {longest + "n", false},
      {"A/B", false},
      {"A\x01", false},
      {std::string("A\0", 2), false},
      {"A\x7F", false},
      {"\x1B[2J", false},
      {"A\xC2\x9B", false},  // U+009B, a terminal's control sequence introducer
      {"A\xC2\x80Z", false},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_output_name(c.name), c.usable) << c.name;
}

// Control characters are shown in caret notation, so that a refused name
// sends none of them to the user's terminal.
TEST(Names, VisibleNamesShowControlsWithoutSendingThem) {
  EXPECT_EQ(visible_name("\x1B[2J"), "^[[2J");
  EXPECT_EQ(visible_name("A\x7F\x01"), "A^?^A");
  EXPECT_EQ(visible_name("A\xC2\x9B"
                         "31m"),
            "AM-^[31m");
  EXPECT_EQ(visible_name("caf\xC3\xA9.TXT"), "caf\xC3\xA9.TXT");
  EXPECT_EQ(visible_name("\xC2"), "\xC2");
}

}  // namespace
}  // namespace ruvo
