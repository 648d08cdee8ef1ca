// How a PC attribute byte (foreground bits 0-3, background bits 4-6, blink
// bit 7) looks on a terminal with sixteen, eight or no colours.
#pragma once

#include <cstdint>

namespace ruvo::terminal {

enum class Palette {
  none,     // no colours: reverse, bold and underline stand in
  eight,    // ANSI 0-7; bright foregrounds are drawn bold
  sixteen,  // ANSI 0-15
};

struct CellStyle {
  int foreground = 7;  // ANSI colour number; unused without colours
  int background = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
  bool dim = false;
  bool invisible = false;  // black on black: drawn as a blank

  bool operator==(const CellStyle&) const = default;
};

// The ANSI number of a PC colour 0-15: the PC counts blue, green, red where
// ANSI counts red, green, blue, so blue 1 is ANSI 4 and red 4 is ANSI 1.
int ansi_color(int pc_color);

CellStyle cell_style(uint8_t attribute, Palette palette);

// The colour pair that draws a style: background * 8 + foreground with eight
// colours, background * 16 + foreground with sixteen, so that pair 0 is
// black on black.
int color_pair(const CellStyle& style, Palette palette);

}  // namespace ruvo::terminal
