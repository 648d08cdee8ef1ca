// The display on a terminal, drawn with ncursesw: the 80x25 text buffer on
// the alternate screen, keys turned into BIOS codes.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/keys.h"
#include "platform/posix/signals.h"
#include "platform/terminal/cell_style.h"
#include "platform/terminal/terminal_keys.h"
#include "text/cp437.h"

namespace ruvo {
namespace {

using terminal::CellStyle;
using terminal::Palette;
using terminal::TerminalKey;

// Esc alone is told from the start of a key sequence by this wait.
constexpr int ESCAPE_DELAY_MS = 25;
// A caller that polls key_ready in a loop waits this long per empty poll
// after the first, so that waiting for a key does not spin the processor.
constexpr int IDLE_POLL_MS = 10;
// A blocking read that keeps failing means the terminal is gone.
constexpr int READ_FAILURES_BEFORE_HANGUP = 64;
// The longest key sequence after an Esc that is looked at as one key.
constexpr size_t MAX_SEQUENCE = 16;

const char* const SMALL_TERMINAL_NOTICE =
    "ruvo needs a terminal of at least 80x25 - please enlarge this window";

std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

// The notice's words, broken into lines no wider than width.
std::vector<std::string> wrap_words(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += line.empty() ? word : " " + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(SCREEN* screen, FILE* output, bool own_output, bool utf8)
      : screen_(screen), output_(output), own_output_(own_output), utf8_(utf8) {
    cbreak();  // not raw: Ctrl+C still raises SIGINT
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(ESCAPE_DELAY_MS);
    forget_extended_keypad_keys();
    set_up_colors();
  }
  ~TerminalDisplay() override { end(); }

  uint16_t read_key() override {
    // Once the screen is given back there is no keyboard to wait for.
    if (ended_) return keys::ENTER;
    empty_polls_ = 0;
    if (key_pending_) {
      uint16_t key = *key_pending_;
      key_pending_.reset();
      return key;
    }
    return *next_key(-1);
  }

  bool key_ready() override {
    if (ended_ || key_pending_) return true;
    key_pending_ = next_key(empty_polls_ > 0 ? IDLE_POLL_MS : 0);
    empty_polls_ = key_pending_ ? 0 : empty_polls_ + 1;
    return key_pending_.has_value();
  }

  void present(const TextBuffer& cells, const CursorState& cursor) override {
    if (ended_) return;
    cells_ = cells;
    cursor_ = cursor;
    draw();
  }

  void end() override {
    if (ended_) return;
    ended_ = true;
    endwin();
    // The terminal is the user's again: a signal from here on has nothing
    // to give back.
    posix::clear_terminal_restore();
    delscreen(screen_);
    if (own_output_) fclose(output_);
  }

  void echo_message(std::string_view, std::string_view) override {}
  bool headless() const override { return false; }
  bool color() const override { return palette_ != Palette::none; }

 private:
  void set_up_colors() {
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
      palette_ = Palette::sixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      palette_ = Palette::eight;
    } else {
      return;
    }
    // Pair 0 cannot be defined like the others; it is black on black here,
    // as the pair numbering wants.
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    const int foregrounds = palette_ == Palette::sixteen ? 16 : 8;
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < foregrounds; ++foreground) {
        int pair = background * foregrounds + foreground;
        if (pair != 0) {
          init_pair(static_cast<short>(pair), static_cast<short>(foreground),
                    static_cast<short>(background));
        }
      }
    }
  }

  // Some terminal descriptions name the keypad's middle keys and operators
  // with capabilities outside the standard set, which curses would report
  // as codes of its own making. Without them the keys arrive as their Esc O
  // sequences, which the key decoder knows.
  static void forget_extended_keypad_keys() {
    static const char* const NAMES[] = {"ka2",   "kb1",   "kb3",   "kc2",   "kp5",   "kpADD",
                                        "kpCMA", "kpDIV", "kpDOT", "kpMUL", "kpSUB", "kpZRO"};
    for (const char* name : NAMES) {
      std::string sequence = capability(name);
      if (!sequence.empty()) define_key(sequence.c_str(), 0);
    }
  }

  bool grid_fits() const { return LINES >= SCREEN_ROWS && COLS >= SCREEN_COLUMNS; }

  void draw() {
    if (!grid_fits()) {
      if (!notice_shown_) show_notice();
      wrefresh(stdscr);
      return;
    }
    if (!grid_valid_) werase(stdscr);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
      for (int column = 0; column < SCREEN_COLUMNS; ++column) {
        size_t at = static_cast<size_t>(row * SCREEN_COLUMNS + column) * 2;
        if (grid_valid_ && cells_[at] == drawn_[at] && cells_[at + 1] == drawn_[at + 1]) continue;
        draw_cell(row, column, cells_[at], cells_[at + 1]);
      }
    }
    drawn_ = cells_;
    grid_valid_ = true;
    notice_shown_ = false;
    if (cursor_.hidden()) {
      curs_set(0);
    } else {
      curs_set(1);
      wmove(stdscr, std::clamp(cursor_.row, 1, SCREEN_ROWS) - 1,
            std::clamp(cursor_.column, 1, SCREEN_COLUMNS) - 1);
    }
    wrefresh(stdscr);
  }

  void draw_cell(int row, int column, uint8_t character, uint8_t attribute) {
    CellStyle style = terminal::cell_style(attribute, palette_);
    attr_t attributes = A_NORMAL;
    if (style.bold) attributes |= A_BOLD;
    if (style.blink) attributes |= A_BLINK;
    if (style.reverse) attributes |= A_REVERSE;
    if (style.underline) attributes |= A_UNDERLINE;
    if (style.dim) attributes |= A_DIM;
    char32_t glyph = style.invisible ? U' '
                     : utf8_         ? terminal::cp437_to_unicode(character)
                                     : static_cast<char32_t>(terminal::cp437_to_ascii(character));
    wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attributes, static_cast<short>(terminal::color_pair(style, palette_)),
             nullptr);
    mvwadd_wch(stdscr, row, column, &cell);
  }

  // A terminal too small for the grid would show it torn apart; it gets a
  // plain request to be enlarged instead, in light grey on black.
  void show_notice() {
    werase(stdscr);
    CellStyle grey = terminal::cell_style(0x07, palette_);
    wattr_set(stdscr, A_NORMAL, static_cast<short>(terminal::color_pair(grey, palette_)), nullptr);
    std::vector<std::string> lines = wrap_words(SMALL_TERMINAL_NOTICE, COLS);
    int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
    for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) < LINES; ++i) {
      int left = std::max(0, (COLS - static_cast<int>(lines[i].size())) / 2);
      mvwaddnstr(stdscr, top + static_cast<int>(i), left, lines[i].c_str(), COLS - left);
    }
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    curs_set(0);
    notice_shown_ = true;
    grid_valid_ = false;
  }

  // After a resize the whole terminal is painted again from the cells.
  void redraw_all() {
    grid_valid_ = false;
    notice_shown_ = false;
    clearok(curscr, TRUE);
    draw();
  }

  // One key from curses: timeout_ms -1 waits, otherwise at most that long.
  std::optional<TerminalKey> read_terminal_key(int timeout_ms) {
    if (!terminal_pending_.empty()) {
      TerminalKey key = terminal_pending_.front();
      terminal_pending_.pop_front();
      return key;
    }
    for (;;) {
      wtimeout(stdscr, timeout_ms);
      wint_t code = 0;
      errno = 0;
      int result = wget_wch(stdscr, &code);
      if (result != ERR) {
        read_failures_ = 0;
        return TerminalKey{result == KEY_CODE_YES, static_cast<uint32_t>(code)};
      }
      if (timeout_ms >= 0) return std::nullopt;
      // A blocking read ends without a key when a signal comes in; one
      // that fails again and again has lost its terminal, and ends the
      // program as a hang-up would.
      if (errno != EINTR && ++read_failures_ >= READ_FAILURES_BEFORE_HANGUP) {
        std::raise(SIGHUP);
        read_failures_ = 0;
      }
    }
  }

  std::optional<uint16_t> next_key(int timeout_ms) {
    for (;;) {
      std::optional<TerminalKey> first = read_terminal_key(timeout_ms);
      if (!first) return std::nullopt;
      if (first->function_key && first->code == static_cast<uint32_t>(KEY_RESIZE)) {
        redraw_all();
        continue;
      }
      std::vector<TerminalKey> input = {*first};
      if (!first->function_key && first->code == 0x1B) {
        // What follows an Esc within the Esc delay is already waiting: an
        // Alt key, or a sequence curses did not know.
        while (input.size() < MAX_SEQUENCE) {
          std::optional<TerminalKey> next = read_terminal_key(0);
          if (!next) break;
          input.push_back(*next);
        }
      }
      terminal::DecodedKey decoded = terminal::decode_key(input);
      terminal_pending_.insert(terminal_pending_.begin(), input.begin() + decoded.consumed,
                               input.end());
      // Keys typed while the grid cannot be seen would act blindly.
      if (!grid_fits()) continue;
      if (decoded.key) return decoded.key;
    }
  }

  SCREEN* screen_;
  FILE* output_;
  bool own_output_;
  bool utf8_;
  Palette palette_ = Palette::none;
  bool ended_ = false;

  TextBuffer cells_{};  // the cells last presented
  CursorState cursor_;
  TextBuffer drawn_{};  // what the terminal shows, while grid_valid_
  bool grid_valid_ = false;
  bool notice_shown_ = false;

  std::deque<TerminalKey> terminal_pending_;  // read after an Esc, not yet used
  std::optional<uint16_t> key_pending_;       // found by key_ready, not yet read
  int empty_polls_ = 0;
  int read_failures_ = 0;
};

}  // namespace

