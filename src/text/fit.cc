#include "text/fit.h"

#include "text/cp437.h"

namespace ruvo {

size_t utf8_character(std::string_view text, size_t at, char32_t& code) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  // The smallest value each length may carry, so that overlong forms,
  // which could hide a '/' or a control, count as no character.
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code = value;
  return length;
}

uint8_t glyph_cell(char32_t code) {
  if (code >= 0x20 && code < 0x7F) return static_cast<uint8_t>(code);
  if (code < 0x80) return 0;
  if (uint8_t high = terminal::unicode_to_cp437(code)) return high;
  // The PC draws a symbol for each code from 01h to 1Fh and for 7Fh; a
  // character that is one of those symbols has that code as its cell.
  for (uint8_t cell = 0x01; cell < 0x20; ++cell) {
    if (terminal::cp437_to_unicode(cell) == code) return cell;
  }
  return terminal::cp437_to_unicode(0x7F) == code ? 0x7F : 0;
}

void append_shown_ascii(std::string& out, unsigned char c) {
  if (c < 0x20 || c == 0x7F) {
    out += '^';
    out += static_cast<char>(c ^ 0x40);
  } else {
    out += static_cast<char>(c);
  }
}

std::string text_cells(std::string_view text) {
  std::string cells;
  cells.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    size_t length = utf8_character(text, at, code);
    if (length == 0) {
      cells += "M-";
      append_shown_ascii(cells, static_cast<unsigned char>(text[at] & 0x7F));
      ++at;
      continue;
    }
    uint8_t cell = glyph_cell(code);
    cells += cell != 0 ? static_cast<char>(cell) : '?';
    at += length;
  }
  return cells;
}

std::string fit_middle(std::string_view cells, size_t columns) {
  if (cells.size() <= columns) return std::string(cells);
  if (columns <= ELLIPSIS.size()) return std::string(cells.substr(0, columns));
  size_t kept = columns - ELLIPSIS.size();
  size_t tail = kept / 2;
  size_t head = kept - tail;
  std::string out(cells.substr(0, head));
  out += ELLIPSIS;
  out += cells.substr(cells.size() - tail);
  return out;
}

}  // namespace ruvo
