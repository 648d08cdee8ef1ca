/*
 * Checks the code page 437 conversions in both directions, by sample codes for exact values and by
 * loops for what must hold across a range.
 */
#include "text/cp437.h"

#include <gtest/gtest.h>

namespace ruvo::terminal {
namespace {

TEST(Cp437, UnicodeOfKnownCodes) {
  const struct {
    uint8_t code;
    char32_t unicode;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1F, U'\u25BC'}, {0x41, U'A'},
      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB3, U'\u2502'}, {0xB8, U'\u2555'},
      {0xBE, U'\u255B'}, {0xCD, U'\u2550'}, {0xD4, U'\u2558'}, {0xD5, U'\u2552'}, {0xE1, U'\u00DF'},
      {0xF8, U'\u00B0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_to_unicode(c.code), c.unicode) << "code " << int(c.code);
  }
}

// Two codes that shared a character could not both come back, so the round trip also proves the
// upper 128 characters distinct.
TEST(Cp437, EveryCodeHasItsOwnCharacterAndRoundTripsAboveAscii) {
  for (int code = 0x80; code <= 0xFF; ++code) {
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(code))), code);
  }
  // The euro sign has no place in code page 437; 0 reports that.
  EXPECT_EQ(unicode_to_cp437(U'\u20AC'), 0);
}

TEST(Cp437, AsciiStandIns) {
  const struct {
    uint8_t code;
    char ascii;
  } cases[] = {
      {0x00, ' '}, {0x20, ' '}, {0x61, 'a'}, {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '='},
      {0xD5, '+'}, {0xBE, '+'}, {0xC5, '+'}, {0xB0, '#'}, {0xDB, '#'}, {0xDF, '#'}, {0x01, '?'},
      {0x82, '?'}, {0x7F, '?'}, {0x18, '^'}, {0x19, 'v'}, {0x1A, '>'}, {0x1B, '<'}, {0xF8, 'o'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_to_ascii(c.code), c.ascii) << "code " << int(c.code);
  }
  for (int code = 0; code <= 0xFF; ++code) {
    char ascii = cp437_to_ascii(static_cast<uint8_t>(code));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "code " << code;
  }
}

}  // namespace
}  // namespace ruvo::terminal
