// The host's keyboard and screen, behind the platform: a terminal drawn with
// ncursesw, or the headless stand-in used when there is no terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/terminal.h"

namespace ruvo {

struct CursorState {
  int column = 1;  // 1-based
  int row = 1;
  uint8_t first_line = 0x06;  // bit 5 set: hidden
  uint8_t last_line = 0x07;
  bool hidden() const { return (first_line & 0x20) != 0; }
};

class Display {
 public:
  virtual ~Display() = default;
  // BIOS key codes; read_key waits, key_ready does not.
  virtual uint16_t read_key() = 0;
  virtual bool key_ready() = 0;
  // Draws the cells that changed since the last call, and the cursor.
  virtual void present(const TextBuffer& cells, const CursorState& cursor) = 0;
  // Gives the user's screen back; safe to call more than once.
  virtual void end() = 0;
  virtual void echo_message(std::string_view line1, std::string_view line2) = 0;
  virtual bool headless() const = 0;
  virtual bool color() const = 0;
};

// A terminal display when standard input is a terminal and a terminal can
// be had for the screen (standard output, or /dev/tty when standard output
// goes to a file); nullptr otherwise.
std::unique_ptr<Display> make_terminal_display();
// Draws nothing, writes no escape codes, answers every key read with Enter
// at once and echoes message boxes to standard error.
std::unique_ptr<Display> make_headless_display();

}  // namespace ruvo
