#include "screen/screen.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/keys.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// A screen full of distinct cells, so that any cell restored wrongly shows.
void fill_pattern(FakePlatform& platform) {
  TextBuffer& buffer = platform.text_buffer();
  for (size_t i = 0; i < buffer.size(); i += 2) {
    buffer[i] = static_cast<uint8_t>('A' + (i / 2) % 26);
    buffer[i + 1] = static_cast<uint8_t>((i / 2) % 128);
  }
}

TEST(Window, OpeningAndClosingNestedWindowsRestoresEveryCell) {
  FakePlatform platform;
  fill_pattern(platform);
  Screen screen(platform);
  TextBuffer before = platform.cells();
  Window outer = screen.open_window(5, 2, 63, 22, 1, 7);
  TextBuffer with_outer = platform.cells();
  Window inner = screen.open_window(7, 3, 47, 6, 14, 5);
  screen.close_window(inner);
  EXPECT_EQ(platform.cells(), with_outer);
  screen.close_window(outer);
  EXPECT_EQ(platform.cells(), before);
  EXPECT_FALSE(outer.is_open());
}

TEST(Window, FrameAndShadowAreDrawnWhereTheyBelong) {
  FakePlatform platform;
  fill_pattern(platform);
  Screen screen(platform);
  TextBuffer before = platform.cells();
  Window w = screen.open_window(20, 9, 37, 11, 14, 5);
  EXPECT_EQ(w.left_offset, 38);
  EXPECT_EQ(w.top_index, 8);
  EXPECT_EQ(w.right_offset, 74);
  EXPECT_EQ(w.bottom, 11);
  EXPECT_EQ(w.saved_cells.size(), 19u * 4u * 2u);
  // One row of the frame: its two corner or side characters around the
  // fill. Built in place rather than by concatenation, on which GCC 12
  // warns of an overlap that cannot happen.
  auto frame_row = [](char left, char fill, char right) {
    std::string row(18, fill);
    row.front() = left;
    row.back() = right;
    return row;
  };
  EXPECT_EQ(platform.text_at(20, 9, 18), frame_row('\xD5', '\xCD', '\xB8'));
  EXPECT_EQ(platform.text_at(20, 10, 18), frame_row('\xB3', ' ', '\xB3'));
  EXPECT_EQ(platform.text_at(20, 11, 18), frame_row('\xD4', '\xCD', '\xBE'));
  for (int column = 20; column <= 37; ++column) EXPECT_EQ(platform.attribute_at(column, 10), 0x5E);
  // The shadow: column 38 from row 10 down, row 12 from column 21 on; the
  // characters under it stay.
  auto before_attr = [&](int c, int r) {
    return before[static_cast<size_t>(((r - 1) * 80 + c - 1) * 2 + 1)];
  };
  auto before_char = [&](int c, int r) {
    return static_cast<char>(before[static_cast<size_t>(((r - 1) * 80 + c - 1) * 2)]);
  };
  EXPECT_EQ(platform.attribute_at(38, 9), before_attr(38, 9));
  EXPECT_EQ(platform.attribute_at(38, 10), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.attribute_at(38, 11), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.attribute_at(20, 12), before_attr(20, 12));
  EXPECT_EQ(platform.attribute_at(21, 12), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.attribute_at(38, 12), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.attribute_at(39, 12), before_attr(39, 12));
  EXPECT_EQ(platform.text_at(38, 10, 1)[0], before_char(38, 10));
  screen.close_window(w);
}

// Records the screen at the moment of each key read.
class SnapshotPlatform : public FakePlatform {
 public:
  uint16_t read_key() override {
    snapshots.push_back(cells());
    return FakePlatform::read_key();
  }
  std::vector<TextBuffer> snapshots;
  std::string text(size_t shot, int column, int row, int length) const {
    return test::cell_text(snapshots[shot], column, row, length);
  }
  uint8_t attribute(size_t shot, int column, int row) const {
    return test::cell_attribute(snapshots[shot], column, row);
  }
};

TEST(MessageBox, DrawsLinesPromptAndShadowThenRestores) {
  SnapshotPlatform platform;
  Screen screen(platform);
  TextBuffer before = platform.cells();
  platform.push_keys({keys::ENTER});
  EXPECT_EQ(screen.message_box("Can't open ", "FILE.RVO", 40, Prompt::press_any_key), 13);
  ASSERT_EQ(platform.snapshots.size(), 1u);
  EXPECT_EQ(platform.text(0, 7, 3, 1), "\xD5");
  EXPECT_EQ(platform.text(0, 47, 3, 1), "\xB8");
  EXPECT_EQ(platform.text(0, 9, 4, 11), "Can't open ");
  EXPECT_EQ(platform.text(0, 9, 5, 8), "FILE.RVO");
  EXPECT_EQ(platform.text(0, 19, 6, 15), "\xCDPress any key\xCD");
  EXPECT_EQ(platform.attribute(0, 20, 6), 0x5E);
  for (int row = 4; row <= 6; ++row) EXPECT_EQ(platform.attribute(0, 48, row), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.attribute(0, 48, 3), 0x07);
  EXPECT_EQ(platform.attribute(0, 7, 7), 0x07);
  for (int column = 8; column <= 48; ++column)
    EXPECT_EQ(platform.attribute(0, column, 7), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.cells(), before);
}

