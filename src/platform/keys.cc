#include "platform/keys.h"

namespace ruvo::keys {

uint8_t scan_code_for(uint8_t ascii) {
  // Scan codes of the US PC keyboard, by unshifted key; shifted characters
  // share the scan code of their key.
  static constexpr struct {
    const char* chars;
    uint8_t first_scan;
  } rows[] = {
      {"1234567890-=", 0x02},  {"qwertyuiop[]", 0x10}, {"asdfghjkl;'`", 0x1E},
      {"\\zxcvbnm,./", 0x2B},  {"!@#$%^&*()_+", 0x02}, {"QWERTYUIOP{}", 0x10},
      {"ASDFGHJKL:\"~", 0x1E}, {"|ZXCVBNM<>?", 0x2B},
  };
  if (ascii == ' ') return 0x39;
  if (ascii == '\r') return 0x1C;
  if (ascii == 0x1B) return 0x01;
  if (ascii == 0x08) return 0x0E;
  if (ascii == '\t') return 0x0F;
  for (const auto& row : rows) {
    for (int i = 0; row.chars[i] != '\0'; ++i) {
      if (static_cast<uint8_t>(row.chars[i]) == ascii)
        return static_cast<uint8_t>(row.first_scan + i);
    }
  }
  if (ascii >= 1 && ascii <= 26) {
    // Ctrl+letter keeps the letter's scan code.
    return scan_code_for(static_cast<uint8_t>('a' + ascii - 1));
  }
  return 0;
}

}  // namespace ruvo::keys
