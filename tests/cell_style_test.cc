/*
 * The tests turn a PC attribute byte into a terminal style for sixteen, eight or no colours. The
 * low four bits give the foreground, the next three the background and the top bit blinking. With
 * colours, the style then yields a pair number, background times palette size plus foreground.
 * Without them, reverse, bold, underline, dim and invisible stand in for the colours.
 */
#include "platform/terminal/cell_style.h"

#include <gtest/gtest.h>

namespace ruvo::terminal {
namespace {

TEST(CellStyle, PcColoursInAnsiOrder) {
  // The two numberings swap the bits worth 1 and 4 and keep the brightness bit worth 8, so 1
  // becomes 4, 6 becomes 3 and 14 becomes 11.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(ansi_color(pc), expected[pc]) << "colour " << pc;
}

TEST(CellStyle, AttributesOnEachPalette) {
  auto colours = [](int fg, int bg, bool bold = false, bool blink = false) {
    CellStyle s;
    s.foreground = fg;
    s.background = bg;
    s.bold = bold;
    s.blink = blink;
    return s;
  };
  auto mono = [](bool reverse, bool bold, bool underline, bool dim, bool invisible,
                 bool blink = false) {
    CellStyle s;
    s.reverse = reverse;
    s.bold = bold;
    s.underline = underline;
    s.dim = dim;
    s.invisible = invisible;
    s.blink = blink;
    return s;
  };
  // Take 0x5E: foreground 14 maps to 11 and background 5 stays 5, so sixteen colours give pair 5 *
  // 16 + 11 = 91. With eight colours, 11 becomes 3 plus bold, and the pair is 5 * 8 + 3 = 43.
  const struct {
    uint8_t attribute;
    Palette palette;
    CellStyle style;
    int pair;
  } cases[] = {
      // Blue on light grey (the main window), yellow on magenta (message
      // box), the shadow, and blinking yellow on magenta.
      {0x71, Palette::sixteen, colours(4, 7), 7 * 16 + 4},
      {0x5E, Palette::sixteen, colours(11, 5), 5 * 16 + 11},
      {0x08, Palette::sixteen, colours(8, 0), 8},
      {0xDE, Palette::sixteen, colours(11, 5, false, true), 5 * 16 + 11},
      // Eight colours: bright foregrounds become bold.
      {0x71, Palette::eight, colours(4, 7), 7 * 8 + 4},
      {0x5E, Palette::eight, colours(3, 5, true), 5 * 8 + 3},
      {0x08, Palette::eight, colours(0, 0, true), 0},
      {0x1C, Palette::eight, colours(1, 4, true), 4 * 8 + 1},
      {0x9E, Palette::eight, colours(3, 4, true, true), 4 * 8 + 3},
      // No colours.
      {0x07, Palette::none, mono(false, false, false, false, false), 0},
      {0x70, Palette::none, mono(true, false, false, false, false), 0},
      {0x58, Palette::none, mono(true, true, false, false, false), 0},
      {0x0F, Palette::none, mono(false, true, false, false, false), 0},
      {0x01, Palette::none, mono(false, false, true, false, false), 0},
      {0x08, Palette::none, mono(false, false, false, true, false), 0},
      {0x00, Palette::none, mono(false, false, false, false, true), 0},
      {0x87, Palette::none, mono(false, false, false, false, false, true), 0},
  };
  for (const auto& c : cases) {
    // The cast makes the byte print as a hex number; a uint8_t would print as a character.
    SCOPED_TRACE(testing::Message() << "attribute " << std::hex << int(c.attribute));
    CellStyle style = cell_style(c.attribute, c.palette);
    EXPECT_EQ(style, c.style);
    if (c.palette != Palette::none) {
      EXPECT_EQ(color_pair(style, c.palette), c.pair);
    }
  }
}

}  // namespace
}  // namespace ruvo::terminal
