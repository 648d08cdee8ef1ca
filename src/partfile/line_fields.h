// The fields of a part's header or trailer line, read from any source of
// characters that gives get() and unget(c) as codec/text_fields.h says:
// blanks (spaces and tabs) before each field are passed over, and a line
// end ends the line's fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/text_fields.h"

namespace ruvo::line_fields {

inline bool is_blank(int c) { return c == ' ' || c == '\t'; }

template <class In>
void skip_blanks(In& in) {
  int c = in.get();
  while (is_blank(c)) c = in.get();
  in.unget(c);
}

template <class In>
bool read_number(In& in, int64_t& value) {
  skip_blanks(in);
  int c = in.get();
  in.unget(c);
  if (c < 0 || fields::is_space(c)) return false;
  return fields::read_number(in, value);
}

// Only the first limit + 1 characters of the word are kept, enough to
// tell that it is too long.
template <class In>
bool read_word(In& in, std::string& word, size_t limit) {
  word.clear();
  skip_blanks(in);
  int c = in.get();
  while (c >= 0 && !fields::is_space(c)) {
    if (word.size() <= limit) word += static_cast<char>(c);
    c = in.get();
  }
  in.unget(c);
  return !word.empty();
}

template <class In>
bool read_keyword(In& in, std::string_view keyword) {
  std::string word;
  return read_word(in, word, keyword.size()) && word == keyword;
}

// A line's text as a source of characters, its end the line's end.
class LineText {
 public:
  explicit LineText(std::string_view text) : text_(text) {}
  int get() { return at_ < text_.size() ? static_cast<uint8_t>(text_[at_++]) : -1; }
  void unget(int c) {
    if (c >= 0) --at_;
  }
  bool read_number(int64_t& value) { return line_fields::read_number(*this, value); }
  bool read_word(std::string& word, size_t limit) {
    return line_fields::read_word(*this, word, limit);
  }
  bool read_keyword(std::string_view keyword) { return line_fields::read_keyword(*this, keyword); }
  // How much of the text has been read.
  size_t used() const { return at_; }
  // Whether only blanks are left.
  bool blank_after() const {
    for (size_t i = at_; i < text_.size(); ++i) {
      if (!is_blank(static_cast<uint8_t>(text_[i]))) return false;
    }
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace ruvo::line_fields
