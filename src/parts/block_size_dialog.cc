#include "parts/block_size_dialog.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/keys.h"

namespace ruvo {
namespace {

// The key line names the four arrows by their code page 437 characters.
constexpr char KEY_LINE[] = " \x18 more - \x19 less - \x1B fine \x1A ";
// Joins the frame's left and right columns between the value and the keys.
const std::string SEPARATOR =
    std::string(1, '\xC3') + std::string(28, '\xC4') + std::string(1, '\xB4');

constexpr int VALUE_COLUMN = 30;
constexpr int VALUE_ROW = 10;
constexpr int FINE_STEP = 10;

}  // namespace

int32_t choose_block_size(Session& session, int64_t size) {
  Screen& screen = session.screen;
  Platform& platform = session.platform;
  const bool colour = screen.color_display();

  Window window = screen.open_window(14, 9, 43, 13, 14, 5);
  if (colour) {
    screen.set_foreground(14);
    screen.set_background(1);
  }
  screen.move_cursor(15, 12);
  screen.put_text(KEY_LINE);
  if (colour) screen.set_background(5);
  screen.move_cursor(14, 11);
  screen.put_text(SEPARATOR);
  screen.move_cursor(22, VALUE_ROW);
  std::string shown = format_text("%-6ld", {size});
  screen.put_text("Size =  " + shown);

  // The divisor is not held to 16 bits: with files of any size on the host
  // it would otherwise wrap once the blocks got small.
  int64_t divisor = 1;
  int64_t fine_offset = 0;
  int64_t proposal = size;
  for (;;) {
    while (!platform.key_ready()) {
    }
    // Keys are told apart by their whole code, so the digit 8 of the keypad
    // (4838h) is not taken for Up.
    switch (platform.read_key()) {
      case keys::UP:
        divisor = std::max<int64_t>(divisor - 1, 1);
        fine_offset = 0;
        break;
      case keys::DOWN:
        if (size / (divisor + 1) >= SMALLEST_PROPOSED_BLOCK) ++divisor;
        fine_offset = 0;
        break;
      // The bounds are tested before the rounding below; since they are
      // multiples of ten, the rounded value stays within them.
      case keys::LEFT:
        if (size / divisor + fine_offset - FINE_STEP >= SMALLEST_PROPOSED_BLOCK) {
          fine_offset -= FINE_STEP;
        }
        break;
      case keys::RIGHT:
        if (size / divisor + fine_offset + FINE_STEP <= size) fine_offset += FINE_STEP;
        break;
      case keys::ENTER:
        // A part holds at most a 32-bit count of bytes. A larger proposal
        // (only files beyond 4 GiB give one that is not refused anyway)
        // cannot be carried out as shown, so Enter waits for a smaller one
        // rather than splitting in some other size.
        if (proposal > std::numeric_limits<int32_t>::max()) continue;
        screen.close_window(window);
        return static_cast<int32_t>(proposal);
      case keys::ESC:
        screen.close_window(window);
        return 0;
      default:
        break;
    }
    proposal = size / divisor + fine_offset;
    if (fine_offset != 0) proposal -= proposal % FINE_STEP;
    // A number wider than six digits leaves its tail behind when a shorter
    // one replaces it; the padding covers whatever was shown before.
    std::string value = format_text("%-6ld", {proposal});
    std::string text = value;
    if (text.size() < shown.size()) text.resize(shown.size(), ' ');
    shown = std::move(value);
    screen.move_cursor(VALUE_COLUMN, VALUE_ROW);
    screen.put_text(text);
  }
}

}  // namespace ruvo
