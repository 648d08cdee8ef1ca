// The terminal's key decoder on any stream of what the curses reader can
// hand it: characters of any code, function keys and Esc sequences cut
// anywhere. Every call must take at least one key and no more than it was
// given, and decoding the same keys again must give the same result.
#include <cstdint>
#include <span>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "fuzz_checks.h"
#include "platform/terminal/terminal_keys.h"

using ruvo::fuzz::require;
using ruvo::terminal::DecodedKey;
using ruvo::terminal::TerminalKey;

namespace {

// One byte is one character; 0xFE and the byte after it are a function key
// (a curses KEY_ code); 0xFF and the three bytes after it a character of
// any code.
std::vector<TerminalKey> keys_of(const uint8_t* data, size_t size) {
  std::vector<TerminalKey> keys;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      keys.push_back(ruvo::terminal::function_key(static_cast<uint32_t>(KEY_MIN + data[++i])));
    } else if (data[i] == 0xFF && i + 3 < size) {
      uint32_t code = uint32_t{data[i + 1]} << 16 | uint32_t{data[i + 2]} << 8 | data[i + 3];
      keys.push_back(ruvo::terminal::character_key(code));
      i += 3;
    } else {
      keys.push_back(ruvo::terminal::character_key(data[i]));
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<TerminalKey> keys = keys_of(data, size);
  std::span<const TerminalKey> left(keys);
  while (!left.empty()) {
    DecodedKey decoded = ruvo::terminal::decode_key(left);
    require(decoded.consumed >= 1 && static_cast<size_t>(decoded.consumed) <= left.size(),
            "a key decoded from nothing or from more than was there");
    // A code the program acts on always has a scan code or a character.
    if (decoded.key) require(*decoded.key != 0, "a key decoded as Ctrl+Break");
    DecodedKey again = ruvo::terminal::decode_key(left);
    require(again.key == decoded.key && again.consumed == decoded.consumed,
            "the same keys decode differently");
    // What follows an Esc that stands alone is read again as keys of its own.
    if (!left[0].function_key && left[0].code == 0x1B && decoded.consumed == 1) {
      require(decoded.key == uint16_t{0x011B}, "a lone Esc is not Esc");
    }
    left = left.subspan(static_cast<size_t>(decoded.consumed));
  }
  return 0;
}
