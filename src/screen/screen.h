// The 80x25 text screen: the current text attribute, text output at the
// cursor, framed windows that save what they cover, the message box and the
// cursor shape. Everything here writes the platform's text buffer directly
// and makes no file calls, so the critical-error handler can use it in the
// middle of a failing file operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "text/format.h"

namespace ruvo {

// One open framed window, from open_window to close_window.
struct Window {
  int16_t left_offset = 0;   // (left - 1) * 2
  int16_t top_index = 0;     // top - 1
  int16_t right_offset = 0;  // right * 2: the shadow column's offset in a row
  int16_t bottom = 0;        // bottom row; as a zero-based index, the shadow row
  // The cells of rows top..bottom+1, columns left..right+1, row by row,
  // character then attribute. Empty once the window is closed.
  std::vector<uint8_t> saved_cells;

  bool is_open() const { return !saved_cells.empty(); }
};

// Frame characters of code page 437.
constexpr uint8_t FRAME_TOP_LEFT = 0xD5;
constexpr uint8_t FRAME_TOP_RIGHT = 0xB8;
constexpr uint8_t FRAME_BOTTOM_LEFT = 0xD4;
constexpr uint8_t FRAME_BOTTOM_RIGHT = 0xBE;
constexpr uint8_t FRAME_HORIZONTAL = 0xCD;
constexpr uint8_t FRAME_VERTICAL = 0xB3;
constexpr uint8_t SHADOW_ATTRIBUTE = 0x08;

// Whether a message box shows "Press any key" on its bottom frame.
enum class Prompt { none, press_any_key };

// The colour numbers of the PC's text palette; 8 added to a background
// number makes the foreground blink.
namespace colour {
constexpr int BLACK = 0;
constexpr int BLUE = 1;
constexpr int CYAN = 3;
constexpr int RED = 4;
constexpr int MAGENTA = 5;
constexpr int LIGHT_GREY = 7;
constexpr int DARK_GREY = 8;
constexpr int LIGHT_CYAN = 11;
constexpr int YELLOW = 14;
constexpr int WHITE = 15;
}  // namespace colour

// The colours of message boxes and progress windows: yellow on magenta.
constexpr int BOX_FOREGROUND = colour::YELLOW;
constexpr int BOX_BACKGROUND = colour::MAGENTA;

class Screen {
 public:
  explicit Screen(Terminal& terminal);

  Terminal& terminal() { return terminal_; }
  bool color_display() const { return color_display_; }
  // Set once at start-up from the equipment byte.
  void set_color_display(bool color) { color_display_ = color; }

  // The cell at 1-based column and row.
  uint8_t char_at(int column, int row) const;
  uint8_t attribute_at(int column, int row) const;
  void put_cell(int column, int row, uint8_t character, uint8_t attribute);
  void set_attribute_at(int column, int row, uint8_t attribute);

  // ---- The current text attribute.
  uint8_t text_attribute() const { return text_attribute_; }
  void set_text_attribute(uint8_t attribute) { text_attribute_ = attribute; }
  // Keeps the background bits 4-6 and puts bits 0-3 and the blink bit 7 of
  // colour in place: 142 gives blinking yellow.
  void set_foreground(int colour);
  // Keeps bits 0-3 and 7 and puts bits 0-2 of colour into bits 4-6.
  void set_background(int colour);

  // ---- Text output at the cursor, in the current text attribute.
  void move_cursor(int column, int row);
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  // Writes characters into consecutive cells from the cursor on and leaves
  // the cursor behind the last one. Text past the last cell of the screen is
  // dropped.
  void put_text(std::string_view text);
  template <class... Args>
  void put_formatted(std::string_view format, const Args&... args) {
    put_text(format_text(format, {FormatArg(args)...}));
  }

  // ---- Windows.
  Window open_window(int left, int top, int right, int bottom, int foreground, int background);
  void close_window(Window& window);

  // Shows two lines in a framed box at columns 7 to width + 7, rows 3 to 6,
  // with "Press any key" on its bottom frame when prompt is press_any_key; waits
  // for a key whose character code is not 0 and returns that code AND 7Fh.
  // A line longer than the width - 2 columns inside the frame is drawn cut
  // in the middle (fit_middle); the platform's echo gets it whole.
  int message_box(std::string_view line1, std::string_view line2, int width,
                  Prompt prompt = Prompt::press_any_key);
  // A question answered with y or n, shown as a box without the prompt
  // until one of them is pressed; true for y. Without a terminal nobody can
  // answer, and the answer is n.
  bool ask_yes_no(std::string_view line1, std::string_view line2, int width);

  // 0 hides the cursor, 1 is the colour adapter's underline, 2 the
  // monochrome one; anything else hides it.
  void set_cursor_shape(int shape);

  // Makes what was drawn visible (the terminal shows changed cells).
  void present() { terminal_.present(); }

 private:
  size_t offset(int column, int row) const {
    return static_cast<size_t>(((row - 1) * SCREEN_COLUMNS + (column - 1)) * 2);
  }

  Terminal& terminal_;
  TextBuffer& buffer_;
  bool color_display_ = true;
  uint8_t text_attribute_ = 0x07;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
};

}  // namespace ruvo