TEST(MessageBox, ALineLongerThanTheBoxIsCutInTheMiddleInsideTheFrame) {
  SnapshotPlatform platform;
  Screen screen(platform);
  TextBuffer before = platform.cells();
  // A name from a file or from the host can be far longer than any box. The
  // box shows its beginning and its end within the width - 2 columns before
  // the right frame, so that the frame and the shadow stay whole, and the
  // echo gets both lines whole.
  const std::string name = "begin" + std::string(290, 'N') + "end.txt";
  const std::string line1 = "Duplicate of part 1 of 2 of " + name;
  screen.message_box(line1, name, 40, Prompt::press_any_key);
  ASSERT_EQ(platform.snapshots.size(), 1u);
  EXPECT_EQ(platform.text(0, 9, 4, 38), "Duplicate of part ...NNNNNNNNNNend.txt");
  EXPECT_EQ(platform.text(0, 9, 5, 38), "beginNNNNNNNNNNNNN...NNNNNNNNNNend.txt");
  for (int row = 4; row <= 5; ++row) {
    EXPECT_EQ(platform.text(0, 8, row, 1), " ");
    EXPECT_EQ(platform.text(0, 47, row, 1), "\xB3");
    EXPECT_EQ(platform.attribute(0, 48, row), SHADOW_ATTRIBUTE);
  }
  // Lines that fit are drawn as they stand, up to the last column inside.
  platform.push_keys({keys::ENTER});
  screen.message_box(std::string(38, 'x'), "  ", 40, Prompt::press_any_key);
  EXPECT_EQ(platform.text(1, 9, 4, 39), std::string(38, 'x') + "\xB3");
  ASSERT_EQ(platform.echoed.size(), 2u);
  EXPECT_EQ(platform.echoed[0], std::make_pair(line1, name));
  EXPECT_EQ(platform.cells(), before);
}

TEST(MessageBox, KeysWithoutACharacterAreIgnored) {
  struct Case {
    std::vector<uint16_t> keys;
    int result;
    size_t reads;
  };
  for (const Case& c : {Case{{keys::UP, keys::F1, keys::ENTER}, 13, 3}, Case{{keys::ESC}, 27, 1},
                        Case{{0x1E61}, 'a', 1}, Case{{0x00E0 | 0x4800, keys::ENTER}, 0x60, 1}}) {
    SnapshotPlatform platform;
    Screen screen(platform);
    for (uint16_t k : c.keys) platform.push_key(k);
    EXPECT_EQ(screen.message_box("x", "  ", 40, Prompt::none), c.result);
    EXPECT_EQ(platform.snapshots.size(), c.reads);
    // Without the prompt the bottom frame stays unbroken.
    EXPECT_EQ(platform.text(0, 7, 6, 41), "\xD4" + std::string(39, '\xCD') + "\xBE");
  }
}

TEST(TextAttribute, ForegroundBlinkAndBackgroundBits) {
  FakePlatform platform;
  platform.text_buffer()[1] = 0x9F;  // the cell under the cursor: blink bit set
  Screen screen(platform);
  EXPECT_EQ(screen.text_attribute(), 0x1F);  // blink cleared at start
  screen.set_background(5);
  EXPECT_EQ(screen.text_attribute(), 0x5F);
  screen.set_foreground(142);  // blinking yellow
  EXPECT_EQ(screen.text_attribute(), 0xDE);
  screen.set_background(0x0B);  // only bits 0-2 count
  EXPECT_EQ(screen.text_attribute(), 0xBE);
  screen.move_cursor(79, 25);
  screen.put_text("xyz");  // past the last cell: dropped, no overrun
  EXPECT_EQ(platform.text_at(79, 25, 2), "xy");
  EXPECT_EQ(platform.attribute_at(79, 25), 0xBE);
}

TEST(CursorShape, Shapes) {
  FakePlatform platform;
  Screen screen(platform);
  struct Case {
    int shape;
    uint8_t first, last;
  };
  for (const Case& c :
       {Case{0, 0x20, 0x00}, Case{1, 0x07, 0x08}, Case{2, 0x0C, 0x0D}, Case{5, 0x20, 0x00}}) {
    screen.set_cursor_shape(c.shape);
    EXPECT_EQ(platform.cursor_first, c.first) << c.shape;
    EXPECT_EQ(platform.cursor_last, c.last) << c.shape;
  }
}

}  // namespace
}  // namespace ruvo
