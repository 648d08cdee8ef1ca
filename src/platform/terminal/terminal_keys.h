// Keys read from a terminal, turned into the BIOS codes the program works
// with (scan code * 256 + character code).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ruvo::terminal {

// One result of the curses key reader: a KEY_* code of a function key, or a
// character (Unicode).
struct TerminalKey {
  bool function_key = false;
  uint32_t code = 0;
};

constexpr TerminalKey character_key(uint32_t code) { return TerminalKey{false, code}; }
constexpr TerminalKey function_key(uint32_t code) { return TerminalKey{true, code}; }

struct DecodedKey {
  std::optional<uint16_t> key;  // none for a key the PC keyboard has no code for
  int consumed = 1;             // how many of the input keys it took
};

// Decodes the key at the front of input, which must not be empty. After an
// Esc the reader passes what followed it at once: a terminal sends Alt+letter
// as Esc and the letter (Alt+X = 2D00h), and keys its description does not
// list as Esc O or Esc [ sequences, which are decoded here (a sequence whose
// key the PC lacks gives none, but is consumed whole). Whatever is not
// consumed is read again as the next key.
DecodedKey decode_key(std::span<const TerminalKey> input);

}  // namespace ruvo::terminal
