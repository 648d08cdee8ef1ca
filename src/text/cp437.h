// Code page 437, the character set of the PC text buffer, as a terminal
// shows it: the Unicode character of each code, or an ASCII stand-in for a
// terminal without a UTF-8 locale.
#pragma once

#include <cstdint>

namespace ruvo::terminal {

// The glyph the PC shows for a code. The control range 01h-1Fh gives the PC
// glyphs (☺ ☻ ♥ ...), because the text buffer shows them too; 00h is blank.
char32_t cp437_to_unicode(uint8_t code);

// A printable ASCII character that stands for a code: itself for 20h-7Eh,
// + - | = for box drawing, # for shading and blocks, '?' for anything else.
char cp437_to_ascii(uint8_t code);

// The code from 80h up that shows a Unicode character, so that a letter like
// é typed on a terminal reaches the program as the PC would give it; 0 when
// code page 437 has no such character.
uint8_t unicode_to_cp437(char32_t character);

}  // namespace ruvo::terminal