std::unique_ptr<Display> make_terminal_display() {
  if (!isatty(STDIN_FILENO)) return nullptr;
  FILE* output = stdout;
  bool own_output = false;
  if (!isatty(STDOUT_FILENO)) {
    // Standard output goes to a file; the screen is drawn on the terminal
    // itself.
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    output = fdopen(fd, "w");
    if (output == nullptr) {
      close(fd);
      return nullptr;
    }
    own_output = true;
  }
  auto give_up = [&]() -> std::unique_ptr<Display> {
    if (own_output) fclose(output);
    return nullptr;
  };
  // curses sets the terminal's modes through the output.
  termios modes{};
  if (tcgetattr(fileno(output), &modes) != 0) return give_up();

  // Only the character type follows the user's locale: the program's own
  // formatting of numbers stays as it is.
  setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // newterm enters the alternate screen; a signal that came before the way
  // back is registered would leave the user there, so signals wait.
  SCREEN* screen = nullptr;
  {
    posix::SignalsDeferred deferred;
    screen = newterm(nullptr, output, stdin);
    if (screen != nullptr) {
      std::string leave_alternate = capability("rmcup");
      std::string restore =
          leave_alternate + capability("rmkx") + capability("cnorm") + capability("sgr0");
      // Without an alternate screen the grid stays where it was drawn; the
      // shell's prompt then comes on a line of its own.
      if (leave_alternate.empty()) restore += "\r\n";
      posix::set_terminal_restore(fileno(output), modes, restore);
    }
  }
  if (screen == nullptr) return give_up();
  // A terminal that cannot put the cursor on a cell (a printing terminal,
  // TERM=dumb) cannot show the grid.
  if (capability("cup").empty()) {
    endwin();
    posix::clear_terminal_restore();
    delscreen(screen);
    return give_up();
  }
  return std::make_unique<TerminalDisplay>(screen, output, own_output, utf8);
}

}  // namespace ruvo
