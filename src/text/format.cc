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

// The flags, width and length of a conversion.
struct Spec {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  int longs = 0;
};

// Reads the flags, the width and the 'l's that follow a '%' at i; i is
// moved past them.
Spec read_spec(std::string_view format, size_t& i) {
  Spec spec;
  while (i < format.size() && (format[i] == '-' || format[i] == '0')) {
    if (format[i] == '-')
      spec.left = true;
    else
      spec.zero = true;
    ++i;
  }
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Widths above the screen's size are meaningless; cap them so that a
    // hostile format cannot ask for gigabytes.
    spec.width = spec.width * 10 + static_cast<size_t>(format[i] - '0');
    if (spec.width > 4096) spec.width = 4096;
    ++i;
  }
  while (i < format.size() && format[i] == 'l') {
    ++spec.longs;
    ++i;
  }
  return spec;
}

// Appends an argument as a 'd', 's' or 'c' conversion shows it; an argument
// of the other kind shows nothing.
void put_arg(std::string& out, char conversion, const Spec& spec, const FormatArg& arg) {
  if (conversion == 's') {
    if (arg.is_text) pad_into(out, arg.text, spec.width, spec.left);
    return;
  }
  if (arg.is_text) return;
  if (conversion == 'c') {
    pad_into(out, std::string(1, static_cast<char>(arg.number)), spec.width, spec.left);
    return;
  }
  int64_t v = arg.number;
  if (spec.longs == 0) v = static_cast<int32_t>(v);
  std::string body = decimal(v);
  if (spec.zero && !spec.left && body.size() < spec.width) {
    // "%03d": zeros go after the sign.
    size_t sign = body[0] == '-' ? 1 : 0;
    body.insert(sign, spec.width - body.size(), '0');
  }
  pad_into(out, body, spec.width, spec.left);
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
    const Spec spec = read_spec(format, i);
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
    put_arg(out, conversion, spec, *next_arg++);
  }
  return out;
}

}  // namespace ruvo
