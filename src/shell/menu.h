// The interactive menu: a bar of items on row 20 of the main window, moved
// with letters and the arrow keys and carried out with Enter.
#pragma once

#include <array>
#include <cstdint>

#include "screen/screen.h"

namespace ruvo {

class Shell;

constexpr int MENU_ROW = 20;

// The items of the bar, in order. SPLITB (split in byte mode) has no place
// of its own: it is reached only by its letter and drawn over SPLIT while
// it is highlighted.
enum MenuItem : int {
  MENU_ENCODE = 0,
  MENU_DECODE = 1,
  MENU_SPLIT = 2,
  MENU_COMBINE = 3,
  MENU_HELP = 4,
  MENU_QUIT = 5,
  MENU_SPLITB = 6,
};

struct MenuLabel {
  const char* text;
  int column;
};

// Each label starts three columns after the end of the one before, from
// column 11 on.
extern const std::array<MenuLabel, 6> MENU_LABELS;

// Draws the bar with the item menu_index (0 to 6) highlighted.
void draw_menu_bar(Screen& screen, int menu_index);

// The highlight after a key that is not Enter: letters choose their item,
// the arrows move over the six items of the bar and wrap around, every
// other code leaves it where it is.
int menu_index_after_key(int menu_index, uint16_t key);

// Runs the menu until QUIT, which gives the screen back; returns the exit
// status, 0.
int run_menu(Shell& shell);

}  // namespace ruvo
