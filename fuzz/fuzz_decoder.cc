// Whole decodes on the in-memory platform. Every input is used twice:
//
// - as a file to decode, as a mailbox message from anywhere would be. It is
//   decoded with small reads, which take every group one character at a
//   time, and with large ones, which take the block paths; both must give
//   the same outcome, the same messages and the same files, and neither may
//   write outside the current directory, leave a file open or leave the
//   screen changed.
// - as a file to encode. The encoding must be exactly the text that a plain
//   reading of the format gives, and decoding it must give the bytes back
//   with "Checksum OK!".
#include <cstdint>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/names.h"
#include "fake_platform.h"
#include "fuzz_checks.h"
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

// Decodes data as the file path holds it. The session starts as the shell
// leaves it before an operation.
DecodeResult decode(const uint8_t* data, size_t size, const std::string& path, int64_t block) {
  FakePlatform platform;
  prepare(platform);
  platform.add_file(path, std::vector<uint8_t>(data, data + size), INPUT_STAMP);
  Screen screen(platform);
  Session session(platform, screen);
  session.batch_mode = true;
  const FileTree before = snapshot(platform);
  const TextBuffer cells = platform.cells();

  int input = platform.open_read(path);
  require(input >= 0, "the input cannot be opened");
  DecodeResult result{decode_file(session, input, block), {}, {}};

  require(platform.open_handles() == 0, "a file was left open");
  require(platform.cells() == cells, "the screen is not as it was");
  result.files = snapshot(platform);
  require_only_current_directory_written(before, result.files, "C:/OUT");
  // The input is never written, wherever it stands.
  auto input_after = result.files.find(path);
  require(input_after != result.files.end() &&
              input_after->second == std::vector<uint8_t>(data, data + size),
          "the input changed");
  require(!result.outcome.batch_text.empty() && result.outcome.batch_text.back() == '\n',
          "the batch text is not whole lines");
  require_printable(result.outcome.batch_text, "the batch text");
  result.echoed = platform.echoed;
  for (const auto& [line1, line2] : result.echoed) {
    require_printable(line1, "a message");
    require_printable(line2, "a message");
  }
  if (result.outcome.success) {
    require(result.outcome.batch_text == "Regular End of File,\nChecksum OK!\n",
            "success with another text");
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

void round_trip(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  FakePlatform platform;
  prepare(platform);
  platform.add_file("C:/IN/DATA.BIN", bytes, INPUT_STAMP);
  Screen screen(platform);
  Session session(platform, screen);
  session.batch_mode = true;
  const TextBuffer cells = platform.cells();

  DerivedNames names = derive_names("C:/IN/DATA.BIN");
  int input = platform.open_read("C:/IN/DATA.BIN");
  session.work.file_size = platform.seek(input, 0, SeekFrom::end);
  platform.seek(input, 0, SeekFrom::start);
  Outcome encoded = encode_file(session, input, names);
  require(platform.open_handles() == 0, "encode left a file open");
  require(platform.cells() == cells, "encode left the screen changed");
  if (size == 0) {
    require(encoded.batch_text == "File empty.\n", "an empty file is not reported as empty");
    return;
  }
  require(encoded.batch_text == "Regular End of File.\n", "encode did not end regularly");
  std::string text = platform.file_text("C:/OUT/DATA.RVO");
  require(text == plain_encoding("DATA.BIN", bytes), "the encoding differs from the format");

  session.reset_shared_values();
  input = platform.open_read("C:/OUT/DATA.RVO");
  Outcome decoded = decode_file(session, input);
  require(platform.open_handles() == 0, "decode left a file open");
  require(decoded.batch_text == "Regular End of File,\nChecksum OK!\n",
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
  require(plain.outcome.batch_text == fast.outcome.batch_text &&
              plain.outcome.line1 == fast.outcome.line1 && plain.outcome.line2 == fast.outcome.line2,
          "the outcome depends on the size of the reads");
  require(plain.files == fast.files, "the output depends on the size of the reads");
  require(plain.echoed == fast.echoed, "the messages depend on the size of the reads");

  round_trip(data, size);
  return 0;
}
