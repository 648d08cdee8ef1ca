// What the tests of texts changed in transit share: a text's lines, and
// the text with each of its lines changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ruvo::test {

// The lines of text, each without its CR LF; a last line without one
// counts too.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The text with change made to each line, every line ended by CR LF.
inline std::string each_line(const std::string& text,
                             const std::function<std::string(const std::string&)>& change) {
  std::string out;
  for (const std::string& line : lines_of(text)) out += change(line) + "\r\n";
  return out;
}

}  // namespace ruvo::test
