#include "text/format.h"

#include <vector>

namespace ruvo {

namespace {

void pad_into(std::string& out, std::string_view body, size_t width, bool left) {
  if (!left) out.append(width > body.size() ? width - body.size() : 0, ' ');
  out.append(body);
  if (left) out.append(width > body.size() ? width - body.size() : 0, ' ');
}

std::string decimal(int64_t v) {
  // Built by hand so that the most negative value needs no special case.
  std::string digits;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) digits.insert(digits.begin(), '-');
  return digits;
}

}  // namespace

std::string format_text(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next_arg = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t start = i++;
    bool left = false;
    bool zero = false;
    while (i < format.size() && (format[i] == '-' || format[i] == '0')) {
      if (format[i] == '-')
        left = true;
      else
        zero = true;
      ++i;
    }
    size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // Widths above the screen's size are meaningless; cap them so that a
      // hostile format cannot ask for gigabytes.
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      if (width > 4096) width = 4096;
      ++i;
    }
    int longs = 0;
    while (i < format.size() && format[i] == 'l') {
      ++longs;
      ++i;
    }
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    char conversion = format[i++];
    if (conversion == '%') {
      out.push_back('%');
      continue;
    }
    if (conversion != 'd' && conversion != 's' && conversion != 'c') {
      out.append(format.substr(start, i - start));
      continue;
    }
    if (next_arg == args.end()) continue;
    const FormatArg& arg = *next_arg++;
    if (conversion == 's') {
      if (arg.is_text) pad_into(out, arg.text, width, left);
      continue;
    }
    if (arg.is_text) continue;
    if (conversion == 'c') {
      pad_into(out, std::string(1, static_cast<char>(arg.number)), width, left);
      continue;
    }
    int64_t v = arg.number;
    if (longs == 0) v = static_cast<int32_t>(v);
    std::string body = decimal(v);
    if (zero && !left && body.size() < width) {
      // "%03d": zeros go after the sign.
      size_t sign = body[0] == '-' ? 1 : 0;
      body.insert(sign, width - body.size(), '0');
    }
    pad_into(out, body, width, left);
  }
  return out;
}

}  // namespace ruvo
