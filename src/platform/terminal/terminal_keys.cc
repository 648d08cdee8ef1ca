#include "platform/terminal/terminal_keys.h"

#include <algorithm>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/keys.h"
#include "text/cp437.h"

namespace ruvo::terminal {
namespace {

constexpr uint32_t ESCAPE = 0x1B;

std::optional<uint16_t> function_key_code(uint32_t code) {
  static constexpr struct {
    int curses;
    uint16_t bios;
  } TABLE[] = {
      {KEY_UP, keys::UP},
      {KEY_DOWN, keys::DOWN},
      {KEY_LEFT, keys::LEFT},
      {KEY_RIGHT, keys::RIGHT},
      {KEY_HOME, keys::HOME},
      {KEY_END, keys::END},
      {KEY_PPAGE, keys::PGUP},
      {KEY_NPAGE, keys::PGDN},
      {KEY_IC, keys::INSERT},
      {KEY_DC, keys::DELETE},
      {KEY_ENTER, keys::ENTER},
      {KEY_BACKSPACE, keys::BACKSPACE},
      {KEY_BTAB, 0x0F00},  // Shift+Tab
      {KEY_BEG, 0x4C35},   // keypad 5 without Num Lock
      // The keypad's corner and centre keys, where the terminal tells them
      // apart, give what the PC keypad gives for its digits.
      {KEY_A1, keys::KEYPAD_HOME},
      {KEY_A3, keys::KEYPAD_PGUP},
      {KEY_B2, 0x4C35},
      {KEY_C1, keys::KEYPAD_END},
      {KEY_C3, keys::KEYPAD_PGDN},
      {KEY_F(11), 0x8500},
      {KEY_F(12), 0x8600},
  };
  for (const auto& entry : TABLE) {
    if (static_cast<uint32_t>(entry.curses) == code) return entry.bios;
  }
  for (int n = 1; n <= 10; ++n) {
    if (static_cast<uint32_t>(KEY_F(n)) == code) {
      return static_cast<uint16_t>(keys::F1 + (n - 1) * 0x100);
    }
  }
  return std::nullopt;
}

std::optional<uint16_t> character_code(uint32_t code) {
  switch (code) {
    case '\r':
    case '\n':  // Enter, when the terminal turns it into a line feed
      return keys::ENTER;
    case 0x7F:  // most terminals send DEL for Backspace
    case 0x08:
      return keys::BACKSPACE;
    case 0x00:  // Ctrl+@, which the PC gives as Ctrl+2 (0 alone is Ctrl+Break)
      return 0x0300;
    default:
      break;
  }
  if (code < 0x7F) return keys::key_for_character(static_cast<uint8_t>(code));
  // Characters beyond ASCII have no key of their own on the PC; it gives
  // them with scan code 0, as typed on the numeric keypad with Alt.
  if (uint8_t cp437 = unicode_to_cp437(code)) return cp437;
  return std::nullopt;
}

// Alt with a letter or digit: the key's scan code and character 0.
std::optional<uint16_t> alt_code(const TerminalKey& key) {
  if (key.function_key || key.code >= 0x7F) return std::nullopt;
  const auto ascii = static_cast<uint8_t>(key.code);
  if ((ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z')) {
    return static_cast<uint16_t>(keys::scan_code_for(ascii) << 8);
  }
  // The digit row has its own Alt scan codes, 78h for 1 up to 81h for 0.
  if (ascii >= '1' && ascii <= '9') return static_cast<uint16_t>((0x78 + ascii - '1') << 8);
  if (ascii == '0') return 0x8100;
  return std::nullopt;
}

bool is_character(const TerminalKey& key, uint32_t code) {
  return !key.function_key && key.code == code;
}

// Esc O and a letter: keys that the terminal's description does not list
// but the terminal sends anyway, above all the numeric keypad in its
// application mode (Esc O w for 7).
std::optional<uint16_t> ss3_code(uint32_t final) {
  static constexpr struct {
    char final;
    uint16_t bios;
  } TABLE[] = {
      {'A', keys::UP},
      {'B', keys::DOWN},
      {'C', keys::RIGHT},
      {'D', keys::LEFT},
      {'H', keys::HOME},
      {'F', keys::END},
      {'P', keys::F1},
      {'Q', keys::F2},
      {'R', keys::F3},
      {'S', keys::F4},
      {'M', keys::ENTER},
      {'E', 0x4C35},  // keypad 5 without Num Lock
      // The keypad's * + - . / and its digits 0 to 9.
      {'j', 0x372A},
      {'k', 0x4E2B},
      {'m', 0x4A2D},
      {'n', 0x532E},
      {'o', 0x352F},
      {'p', 0x5230},
      {'q', keys::KEYPAD_END},
      {'r', keys::KEYPAD_DOWN},
      {'s', keys::KEYPAD_PGDN},
      {'t', keys::KEYPAD_LEFT},
      {'u', 0x4C35},
      {'v', keys::KEYPAD_RIGHT},
      {'w', keys::KEYPAD_HOME},
      {'x', keys::KEYPAD_UP},
      {'y', keys::KEYPAD_PGUP},
  };
  for (const auto& entry : TABLE) {
    if (static_cast<uint32_t>(entry.final) == final) return entry.bios;
  }
  return std::nullopt;
}

// Esc [ parameters final: the ANSI form of the same keys. Modifiers (the
// parameter after ';') are dropped, as the PC gives Shift+arrow as arrow.
std::optional<uint16_t> csi_code(uint32_t first_parameter, uint32_t final) {
  if (final != '~') {
    // Only the cursor keys and F1-F4 share their letters with Esc O.
    if (final == 'Z' && first_parameter <= 1) return 0x0F00;  // Shift+Tab
    bool shared = final >= 'A' && final <= 'S' && final != 'M';
    return first_parameter <= 1 && shared ? ss3_code(final) : std::nullopt;
  }
  switch (first_parameter) {
    case 1:
    case 7:
      return keys::HOME;
    case 2:
      return keys::INSERT;
    case 3:
      return keys::DELETE;
    case 4:
    case 8:
      return keys::END;
    case 5:
      return keys::PGUP;
    case 6:
      return keys::PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint16_t>(keys::F1 + (first_parameter - 11) * 0x100);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint16_t>(keys::F6 + (first_parameter - 17) * 0x100);
    case 23:
      return 0x8500;
    case 24:
      return 0x8600;
    default:
      return std::nullopt;
  }
}

// input[0] is Esc and input[1] is '['. A whole sequence runs through
// parameter and intermediate bytes to a final byte; without one it is no
// sequence at all.
std::optional<DecodedKey> decode_csi(std::span<const TerminalKey> input) {
  uint32_t first_parameter = 0;
  bool in_first_parameter = true;
  for (size_t i = 2; i < input.size(); ++i) {
    const TerminalKey& key = input[i];
    if (key.function_key) return std::nullopt;
    if (key.code >= '0' && key.code <= '9' && in_first_parameter) {
      first_parameter = std::min<uint32_t>(first_parameter * 10 + (key.code - '0'), 1000);
    } else if (key.code >= 0x20 && key.code <= 0x3F) {
      in_first_parameter = false;
    } else if (key.code >= 0x40 && key.code <= 0x7E) {
      return DecodedKey{csi_code(first_parameter, key.code), static_cast<int>(i + 1)};
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

DecodedKey decode_key(std::span<const TerminalKey> input) {
  const TerminalKey& first = input[0];
  if (first.function_key) return DecodedKey{function_key_code(first.code), 1};
  if (first.code != ESCAPE) return DecodedKey{character_code(first.code), 1};
  if (input.size() >= 3 && is_character(input[1], 'O') && !input[2].function_key) {
    return DecodedKey{ss3_code(input[2].code), 3};
  }
  if (input.size() >= 3 && is_character(input[1], '[')) {
    if (std::optional<DecodedKey> sequence = decode_csi(input)) return *sequence;
  }
  if (input.size() >= 2) {
    if (auto alt = alt_code(input[1])) return DecodedKey{alt, 2};
  }
  return DecodedKey{keys::ESC, 1};
}

}  // namespace ruvo::terminal
