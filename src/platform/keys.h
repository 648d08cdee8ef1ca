// BIOS keyboard codes: scan code * 256 + character code.
#pragma once

#include <cstdint>

namespace ruvo::keys {

constexpr uint16_t ENTER = 0x1C0D;
constexpr uint16_t ESC = 0x011B;
constexpr uint16_t BACKSPACE = 0x0E08;
constexpr uint16_t TAB = 0x0F09;
constexpr uint16_t SPACE = 0x3920;

// Extended keys: character code 0.
constexpr uint16_t F1 = 0x3B00;
constexpr uint16_t F2 = 0x3C00;
constexpr uint16_t F3 = 0x3D00;
constexpr uint16_t F4 = 0x3E00;
constexpr uint16_t F5 = 0x3F00;
constexpr uint16_t F6 = 0x4000;
constexpr uint16_t F7 = 0x4100;
constexpr uint16_t F8 = 0x4200;
constexpr uint16_t F9 = 0x4300;
constexpr uint16_t F10 = 0x4400;
constexpr uint16_t HOME = 0x4700;
constexpr uint16_t UP = 0x4800;
constexpr uint16_t PGUP = 0x4900;
constexpr uint16_t LEFT = 0x4B00;
constexpr uint16_t RIGHT = 0x4D00;
constexpr uint16_t END = 0x4F00;
constexpr uint16_t DOWN = 0x5000;
constexpr uint16_t PGDN = 0x5100;
constexpr uint16_t INSERT = 0x5200;
constexpr uint16_t DELETE = 0x5300;

// The same keys on the numeric keypad with Num Lock off give these codes on
// some keyboards; with Num Lock on they give their digits.
constexpr uint16_t KEYPAD_HOME = 0x4737;   // 7
constexpr uint16_t KEYPAD_UP = 0x4838;     // 8
constexpr uint16_t KEYPAD_PGUP = 0x4939;   // 9
constexpr uint16_t KEYPAD_LEFT = 0x4B34;   // 4
constexpr uint16_t KEYPAD_RIGHT = 0x4D36;  // 6
constexpr uint16_t KEYPAD_END = 0x4F31;    // 1
constexpr uint16_t KEYPAD_DOWN = 0x5032;   // 2
constexpr uint16_t KEYPAD_PGDN = 0x5133;   // 3

constexpr uint8_t character(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }
constexpr uint8_t scan(uint16_t key) { return static_cast<uint8_t>(key >> 8); }

// The PC scan code of a printable ASCII character on a US keyboard, so that
// a letter typed on a terminal gives the code a PC keyboard would.
uint8_t scan_code_for(uint8_t ascii);

// The full BIOS code of a printable character or control character.
inline uint16_t key_for_character(uint8_t ascii) {
  return static_cast<uint16_t>(scan_code_for(ascii) << 8 | ascii);
}

}  // namespace ruvo::keys
