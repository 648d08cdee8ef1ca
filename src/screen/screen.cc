#include "screen/screen.h"

#include "text/fit.h"

namespace ruvo {

Screen::Screen(Terminal& terminal) : terminal_(terminal), buffer_(terminal.text_buffer()) {
  terminal_.get_cursor_position(cursor_column_, cursor_row_);
  if (cursor_column_ < 1 || cursor_column_ > SCREEN_COLUMNS) cursor_column_ = 1;
  if (cursor_row_ < 1 || cursor_row_ > SCREEN_ROWS) cursor_row_ = 1;
  text_attribute_ = attribute_at(cursor_column_, cursor_row_) & 0x7F;
}

uint8_t Screen::char_at(int column, int row) const { return buffer_[offset(column, row)]; }

uint8_t Screen::attribute_at(int column, int row) const { return buffer_[offset(column, row) + 1]; }

void Screen::put_cell(int column, int row, uint8_t character, uint8_t attribute) {
  size_t at = offset(column, row);
  buffer_[at] = character;
  buffer_[at + 1] = attribute;
}

void Screen::set_attribute_at(int column, int row, uint8_t attribute) {
  buffer_[offset(column, row) + 1] = attribute;
}

void Screen::set_foreground(int colour) {
  text_attribute_ = static_cast<uint8_t>((text_attribute_ & 0x70) | (colour & 0x8F));
}

void Screen::set_background(int colour) {
  text_attribute_ = static_cast<uint8_t>((text_attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void Screen::move_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
  terminal_.set_cursor_position(column, row);
}

void Screen::put_text(std::string_view text) {
  // The cursor walks on through the buffer as the hardware's would, row
  // after row; cells past the end of the screen are not written.
  int linear = (cursor_row_ - 1) * SCREEN_COLUMNS + (cursor_column_ - 1);
  for (char c : text) {
    if (linear >= 0 && linear < SCREEN_COLUMNS * SCREEN_ROWS) {
      buffer_[static_cast<size_t>(linear) * 2] = static_cast<uint8_t>(c);
      buffer_[static_cast<size_t>(linear) * 2 + 1] = text_attribute_;
    }
    ++linear;
  }
  if (linear > SCREEN_COLUMNS * SCREEN_ROWS - 1) linear = SCREEN_COLUMNS * SCREEN_ROWS - 1;
  move_cursor(linear % SCREEN_COLUMNS + 1, linear / SCREEN_COLUMNS + 1);
}

Window Screen::open_window(int left, int top, int right, int bottom, int foreground,
                           int background) {
  Window window;
  window.left_offset = static_cast<int16_t>((left - 1) * 2);
  window.top_index = static_cast<int16_t>(top - 1);
  window.right_offset = static_cast<int16_t>(right * 2);
  window.bottom = static_cast<int16_t>(bottom);
  window.saved_cells.reserve(static_cast<size_t>((right - left + 2) * (bottom - top + 2) * 2));
  for (int row = top; row <= bottom + 1; ++row) {
    for (int column = left; column <= right + 1; ++column) {
      window.saved_cells.push_back(char_at(column, row));
      window.saved_cells.push_back(attribute_at(column, row));
    }
  }

  auto frame = static_cast<uint8_t>(background * 16 + foreground);
  for (int column = left + 1; column <= right + 1; ++column) {
    set_attribute_at(column, bottom + 1, SHADOW_ATTRIBUTE);
  }
  put_cell(left, top, FRAME_TOP_LEFT, frame);
  for (int column = left + 1; column < right; ++column)
    put_cell(column, top, FRAME_HORIZONTAL, frame);
  put_cell(right, top, FRAME_TOP_RIGHT, frame);
  for (int row = top + 1; row < bottom; ++row) {
    put_cell(left, row, FRAME_VERTICAL, frame);
    for (int column = left + 1; column < right; ++column) put_cell(column, row, ' ', frame);
    set_attribute_at(right + 1, row, SHADOW_ATTRIBUTE);
    put_cell(right, row, FRAME_VERTICAL, frame);
  }
  put_cell(left, bottom, FRAME_BOTTOM_LEFT, frame);
  for (int column = left + 1; column < right; ++column) {
    put_cell(column, bottom, FRAME_HORIZONTAL, frame);
  }
  set_attribute_at(right + 1, bottom, SHADOW_ATTRIBUTE);
  put_cell(right, bottom, FRAME_BOTTOM_RIGHT, frame);
  return window;
}

void Screen::close_window(Window& window) {
  if (!window.is_open()) return;
  int left = window.left_offset / 2 + 1;
  int top = window.top_index + 1;
  int right = window.right_offset / 2;
  const uint8_t* cell = window.saved_cells.data();
  for (int row = top; row <= window.bottom + 1; ++row) {
    for (int column = left; column <= right + 1; ++column) {
      put_cell(column, row, cell[0], cell[1]);
      cell += 2;
    }
  }
  window.saved_cells.clear();
  window.saved_cells.shrink_to_fit();
}

int Screen::message_box(std::string_view line1, std::string_view line2, int width, Prompt prompt) {
  Window box = open_window(7, 3, width + 7, 6, BOX_FOREGROUND, BOX_BACKGROUND);
  if (color_display_) {
    set_foreground(BOX_FOREGROUND);
    set_background(BOX_BACKGROUND);
  }
  // A line has width - 2 columns before the right frame. A longer one, most
  // often a name from a file or from the host far longer than any box, is
  // cut in the middle so that the frame stays whole and both ends of the
  // name still show; the echo below gets the lines whole.
  const size_t room = width > 2 ? static_cast<size_t>(width - 2) : 0;
  move_cursor(9, 4);
  put_text(fit_middle(line1, room));
  move_cursor(9, 5);
  put_text(fit_middle(line2, room));
  move_cursor(20, 6);
  if (prompt == Prompt::press_any_key) put_text("Press any key");
  terminal_.echo_message(line1, line2);
  int code = 0;
  while (code == 0) code = terminal_.read_key() & 0x7F;
  close_window(box);
  return code;
}

bool Screen::ask_yes_no(std::string_view line1, std::string_view line2, int width) {
  // Every key read comes back at once without a terminal, so an answer
  // other than y or n there counts as n rather than asking for ever.
  for (;;) {
    int key = message_box(line1, line2, width, Prompt::none);
    if (key == 'y' || key == 'Y') return true;
    if (key == 'n' || key == 'N') return false;
    if (terminal_.headless()) return false;
  }
}

void Screen::set_cursor_shape(int shape) {
  switch (shape) {
    case 1:
      terminal_.set_cursor_type(0x07, 0x08);
      break;
    case 2:
      terminal_.set_cursor_type(0x0C, 0x0D);
      break;
    default:
      terminal_.set_cursor_type(0x20, 0x00);
      break;
  }
}

}  // namespace ruvo
