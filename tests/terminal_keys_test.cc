/*
 * A table drives decode_key: each row holds the keys waiting at the terminal, the BIOS code they
 * should give, or none, and how many of them the decoder should take. Rows made of plain bytes are
 * built by seq, and rows with curses function keys spell out their elements. A single loop decodes
 * the rows one by one and checks both results, since a right code with a wrong count would lose or
 * repeat input at the next read.
 */
#include "platform/terminal/terminal_keys.h"

#include <gtest/gtest.h>

// ncurses looks at this macro while its header is being read, so the definition has to stand
// before the include.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <vector>

#include "platform/keys.h"

namespace ruvo::terminal {
namespace {

// The rows fill this by position, so the order of the fields is part of the table.
struct KeyCase {
  const char* what;
  // In order of arrival. It may hold more than one key's worth, to show that the decoder leaves
  // the rest.
  std::vector<TerminalKey> input;
  // Scan code in the high byte, character in the low one: 0x1E61 is scan code 0x1E with 'a'
  // (0x61), and Alt+X, 0x2D00, has no character. nullopt means that the input is taken but gives
  // no key.
  std::optional<uint16_t> key;
  // Counts elements of input, not keys produced: "ss3 then a letter" has four and takes three, so
  // the z stays.
  int consumed;
};

// Makes one character key of each byte up to the terminating NUL, so a zero byte or a function key
// can't be written this way. In the literals, a hex digit right after \x1b would be read as part
// of the escape.
std::vector<TerminalKey> seq(const char* bytes) {
  std::vector<TerminalKey> keys;
  // Plain char may be signed; without the cast a byte above 0x7F would turn negative before it is
  // widened.
  for (const char* p = bytes; *p != '\0'; ++p) keys.push_back(character_key(uint8_t(*p)));
  return keys;
}

// A complete but unknown sequence is swallowed whole, so that its tail isn't taken for typing: the
// huge parameter counts Esc, '[', eleven digits and '~', 14 in all. An unfinished one gives Esc
// alone and takes 1.
TEST(TerminalKeys, DecodesToBiosCodes) {
  const KeyCase cases[] = {
      // Printable characters carry their PC scan codes; shifted ones share
      // the scan code of their key.
      {"letter", {character_key('a')}, 0x1E61, 1},
      {"capital", {character_key('X')}, 0x2D58, 1},
      {"digit", {character_key('8')}, 0x0938, 1},
      {"space", {character_key(' ')}, keys::SPACE, 1},
      {"shifted digit", {character_key('!')}, 0x0221, 1},
      {"ctrl letter", {character_key(0x01)}, 0x1E01, 1},
      {"ctrl @ is not ctrl+break", {character_key(0x00)}, 0x0300, 1},
      {"return", {character_key('\r')}, keys::ENTER, 1},
      {"line feed", {character_key('\n')}, keys::ENTER, 1},
      {"keypad enter", {function_key(KEY_ENTER)}, keys::ENTER, 1},
      {"tab", {character_key('\t')}, keys::TAB, 1},
      {"shift tab", {function_key(KEY_BTAB)}, 0x0F00, 1},
      {"delete as backspace", {character_key(0x7F)}, keys::BACKSPACE, 1},
      {"ctrl h", {character_key(0x08)}, keys::BACKSPACE, 1},
      {"curses backspace", {function_key(KEY_BACKSPACE)}, keys::BACKSPACE, 1},
      // Cursor and editing keys.
      {"up", {function_key(KEY_UP)}, keys::UP, 1},
      {"down", {function_key(KEY_DOWN)}, keys::DOWN, 1},
      {"left", {function_key(KEY_LEFT)}, keys::LEFT, 1},
      {"right", {function_key(KEY_RIGHT)}, keys::RIGHT, 1},
      {"home", {function_key(KEY_HOME)}, keys::HOME, 1},
      {"end", {function_key(KEY_END)}, keys::END, 1},
      {"page up", {function_key(KEY_PPAGE)}, keys::PGUP, 1},
      {"page down", {function_key(KEY_NPAGE)}, keys::PGDN, 1},
      {"insert", {function_key(KEY_IC)}, keys::INSERT, 1},
      {"delete", {function_key(KEY_DC)}, keys::DELETE, 1},
      // The keypad keys give their digit codes.
      {"keypad 7", {function_key(KEY_A1)}, keys::KEYPAD_HOME, 1},
      {"keypad 9", {function_key(KEY_A3)}, keys::KEYPAD_PGUP, 1},
      {"keypad 5", {function_key(KEY_B2)}, 0x4C35, 1},
      {"keypad 1", {function_key(KEY_C1)}, keys::KEYPAD_END, 1},
      {"keypad 3", {function_key(KEY_C3)}, keys::KEYPAD_PGDN, 1},
      // Function keys.
      {"F1", {function_key(KEY_F(1))}, keys::F1, 1},
      {"F5", {function_key(KEY_F(5))}, keys::F5, 1},
      {"F10", {function_key(KEY_F(10))}, keys::F10, 1},
      {"F12", {function_key(KEY_F(12))}, 0x8600, 1},
      // Esc alone, and Esc followed within the delay by a letter or digit,
      // which is Alt with that key.
      {"escape", {character_key(0x1B)}, keys::ESC, 1},
      {"alt x", {character_key(0x1B), character_key('x')}, 0x2D00, 2},
      {"alt shift x", {character_key(0x1B), character_key('X')}, 0x2D00, 2},
      {"alt q", {character_key(0x1B), character_key('q')}, 0x1000, 2},
      {"alt 1", {character_key(0x1B), character_key('1')}, 0x7800, 2},
      {"alt 0", {character_key(0x1B), character_key('0')}, 0x8100, 2},
      // What follows an Esc that is no Alt key stays for the next read.
      {"escape then arrow", {character_key(0x1B), function_key(KEY_UP)}, keys::ESC, 1},
      {"escape twice", {character_key(0x1B), character_key(0x1B)}, keys::ESC, 1},
      {"escape then punctuation", {character_key(0x1B), character_key('.')}, keys::ESC, 1},
      {"letter then more", {character_key('a'), character_key('b')}, 0x1E61, 1},
      // Sequences the terminal's description lacks: the keypad in its
      // application mode, and the ANSI forms of cursor and function keys.
      {"ss3 keypad 7", seq("\x1bOw"), keys::KEYPAD_HOME, 3},
      {"ss3 keypad 1", seq("\x1bOq"), keys::KEYPAD_END, 3},
      {"ss3 keypad 8", seq("\x1bOx"), keys::KEYPAD_UP, 3},
      {"ss3 keypad 0", seq("\x1bOp"), 0x5230, 3},
      {"ss3 keypad enter", seq("\x1bOM"), keys::ENTER, 3},
      {"ss3 F1", seq("\x1bOP"), keys::F1, 3},
      {"ss3 up", seq("\x1bOA"), keys::UP, 3},
      {"ss3 then a letter", seq("\x1bODz"), keys::LEFT, 3},
      {"ss3 unknown", seq("\x1bOl"), std::nullopt, 3},
      {"csi up", seq("\x1b[A"), keys::UP, 3},
      {"csi home", seq("\x1b[H"), keys::HOME, 3},
      {"csi page up", seq("\x1b[5~"), keys::PGUP, 4},
      {"csi delete", seq("\x1b[3~"), keys::DELETE, 4},
      {"csi F5", seq("\x1b[15~"), keys::F5, 5},
      {"csi F10", seq("\x1b[21~"), keys::F10, 5},
      {"csi ctrl right", seq("\x1b[1;5C"), keys::RIGHT, 6},
      {"csi shift end", seq("\x1b[4;2~"), keys::END, 6},
      {"ss3 keypad 5", seq("\x1bOE"), 0x4C35, 3},
      {"csi shift tab", seq("\x1b[Z"), 0x0F00, 3},
      {"csi keypad letter is no key", seq("\x1b[w"), std::nullopt, 3},
      {"csi paste start", seq("\x1b[200~"), std::nullopt, 6},
      {"csi huge parameter", seq("\x1b[99999999999~"), std::nullopt, 14},
      // An Esc O or Esc [ that ends too soon is Alt+O, or Esc and '['.
      {"alt shift o", seq("\x1bO"), 0x1800, 2},
      {"alt o then key",
       {character_key(0x1B), character_key('O'), function_key(KEY_UP)},
       0x1800,
       2},
      {"lone csi", seq("\x1b["), keys::ESC, 1},
      {"unfinished csi", seq("\x1b[12"), keys::ESC, 1},
      {"csi cut by a key",
       {character_key(0x1B), character_key('['), function_key(KEY_UP)},
       keys::ESC,
       1},
      // Beyond ASCII: the code page 437 character with scan code 0.
      {"e acute", {character_key(U'\u00E9')}, 0x0082, 1},
      {"no such character", {character_key(U'\u20AC')}, std::nullopt, 1},
      {"unknown function key", {function_key(KEY_F(30))}, std::nullopt, 1},
      {"mouse", {function_key(KEY_MOUSE)}, std::nullopt, 1},
  };
  for (const KeyCase& c : cases) {
    // Puts the row's label into any failure below, which would otherwise show only the loop's
    // line.
    SCOPED_TRACE(c.what);
    DecodedKey decoded = decode_key(c.input);
    // EXPECT rather than ASSERT, so that a wrong code hides neither the count nor the rows after
    // it.
    EXPECT_EQ(decoded.key, c.key);
    EXPECT_EQ(decoded.consumed, c.consumed);
  }
}

}  // namespace
}  // namespace ruvo::terminal
