// The BIOS codes the keyboard gives: a character typed on a terminal gets
// the scan code of its key on a US PC keyboard.
#include "platform/keys.h"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

TEST(Keys, CharactersGetTheScanCodesOfTheirKeys) {
  struct Case {
    char ascii;
    uint8_t scan;
  };
  const Case cases[] = {
      {'1', 0x02},
      {'!', 0x02},
      {'0', 0x0B},
      {'=', 0x0D},
      {'+', 0x0D},
      {'q', 0x10},
      {'Q', 0x10},
      {']', 0x1B},
      {'a', 0x1E},
      {'A', 0x1E},
      {'l', 0x26},
      {';', 0x27},
      {'"', 0x28},
      {'`', 0x29},
      {'~', 0x29},
      {'\\', 0x2B},
      {'|', 0x2B},
      {'z', 0x2C},
      {'m', 0x32},
      {'/', 0x35},
      {'?', 0x35},
      // Ctrl and a letter keep the letter's key.
      {'\x01', 0x1E},
      {'\x03', 0x2E},
      {'\x1A', 0x2C},
      // No key of its own.
      {'\0', 0},
      {'\x7F', 0},
      {'\x80', 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys::scan_code_for(static_cast<uint8_t>(c.ascii)), c.scan)
        << static_cast<int>(static_cast<uint8_t>(c.ascii));
  }
}

// The keys the program tests for by their constants come out of a typed
// character as those very codes.
TEST(Keys, TypedControlKeysAreTheirConstants) {
  EXPECT_EQ(keys::key_for_character('\r'), keys::ENTER);
  EXPECT_EQ(keys::key_for_character(0x1B), keys::ESC);
  EXPECT_EQ(keys::key_for_character(0x08), keys::BACKSPACE);
  EXPECT_EQ(keys::key_for_character('\t'), keys::TAB);
  EXPECT_EQ(keys::key_for_character(' '), keys::SPACE);
  EXPECT_EQ(keys::character(keys::key_for_character('y')), 'y');
  EXPECT_EQ(keys::scan(keys::key_for_character('y')), 0x15);
}

}  // namespace
}  // namespace ruvo
