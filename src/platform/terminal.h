// The terminal side of the machine: the 80x25 text buffer, colour, the
// cursor, the keyboard and the standard streams.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ruvo {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int TEXT_BUFFER_SIZE = SCREEN_COLUMNS * SCREEN_ROWS * 2;  // 4000 bytes

// The PC text buffer: character byte (code page 437) then attribute byte, row
// after row, 160 bytes a row.
using TextBuffer = std::array<uint8_t, TEXT_BUFFER_SIZE>;

class Terminal {
 public:
  virtual ~Terminal() = default;

  // ---- Keyboard: BIOS codes, scan code * 256 + character code.
  virtual uint16_t read_key() = 0;
  virtual bool key_ready() = 0;

  // ---- Display.
  // The text buffer at B800h (colour) or B000h (monochrome); the host keeps
  // one buffer whatever the display kind.
  virtual TextBuffer& text_buffer() = 0;
  // Colour display (the equipment byte's bit 4 clear).
  virtual bool color_display() = 0;
  // Cursor position, 1-based column and row.
  virtual void set_cursor_position(int column, int row) = 0;
  virtual void get_cursor_position(int& column, int& row) = 0;
  // INT 10h function 01h: first and last scan line; bit 5 of first hides.
  virtual void set_cursor_type(uint8_t first, uint8_t last) = 0;
  // Shows what has changed in the text buffer. Reading a key does this too.
  virtual void present() = 0;
  // Gives the user's own screen back (leaves the alternate screen).
  virtual void end_display() = 0;
  // Called by every message box with its two lines; the headless back end
  // writes them to standard error, a terminal ignores them.
  virtual void echo_message(std::string_view line1, std::string_view line2) = 0;
  // No terminal: nothing is drawn and key reads answer at once.
  virtual bool headless() = 0;

  // ---- Standard streams.
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_stderr(std::string_view text) = 0;
};

}  // namespace ruvo
