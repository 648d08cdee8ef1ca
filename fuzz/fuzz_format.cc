// format_text and put_formatted, with the program's own formats and with
// formats of any bytes.
//
// With one of the program's formats, the arguments the input gives are of
// the kinds the format asks for, and the text must be what the C library's
// snprintf makes of each conversion. With any other format the text must
// stay bounded and come out the same twice. Either way put_formatted must
// write exactly the text's cells from the cursor on, clipped at the end of
// the screen, and no cell besides.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "fuzz_checks.h"
#include "screen/screen.h"
#include "text/format.h"

namespace ruvo::fuzz {
namespace {

// Every format the program passes to format_text or put_formatted.
const char* const FORMATS[] = {
    "  %ld would be needed.",
    " Errore disco drive %c",
    "!!! Checksum error in part %d - File: %s",
    "%-6ld",
    "%-8s %-3s  %8ld %02d/%02d/%02d",
    "%-8s %-3s <DIR>     %02d/%02d/%02d",
    "%ld bytes free",
    ".%03d",
    "Duplicate of part %d of %d of %s",
    "File n\xF8%d of %d",
    "File name too long in part %d of %d",
    "Found block %d of %d of %s",
    "Found only %d block of %d of %s",
    "Join block %d of %d of %s  ",
    "Missing part %d of %d of %s",
    "Part %d of %d of %s out of range",
    "Problems in part %d of %d of %s",
    "Too Many Parts (%ld, at most 999):  Check command line.\n",
    "\r\nendruvo %ld %ld\r\n",
    "startruvo %s %ld %d\r\n",
    "%3ld%%",
    "%s %d of %d of file %s\r\n",
    "%s %d of %d of file %s %d %ld %ld\r\n",
};
constexpr size_t FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);

// Takes bytes from the front of the input; zeros once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int64_t number(int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | byte();
    return static_cast<int64_t>(v);
  }
  std::string text(bool without_zeros) {
    size_t n = byte() % 64;
    std::string s;
    for (size_t i = 0; i < n && at_ < size_; ++i) {
      char c = static_cast<char>(byte());
      if (without_zeros && c == '\0') c = '0';
      s += c;
    }
    return s;
  }
  std::string_view rest() { return {reinterpret_cast<const char*>(data_ + at_), size_ - at_}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A value that can stand behind a FormatArg: the FormatArg keeps only a view
// of a text.
struct Value {
  bool is_text = false;
  int64_t number = 0;
  std::string text;
  FormatArg arg() const {
    return is_text ? FormatArg(std::string_view(text)) : FormatArg(static_cast<long long>(number));
  }
};

std::string format_with(std::string_view format, const std::vector<Value>& v) {
  switch (v.size()) {
    case 0:
      return format_text(format, {});
    case 1:
      return format_text(format, {v[0].arg()});
    case 2:
      return format_text(format, {v[0].arg(), v[1].arg()});
    case 3:
      return format_text(format, {v[0].arg(), v[1].arg(), v[2].arg()});
    case 4:
      return format_text(format, {v[0].arg(), v[1].arg(), v[2].arg(), v[3].arg()});
    case 5:
      return format_text(format, {v[0].arg(), v[1].arg(), v[2].arg(), v[3].arg(), v[4].arg()});
    case 6:
      return format_text(format,
                         {v[0].arg(), v[1].arg(), v[2].arg(), v[3].arg(), v[4].arg(), v[5].arg()});
    default:
      return format_text(format, {v[0].arg(), v[1].arg(), v[2].arg(), v[3].arg(), v[4].arg(),
                                  v[5].arg(), v[6].arg()});
  }
}

// One of the program's formats with arguments of the kinds it asks for, and
// the same text made conversion by conversion with snprintf.
void own_format(const char* format, Bytes& in) {
  std::vector<Value> values;
  std::string expected;
  const std::string_view f(format);
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      expected += f[i++];
      continue;
    }
    size_t start = i++;
    while (i < f.size() && (f[i] == '-' || f[i] == '0' || (f[i] >= '1' && f[i] <= '9'))) ++i;
    bool is_long = false;
    while (i < f.size() && f[i] == 'l') {
      is_long = true;
      ++i;
    }
    const char conversion = f[i++];
    const std::string piece_format(f.substr(start, i - start));
    char piece[4200];
    Value value;
    switch (conversion) {
      case '%':
        expected += '%';
        continue;
      case 'd':
        value.number = is_long ? in.number(8) : static_cast<int32_t>(in.number(4));
        if (is_long) {
          std::snprintf(piece, sizeof piece, piece_format.c_str(), static_cast<long>(value.number));
        } else {
          std::snprintf(piece, sizeof piece, piece_format.c_str(), static_cast<int>(value.number));
        }
        break;
      case 'c':
        value.number = in.byte();
        if (value.number == 0) value.number = 'A';
        std::snprintf(piece, sizeof piece, piece_format.c_str(), static_cast<int>(value.number));
        break;
      default:  // 's'
        value.is_text = true;
        value.text = in.text(true);
        std::snprintf(piece, sizeof piece, piece_format.c_str(), value.text.c_str());
        break;
    }
    expected += piece;
    values.push_back(std::move(value));
  }
  std::string got = format_with(format, values);
  require(got == expected, std::string("format_text differs from snprintf for ") + format);
}

