#include "platform/terminal/cell_style.h"

namespace ruvo::terminal {

int ansi_color(int pc_color) {
  static constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (pc_color & 8) | ANSI_OF_PC[pc_color & 7];
}

CellStyle cell_style(uint8_t attribute, Palette palette) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  CellStyle style;
  style.blink = (attribute & 0x80) != 0;
  switch (palette) {
    case Palette::sixteen:
      style.foreground = ansi_color(foreground);
      style.background = ansi_color(background);
      return style;
    case Palette::eight:
      style.foreground = ansi_color(foreground & 7);
      style.background = ansi_color(background);
      style.bold = (foreground & 8) != 0;
      return style;
    case Palette::none:
      break;
  }
  // Without colours the monochrome adapter's reading serves: a dark
  // foreground on a lit background is reverse video, blue on black is
  // underlined, and the intensity bit is bold. Dark grey on black (the
  // window shadow) is dim, so that what lies under a shadow still shows.
  const bool dark_foreground = (foreground & 7) == 0;
  if (dark_foreground && background != 0) {
    style.reverse = true;
    style.bold = (foreground & 8) != 0;
  } else if (dark_foreground) {
    style.dim = (foreground & 8) != 0;
    style.invisible = !style.dim;
  } else {
    style.underline = (foreground & 7) == 1 && background == 0;
    style.bold = (foreground & 8) != 0;
  }
  return style;
}

int color_pair(const CellStyle& style, Palette palette) {
  switch (palette) {
    case Palette::sixteen:
      return style.background * 16 + style.foreground;
    case Palette::eight:
      return style.background * 8 + style.foreground;
    case Palette::none:
      break;
  }
  return 0;
}

}  // namespace ruvo::terminal
