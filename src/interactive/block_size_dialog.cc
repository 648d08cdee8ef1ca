#include "interactive/block_size_dialog.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "platform/keys.h"

namespace ruvo {
namespace {

// The window, yellow on magenta, its key line on blue.
constexpr int WINDOW_LEFT = 14;
constexpr int WINDOW_TOP = 9;
constexpr int WINDOW_RIGHT = 43;
constexpr int WINDOW_BOTTOM = 13;
constexpr int TEXT_COLOUR = BOX_FOREGROUND;
constexpr int WINDOW_COLOUR = BOX_BACKGROUND;
constexpr int KEY_LINE_COLOUR = colour::BLUE;

constexpr int KEY_LINE_COLUMN = WINDOW_LEFT + 1;
constexpr int KEY_LINE_ROW = 12;
constexpr int SEPARATOR_ROW = 11;
constexpr int LABEL_COLUMN = 22;
constexpr int VALUE_COLUMN = 30;
constexpr int VALUE_ROW = 10;
constexpr int FINE_STEP = 10;

// The key line names the four arrows by their code page 437 characters.
constexpr char KEY_LINE[] = " \x18 more - \x19 less - \x1B fine \x1A ";
// Joins the frame's left and right columns between the value and the keys.
const std::string SEPARATOR = std::string(1, '\xC3') +
                              std::string(WINDOW_RIGHT - WINDOW_LEFT - 1, '\xC4') +
                              std::string(1, '\xB4');

// The proposal that the arrow keys steer: the size divided into equal
// blocks, moved by tens.
class Proposal {
 public:
  explicit Proposal(int64_t size) : size_(size) {}

  // Up and Down change the number of blocks, Left and Right the tens;
  // other keys change nothing.
  void apply(uint16_t key) {
    switch (key) {
      case keys::UP:
        divisor_ = std::max<int64_t>(divisor_ - 1, 1);
        fine_offset_ = 0;
        break;
      case keys::DOWN:
        if (size_ / (divisor_ + 1) >= SMALLEST_PROPOSED_BLOCK) ++divisor_;
        fine_offset_ = 0;
        break;
      // The bounds are tested before the rounding in value(); since they
      // are multiples of ten, the rounded value stays within them.
      case keys::LEFT:
        if (size_ / divisor_ + fine_offset_ - FINE_STEP >= SMALLEST_PROPOSED_BLOCK) {
          fine_offset_ -= FINE_STEP;
        }
        break;
      case keys::RIGHT:
        if (size_ / divisor_ + fine_offset_ + FINE_STEP <= size_) fine_offset_ += FINE_STEP;
        break;
      default:
        break;
    }
  }

  int64_t value() const {
    int64_t proposal = size_ / divisor_ + fine_offset_;
    if (fine_offset_ != 0) proposal -= proposal % FINE_STEP;
    return proposal;
  }

 private:
  int64_t size_;
  // The divisor is not held to 16 bits: with files of any size on the host
  // it would otherwise wrap once the blocks got small.
  int64_t divisor_ = 1;
  int64_t fine_offset_ = 0;
};

Window open_dialog(Screen& screen, const std::string& shown) {
  const bool colour = screen.color_display();
  Window window = screen.open_window(WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM,
                                     TEXT_COLOUR, WINDOW_COLOUR);
  if (colour) {
    screen.set_foreground(TEXT_COLOUR);
    screen.set_background(KEY_LINE_COLOUR);
  }
  screen.move_cursor(KEY_LINE_COLUMN, KEY_LINE_ROW);
  screen.put_text(KEY_LINE);
  if (colour) screen.set_background(WINDOW_COLOUR);
  screen.move_cursor(WINDOW_LEFT, SEPARATOR_ROW);
  screen.put_text(SEPARATOR);
  screen.move_cursor(LABEL_COLUMN, VALUE_ROW);
  screen.put_text("Size =  " + shown);
  return window;
}

// The value line's room, up to the window's right inner column.
constexpr size_t VALUE_ROOM = WINDOW_RIGHT - VALUE_COLUMN;

// The value, and after it the recovery share while it is not 0 ("R:10%"),
// within the line's room.
std::string value_text(int64_t value, int share) {
  std::string text = format_text("%-6ld", {value});
  if (share == 0) return text;
  if (text.size() < 8) text += ' ';
  text += format_text("R:%d%%", {share});
  if (text.size() > VALUE_ROOM) text.resize(VALUE_ROOM);
  return text;
}

// Shows value in place of the one shown before.
void show_value(Screen& screen, std::string& shown, int64_t value, int share) {
  // A number wider than six digits leaves its tail behind when a shorter
  // one replaces it; the padding covers whatever was shown before.
  std::string figure = value_text(value, share);
  std::string text = figure;
  if (text.size() < shown.size()) text.resize(shown.size(), ' ');
  shown = std::move(figure);
  screen.move_cursor(VALUE_COLUMN, VALUE_ROW);
  screen.put_text(text);
}

bool is_recovery_key(uint16_t key) {
  return keys::character(key) == 'r' || keys::character(key) == 'R';
}

}  // namespace

int32_t choose_block_size(Platform& platform, Screen& screen, int64_t size, int* recovery_share) {
  std::string shown = format_text("%-6ld", {size});
  Window window = open_dialog(screen, shown);
  Proposal proposal(size);
  // The share's place in RECOVERY_SHARES.
  size_t share = 0;
  for (;;) {
    while (!platform.key_ready()) {
    }
    // Keys are told apart by their whole code, so the digit 8 of the keypad
    // (4838h) is not taken for Up.
    const uint16_t key = platform.read_key();
    if (key == keys::ENTER) {
      // A part holds at most a 32-bit count of bytes. A larger proposal
      // (only files beyond 4 GiB give one that is not refused anyway)
      // cannot be carried out as shown, so Enter waits for a smaller one
      // rather than splitting in some other size.
      if (proposal.value() > std::numeric_limits<int32_t>::max()) continue;
      screen.close_window(window);
      if (recovery_share != nullptr) *recovery_share = RECOVERY_SHARES[share];
      return static_cast<int32_t>(proposal.value());
    }
    if (key == keys::ESC) {
      screen.close_window(window);
      if (recovery_share != nullptr) *recovery_share = 0;
      return 0;
    }
    if (recovery_share != nullptr && is_recovery_key(key)) {
      share = (share + 1) % std::size(RECOVERY_SHARES);
    } else {
      proposal.apply(key);
    }
    show_value(screen, shown, proposal.value(), RECOVERY_SHARES[share]);
  }
}

}  // namespace ruvo
