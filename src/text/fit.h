// Text from the host as cells of the text screen, and text cut to the
// columns it has there. The screen holds one code page 437 character per
// cell, while the host's names are UTF-8 of any length: a name has to be
// turned into cells before it is shown, and cut before it can break a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo {

// What stands for the part of a text left out by fit_middle. Code page 437
// has no ellipsis character of its own.
inline constexpr std::string_view ELLIPSIS = "...";

// Reads the UTF-8 character that starts at text[at] into code and returns
// the number of bytes it takes, or 0 when the bytes there are no character:
// a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate or a code beyond U+10FFFF.
size_t utf8_character(std::string_view text, size_t at, char32_t& code);

// The cell that shows a character: printable ASCII as itself, any other
// character that code page 437 draws as its code there (the accented
// letters, the symbols the PC shows for codes 01h-1Fh). 0 when the screen
// has no cell for it: control characters and everything else.
uint8_t glyph_cell(char32_t code);

// Appends an ASCII code as cat -v shows it: a control character in caret
// notation (^A, ^?), any other as itself.
void append_shown_ascii(std::string& out, unsigned char c);

// UTF-8 text as cells, one cell per character: each character as glyph_cell
// gives it, a character without a cell as '?', and each byte that belongs to
// no character as M- followed by the byte's low seven bits, as cat -v shows
// it (a control there in caret notation), so that a name in another
// encoding stays readable and distinct.
std::string text_cells(std::string_view text);

// Cells cut to at most columns: a longer text keeps its beginning and its
// end, the ellipsis in place of the middle, since both ends of a name tell
// it apart (a stem shared by many, an extension or a number at the end). A
// text that fits comes back as it is.
std::string fit_middle(std::string_view cells, size_t columns);

}  // namespace ruvo