// Any format with any arguments: bounded, and the same twice.
std::string any_format(Bytes& in) {
  std::vector<Value> values(in.byte() % 8);
  for (Value& value : values) {
    value.is_text = (in.byte() & 1) != 0;
    if (value.is_text) {
      value.text = in.text(false);
    } else {
      value.number = in.number(8);
    }
  }
  const std::string format(in.rest());
  std::string got = format_with(format, values);
  size_t texts = 0;
  for (const Value& value : values) texts += value.text.size();
  // A conversion writes at most its width (held to 4096), its argument or
  // 20 digits and a sign.
  size_t conversions = 0;
  for (char c : format) conversions += c == '%' ? 1 : 0;
  require(got.size() <= format.size() + conversions * 4096 + texts + values.size() * 21,
          "format_text wrote more than its format can ask for");
  require(format_with(format, values) == got, "format_text differs between two calls");
  return got;
}

}  // namespace
}  // namespace ruvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ruvo;
  using namespace ruvo::fuzz;
  Bytes in(data, size);
  const uint8_t choice = in.byte();
  // Where the text goes, including places outside the screen.
  const int column = static_cast<int>(in.byte() % 90) - 4;
  const int row = static_cast<int>(in.byte() % 30) - 2;
  std::string text;
  if (choice < FORMAT_COUNT * 8) {
    const char* format = FORMATS[choice % FORMAT_COUNT];
    own_format(format, in);
    text = format_text(format, {"NAME.RVO", 12, 345});
  } else {
    text = any_format(in);
  }

  test::FakePlatform platform;
  Screen screen(platform);
  screen.move_cursor(column, row);
  const TextBuffer before = platform.cells();
  screen.put_formatted("%s", text);
  const TextBuffer after = platform.cells();
  const int first = (row - 1) * SCREEN_COLUMNS + (column - 1);
  for (int cell = 0; cell < SCREEN_COLUMNS * SCREEN_ROWS; ++cell) {
    const auto at = static_cast<size_t>(cell) * 2;
    const int index = cell - first;
    if (index >= 0 && static_cast<size_t>(index) < text.size()) {
      require(after[at] == static_cast<uint8_t>(text[static_cast<size_t>(index)]) &&
                  after[at + 1] == screen.text_attribute(),
              "put_formatted wrote another text");
    } else {
      require(after[at] == before[at] && after[at + 1] == before[at + 1],
              "put_formatted wrote a cell outside its text");
    }
  }
  return 0;
}
