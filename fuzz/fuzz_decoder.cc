// Whole decodes on the in-memory platform. Every input is used twice:
//
// - as a file to decode, as a mailbox message from anywhere would be, with
//   every encoded text in it. It is
//   decoded with small reads, which take every group one character at a
//   time, and with large ones, which take the block paths; both must give
//   the same outcome, the same messages and the same files, and neither may
//   write outside the current directory, leave a file open or leave the
//   screen changed.
// - as a file to encode. The encoding must be exactly the text that a plain
//   reading of the format gives, and decoding it must give the bytes back
//   with "Checksum OK!".
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/names.h"
#include "fake_platform.h"
#include "fuzz_checks.h"
#include "interactive/screen_reporter.h"
#include "platform/dos_time.h"

namespace ruvo::fuzz {
namespace {

using test::FakePlatform;

const DosDateTime INPUT_STAMP = make_dos_date_time(1991, 5, 15, 12, 30, 0);

struct DecodeResult {
  Outcome outcome;
  FileTree files;
  std::vector<std::pair<std::string, std::string>> echoed;
};

void prepare(FakePlatform& platform) {
  platform.add_directory("C:/OUT");
  platform.drive(DRIVE_C).current_directory = "OUT";
  // A file beside the outputs, which a header may name, and files outside
  // the current directory, which nothing may touch.
  platform.add_file("C:/OUT/KEEP.TXT", "kept");
  platform.add_file("C:/SECRET.TXT", "secret");
  platform.add_file("C:/IN/OTHER.BIN", "other");
}

// Decodes data as the file path holds it.
DecodeResult decode(const uint8_t* data, size_t size, const std::string& path, int64_t block) {
  FakePlatform platform;
  prepare(platform);
  platform.add_file(path, std::vector<uint8_t>(data, data + size), INPUT_STAMP);
  Screen screen(platform);
  ScreenReporter reporter(screen);
  const FileTree before = snapshot(platform);
  const TextBuffer cells = platform.cells();

  int input = platform.open_read(path);
  require(input >= 0, "the input cannot be opened");
  DecodeResult result{
      decode_file(platform, reporter, input, DecodeOptions{block, &kernels(), {}, nullptr}),
      {},
      {}};

  require(platform.open_handles() == 0, "a file was left open");
  require(platform.cells() == cells, "the screen is not as it was");
  result.files = snapshot(platform);
  require_only_current_directory_written(before, result.files, "C:/OUT");
  // The input is never written, wherever it stands.
  auto input_after = result.files.find(path);
  require(input_after != result.files.end() &&
              input_after->second == std::vector<uint8_t>(data, data + size),
          "the input changed");
  require(!result.outcome.batch_text().empty() && result.outcome.batch_text().back() == '\n',
          "the batch text is not whole lines");
  require_printable(result.outcome.batch_text(), "the batch text");
  result.echoed = platform.echoed;
  for (const auto& [line1, line2] : result.echoed) {
    require_printable(line1, "a message");
    require_printable(line2, "a message");
  }
  if (result.outcome.succeeded()) {
    for (const Message& m : result.outcome.messages) {
      require(m.batch_text == "Regular End of File,\nChecksum OK!\n", "success with another text");
    }
  }
  return result;
}

// ---- The format as plainly as it can be read.

uint32_t plain_crc(const std::vector<uint8_t>& data) {
  uint32_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

class PlainEncoder {
 public:
  std::string text;

  void put_data_char(int c) {
    text += static_cast<char>(c);
    if (column_++ > 74) {
      text += "\r\n";
      column_ = 0;
    }
  }

  void emit_symbol(int value, int count, bool last) {
    static const int weight[4] = {27, 9, 3, 1};
    if (count > 1) put_data_char(117 + count);
    int quotient = 33 + value / 3;
    remainder_ += (value % 3) * weight[position_];
    if (position_++ == 3) {
      put_data_char(quotient);
      put_data_char(remainder_);
      remainder_ = 33;
      position_ = 0;
    } else {
      put_data_char(quotient);
    }
    if (last) {
      while (position_ <= 3) {
        ++position_;
        put_data_char(' ');
      }
      put_data_char(remainder_);
    }
  }

 private:
  int column_ = 0;
  int position_ = 0;
  int remainder_ = 33;
};

std::string plain_encoding(const std::string& name, const std::vector<uint8_t>& data) {
  PlainEncoder encoder;
  encoder.text = "startruvo " + name + " " + std::to_string(data.size()) + " 2\r\n";
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == data[i]) ++run;
    bool last_run = i + run == data.size();
    size_t left = run;
    while (left > 9) {
      encoder.emit_symbol(data[i], 9, false);
      left -= 9;
    }
    encoder.emit_symbol(data[i], static_cast<int>(left), last_run);
    i += run;
  }
  encoder.text += "\r\nendruvo " + std::to_string(static_cast<int32_t>(plain_crc(data))) + " " +
                  std::to_string(dos_date_time_value(INPUT_STAMP)) + "\r\n";
  return encoder.text;
}

// What a decode gives, read as plainly as the format can be read: the
// batch text and the bytes of each output, under the name it was kept.
struct PlainDecode {
  std::string text;
  std::map<std::string, std::vector<uint8_t>> outputs;
};

PlainDecode plain_decode(const std::vector<uint8_t>& in, bool input_in_current_directory) {
  PlainDecode result;
  // The files of the current directory, which an output that is not
  // verified never replaces.
  std::set<std::string> files = {"KEEP.TXT"};
  if (input_in_current_directory) files.insert("MAIL.TXT");

  size_t at = 0;
  auto char_at = [&](size_t k) -> int { return k < in.size() ? in[k] : -1; };
  auto get = [&]() -> int { return at < in.size() ? in[at++] : -1; };
  auto peek = [&]() -> int { return char_at(at); };
  auto space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto line_end = [](int c) { return c == '\r' || c == '\n'; };
  auto blank = [](int c) { return c == ' ' || c == '\t'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  // The input before k ends a line (the start of the input counts).
  auto line_start = [&](size_t k) { return k == 0 || line_end(in[k - 1]); };
  auto skip_space = [&] {
    while (space(peek())) ++at;
  };
  // A signed decimal number, held at the ends of 64 bits; nothing but the
  // white space is taken when no number stands there.
  auto number = [&](int64_t& value) {
    skip_space();
    size_t start = at;
    bool negative = false;
    if (peek() == '+' || peek() == '-') negative = in[at++] == '-';
    if (!digit(peek())) {
      at = start;
      return false;
    }
    __int128 v = 0;
    while (digit(peek())) {
      v = v * 10 + (in[at++] - '0');
      if (v > (__int128{1} << 64)) v = __int128{1} << 64;
    }
    if (negative) v = -v;
    value = v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v);
    return true;
  };
  auto word = [&](std::string& w) {
    skip_space();
    if (peek() < 0) return false;
    while (peek() >= 0 && !space(peek())) w += static_cast<char>(in[at++]);
    return true;
  };
  // The fields of a header (blanks, a name, blanks, a size) or of a trailer
  // (blanks, a number, blanks, a number) from k on, within 4096 characters.
  auto fields_at = [&](size_t k, bool header) {
    const size_t limit = k + 4096;
    auto c = [&](size_t j) { return j < limit ? char_at(j) : -1; };
    auto some = [&](auto is) {
      size_t from = k;
      while (is(c(k))) ++k;
      return k > from;
    };
    auto blanks = [&] { return some(blank); };
    auto number_field = [&] {
      if (c(k) == '+' || c(k) == '-') ++k;
      return some(digit);
    };
    auto name = [&] { return some([&](int ch) { return ch >= 0 && !space(ch); }); };
    return header ? blanks() && name() && blanks() && number_field()
                  : blanks() && number_field() && blanks() && number_field();
  };
  auto word_at = [&](size_t k, std::string_view w) {
    for (size_t i = 0; i < w.size(); ++i) {
      if (char_at(k + i) != static_cast<uint8_t>(w[i])) return false;
    }
    return true;
  };
  auto header_at = [&](size_t k) { return word_at(k, "startruvo") && fields_at(k + 9, true); };
  auto trailer_at = [&](size_t k) { return word_at(k, "endruvo") && fields_at(k + 7, false); };

  static const char marker[] = "startruvo";
  int texts = 0;
  for (;;) {
    // The marker of a header. For the first text anywhere: after an 's',
    // the characters that follow are compared with the rest of the
    // marker, and the one that breaks the match is dropped. After it only
    // at the start of a line.
    bool found = false;
    size_t marker_at = 0;
    if (texts == 0) {
      for (int c = get(); c >= 0 && !found; c = get()) {
        if (c != 's') continue;
        int k = 1;
        while (k < 9 && get() == marker[k]) ++k;
        found = k == 9 && fields_at(at, true);
        marker_at = at - 9;
      }
    } else {
      for (; at + 9 <= in.size() && !found; ++at) {
        found = line_start(at) && header_at(at);
      }
      if (found) {
        marker_at = at - 1;
        at += 8;
      }
    }
    if (!found) break;
    // A header after a quote prefix ('>' and blanks, with a '>', from the
    // start of its line, looked for no further back than 256 characters)
    // is a candidate, which only a reading without the prefixes can make a
    // text of; without one it is passed over.
    {
      size_t begin = marker_at;
      while (begin > 0 && marker_at - begin < 256 && !line_end(in[begin - 1])) --begin;
      bool quoted = begin == 0 || line_end(in[begin - 1]);
      int quotes = 0;
      for (size_t k = begin; quoted && k < marker_at; ++k) {
        quotes += in[k] == '>';
        quoted = in[k] == '>' || blank(in[k]);
      }
      if (quoted && quotes > 0) continue;
    }
    ++texts;

    std::string name;
    int64_t size = 0;
    word(name);
    number(size);
    // The version only from the header line; the data begin on the next.
    while (space(peek()) && !line_end(peek())) ++at;
    int64_t version = 0;
    if (!line_end(peek())) number(version);
    for (int c = get(); c >= 0 && !line_end(c); c = get()) {
    }
    if (at > 0 && in[at - 1] == '\r' && peek() == '\n') ++at;

    const std::string base(base_name_of(name));
    bool usable = !base.empty() && base != "." && base != ".." && base.size() <= 255;
    for (size_t i = 0; i < base.size(); ++i) {
      auto c = static_cast<unsigned char>(base[i]);
      // Codes 0 to 31 and 127, and U+0080 to U+009F in UTF-8, are controls.
      bool c1 = c == 0xC2 && i + 1 < base.size() &&
                static_cast<unsigned char>(base[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(base[i + 1]) <= 0x9F;
      usable = usable && c >= 32 && c != 127 && !c1;
    }
    if (!usable) {
      result.text += "Can't open " + visible_name(base.substr(0, 256)) + "\n";
      continue;
    }
    if (input_in_current_directory && base == "MAIL.TXT") {
      result.text += "Can't open MAIL.TXT\nThe output would replace its input.\n";
      continue;
    }

    // A data character: line ends are none. At the start of a line a
    // header ends the text (-2), and a trailer, where the character before
    // may be a remainder, the data (-3).
    auto data_char = [&](bool remainder_possible) -> int {
      for (;;) {
        bool starts_line = line_start(at);
        int c = get();
        if (line_end(c)) continue;
        if (starts_line && c == 's' && header_at(at - 1)) {
          --at;
          return -2;
        }
        if (starts_line && remainder_possible && c == 'e' && trailer_at(at - 1)) {
          --at;
          return -3;
        }
        return c;
      }
    };
    static const int weight[4] = {27, 9, 3, 1};
    std::vector<uint8_t> bytes;
    int last = 4;
    while (last == 4) {
      int symbols[4] = {};
      int counts[4] = {1, 1, 1, 1};
      bool possible = false;
      int stripped = -1;
      bool ended = false;
      for (int k = 0; k < 4 && !ended && stripped < 0; ++k) {
        int c = data_char(possible);
        if (c == -3) {
          stripped = k;
          break;
        }
        possible = c >= 33 && c <= 113;
        if (c > 118) {
          counts[k] = c <= 126 ? c - 117 : 9;
          c = data_char(false);
          possible = false;
        }
        if (c < 0) ended = true;
        symbols[k] = c;
      }
      int remainder = 0;
      if (stripped < 0 && !ended) {
        remainder = data_char(possible);
        if (remainder == -3) stripped = 4;
      }
      if (stripped > 0) {
        // The fillers were stripped: the last character is the remainder.
        remainder = symbols[stripped - 1];
        for (int k = stripped - 1; k < 4; ++k) symbols[k] = ' ';
      } else if (ended || remainder < 0) {
        last = -1;
        break;
      }
      int r = remainder - 33;
      for (last = 0; last < 4; ++last) {
        if (symbols[last] == ' ') break;
        int d = r / weight[last];
        r -= d * weight[last];
        auto byte = static_cast<uint8_t>((symbols[last] - 33) * 3 + d);
        bytes.insert(bytes.end(), static_cast<size_t>(counts[last]), byte);
      }
    }
    bool verified = false;
    if (last < 0) {
      result.text += "Warning!!! Input file is truncate.\n\n";
    } else {
      std::string end_word;
      int64_t checksum = 0;
      int64_t date_time = 0;
      bool regular = false;
      skip_space();
      // A header where the trailer should be: the trailer is missing.
      if (!(line_start(at) && header_at(at)) && word(end_word)) {
        regular = end_word == "endruvo";
        if (number(checksum)) number(date_time);
      }
      bool checksum_ok = static_cast<uint32_t>(checksum) == plain_crc(bytes);
      result.text +=
          std::string(regular ? "Regular End of File," : "File NOT terminated regularly!") + "\n" +
          (checksum_ok ? "Checksum OK!" : "Warning! Bad checksum. File MAY BE corrupted!") + "\n";
      verified = regular && checksum_ok;
    }
    // An output that is not verified is kept beside a file of its name, and
    // so is one that would replace an earlier output of the decode, unless
    // it is a copy of that output, which makes no second file.
    auto earlier = result.outputs.find(base);
    const bool after_itself = earlier != result.outputs.end();
    if (verified && after_itself && earlier->second == bytes) continue;
    std::string kept = base;
    for (int k = 1; (!verified || after_itself) && files.count(kept) != 0; ++k) {
      kept = base + "." + std::to_string(k);
    }
    if (kept != base)
      result.text += "Kept the existing " + base + "; this output is " + kept + "\n";
    files.insert(kept);
    result.outputs[kept] = bytes;
  }
  if (texts == 0) result.text = "File is not a ruvo file\n";
  return result;
}

void round_trip(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  FakePlatform platform;
  prepare(platform);
  platform.add_file("C:/IN/DATA.BIN", bytes, INPUT_STAMP);
  Screen screen(platform);
  ScreenReporter reporter(screen);
  const TextBuffer cells = platform.cells();

  DerivedNames names = derive_names("C:/IN/DATA.BIN");
  int input = platform.open_read("C:/IN/DATA.BIN");
  const int64_t file_size = platform.seek(input, 0, SeekFrom::end);
  platform.seek(input, 0, SeekFrom::start);
  Outcome encoded = encode_file(platform, reporter, input, names, file_size);
  require(platform.open_handles() == 0, "encode left a file open");
  require(platform.cells() == cells, "encode left the screen changed");
  if (size == 0) {
    require(encoded.batch_text() == "File empty.\n", "an empty file is not reported as empty");
    return;
  }
  require(encoded.batch_text() == "Regular End of File.\n", "encode did not end regularly");
  std::string text = platform.file_text("C:/OUT/DATA.RVO");
  require(text == plain_encoding("DATA.BIN", bytes), "the encoding differs from the format");

  input = platform.open_read("C:/OUT/DATA.RVO");
  Outcome decoded = decode_file(platform, reporter, input);
  require(platform.open_handles() == 0, "decode left a file open");
  require(decoded.batch_text() == "Regular End of File,\nChecksum OK!\n",
          "the encoding does not decode regularly");
  require(platform.file_data("C:/OUT/DATA.BIN") == bytes, "the bytes did not come back");
  DosDateTime stamp = platform.file_stamp("C:/OUT/DATA.BIN");
  require(stamp.date == INPUT_STAMP.date && stamp.time == INPUT_STAMP.time,
          "the date and time did not come back");
}

}  // namespace
}  // namespace ruvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ruvo::fuzz;
  // The input sometimes stands in the current directory, where a header can
  // name it.
  const std::string path = size % 3 == 0 ? "C:/OUT/MAIL.TXT" : "C:/IN/MAIL.TXT";
  // Reads of at most ten bytes never hold a whole group and go the plain
  // way; larger ones put block boundaries anywhere else.
  const int64_t small_block = 1 + static_cast<int64_t>(size % 10);
  DecodeResult plain = decode(data, size, path, small_block);
  DecodeResult fast = decode(data, size, path, 4096);
  require(plain.outcome.batch_text() == fast.outcome.batch_text() &&
              plain.outcome.last().line1 == fast.outcome.last().line1 &&
              plain.outcome.last().line2 == fast.outcome.last().line2,
          "the outcome depends on the size of the reads");
  require(plain.files == fast.files, "the output depends on the size of the reads");
  require(plain.echoed == fast.echoed, "the messages depend on the size of the reads");

  // Both as the format reads, unless a text was read with changes undone
  // that its checksum alone could prove: the format's plain reading knows
  // nothing of those.
  for (const ruvo::Message& message : fast.outcome.messages) {
    if (!message.notes.empty()) {
      round_trip(data, size);
      return 0;
    }
  }
  const PlainDecode expected =
      plain_decode(std::vector<uint8_t>(data, data + size), path.rfind("C:/OUT/", 0) == 0);
  require(fast.outcome.batch_text() == expected.text, "the outcome differs from the format's");
  for (const auto& [name, bytes] : expected.outputs) {
    auto output = fast.files.find("C:/OUT/" + name);
    require(output != fast.files.end(), "no output under the header's name");
    require(output->second == bytes, "the output differs from the format's bytes");
  }

  round_trip(data, size);
  return 0;
}
