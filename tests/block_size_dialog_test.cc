#include "interactive/block_size_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/keys.h"

namespace ruvo {
namespace {

using namespace keys;

// Records the value the dialog shows each time it reads a key: everything
// from column 30 of row 10 to the window's right inner column, blanks at
// the end dropped.
class DialogPlatform : public test::FakePlatform {
 public:
  uint16_t read_key() override {
    std::string value = text_at(30, 10, 13);
    value.erase(value.find_last_not_of(' ') + 1);
    shown.push_back(value);
    shots.push_back(cells());
    return FakePlatform::read_key();
  }
  std::vector<std::string> shown;
  std::vector<TextBuffer> shots;
};

struct Dialog {
  DialogPlatform platform;
  Screen screen{platform};

  int32_t run(int64_t size, const std::vector<uint16_t>& keys, int* share = nullptr) {
    for (uint16_t key : keys) platform.push_key(key);
    // Should the dialog not end with the script, Esc ends it.
    platform.fallback_key = ESC;
    return choose_block_size(platform, screen, size, share);
  }
};

// The one attribute of a run of cells, or -1 when they differ.
int attribute_of(const TextBuffer& cells, int column, int row, int length) {
  int attribute = test::cell_attribute(cells, column, row);
  for (int i = 1; i < length; ++i) {
    if (test::cell_attribute(cells, column + i, row) != attribute) return -1;
  }
  return attribute;
}

TEST(BlockSizeDialog, KeySequences) {
  struct Case {
    const char* name;
    int64_t size;
    std::vector<uint16_t> keys;  // the last one is Enter or Esc
    // The value shown before each key, the first being the opening one.
    std::vector<std::string> shown;
    int32_t result;
  };
  const Case cases[] = {
      {"coarse steps stop at 1000",
       10000,
       {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, ENTER},
       {"10000", "5000", "3333", "2500", "2000", "1666", "1428", "1250", "1111", "1000", "1000"},
       1000},
      {"fine steps round down to tens, Up clears them",
       10000,
       {DOWN, DOWN, LEFT, LEFT, UP, ENTER},
       {"10000", "5000", "3333", "3320", "3310", "5000"},
       5000},
      {"fine steps up and back to the exact division",
       10000,
       {DOWN, DOWN, RIGHT, LEFT, ENTER},
       {"10000", "5000", "3333", "3340", "3333"},
       3333},
      {"at divisor 1 Right and Up change nothing",
       10000,
       {RIGHT, UP, ENTER},
       {"10000", "10000", "10000"},
       10000},
      {"Left stops at 1000, the bound taken before rounding",
       2025,
       {DOWN, LEFT, LEFT, ENTER},
       {"2025", "1012", "1000", "1000"},
       1000},
      {"Left refused just above 1000", 2015, {DOWN, LEFT, ENTER}, {"2015", "1007", "1007"}, 1007},
      {"below 1000 nothing moves",
       999,
       {DOWN, UP, LEFT, RIGHT, ENTER},
       {"999", "999", "999", "999", "999"},
       999},
      {"size 0", 0, {DOWN, ENTER}, {"0", "0"}, 0},
      // Where no recovery share is asked for, R is one more other key.
      {"R without a share", 10000, {key_for_character('R'), ENTER}, {"10000", "10000"}, 10000},
      {"Esc cancels whatever is shown", 10000, {DOWN, ESC}, {"10000", "5000"}, 0},
      {"other codes, the keypad's 8 among them",
       10000,
       {DOWN, 0x0938, 0x4838, 0x4800 | 'x', ENTER},
       {"10000", "5000", "5000", "5000", "5000"},
       5000},
      // A shorter number must not leave the tail of a longer one.
      {"a long number replaced by a shorter one",
       12345678,
       {DOWN, DOWN, ENTER},
       {"12345678", "6172839", "4115226"},
       4115226},
      // Blocks beyond 32 bits cannot be split in; Enter waits for a
      // smaller one instead of using some other size.
      {"beyond 32 bits",
       6000000000,
       {ENTER, DOWN, ENTER, DOWN, ENTER},
       {"6000000000", "6000000000", "3000000000", "3000000000", "2000000000"},
       2000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog dialog;
    EXPECT_EQ(dialog.run(c.size, c.keys), c.result);
    EXPECT_EQ(dialog.platform.shown, c.shown);
    EXPECT_EQ(dialog.platform.keys_left(), 0u);
  }
}

// R steps the recovery share 0, 5, 10, 20, 50 and round again, shown
// after the size while it is not 0; the arrows go on steering the size, and
// Enter gives both, Esc neither.
TEST(BlockSizeDialog, RStepsTheRecoveryShare) {
  const uint16_t R = key_for_character('R');
  const uint16_t r = key_for_character('r');
  struct Case {
    const char* name;
    int64_t size;
    std::vector<uint16_t> keys;
    std::vector<std::string> shown;
    int32_t result;
    int share;
  };
  const Case cases[] = {
      {"every share and round to none",
       10000,
       {R, R, R, R, R, ENTER},
       {"10000", "10000  R:5%", "10000  R:10%", "10000  R:20%", "10000  R:50%", "10000"},
       10000,
       0},
      {"the size steered beside a share",
       10000,
       {DOWN, r, R, DOWN, ENTER},
       {"10000", "5000", "5000   R:5%", "5000   R:10%", "3333   R:10%"},
       3333,
       10},
      {"Esc drops the share", 10000, {R, ESC}, {"10000", "10000  R:5%"}, 0, 0},
      {"a wide size keeps the share in the window",
       123456789,
       {R, R, R, DOWN, ENTER},
       {"123456789", "123456789R:5%", "123456789R:10", "123456789R:20", "61728394R:20%"},
       61728394,
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog dialog;
    int share = -1;
    EXPECT_EQ(dialog.run(c.size, c.keys, &share), c.result);
    EXPECT_EQ(share, c.share);
    EXPECT_EQ(dialog.platform.shown, c.shown);
    EXPECT_EQ(dialog.platform.keys_left(), 0u);
  }
}

TEST(BlockSizeDialog, LayoutColoursAndClosing) {
  const std::string key_line = " \x18 more - \x19 less - \x1B fine \x1A ";
  const std::string separator = "\xC3" + std::string(28, '\xC4') + "\xB4";
  struct Case {
    bool colour;
    uint8_t key_line, value;  // the attributes of the key line and the rest
  };
  // A monochrome display writes everything in the attribute it found.
  for (const Case& c : {Case{true, 0x1E, 0x5E}, Case{false, 0x07, 0x07}}) {
    SCOPED_TRACE(c.colour ? "colour" : "monochrome");
    Dialog dialog;
    dialog.screen.set_color_display(c.colour);
    dialog.screen.set_text_attribute(0x07);
    TextBuffer before = dialog.platform.cells();
    dialog.run(10000, {ESC});
    const TextBuffer& open = dialog.platform.shots.at(0);
    EXPECT_EQ(test::cell_text(open, 14, 9, 1), "\xD5");
    EXPECT_EQ(test::cell_text(open, 43, 13, 1), "\xBE");
    EXPECT_EQ(attribute_of(open, 14, 9, 30), 0x5E);
    EXPECT_EQ(test::cell_text(open, 15, 12, 28), key_line);
    EXPECT_EQ(attribute_of(open, 15, 12, 28), c.key_line);
    EXPECT_EQ(test::cell_text(open, 14, 11, 30), separator);
    EXPECT_EQ(attribute_of(open, 14, 11, 30), c.value);
    EXPECT_EQ(test::cell_text(open, 15, 10, 28), "       Size =  10000        ");
    EXPECT_EQ(attribute_of(open, 22, 10, 14), c.value);
    // Closed again: the screen is as it was.
    EXPECT_EQ(dialog.platform.cells(), before);
  }
}

}  // namespace
}  // namespace ruvo
