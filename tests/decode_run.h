// What the decoder's tests share: encoded texts made by the encoder, random
// data, and a decode on the fake platform with what it leaves behind.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fake_platform.h"
#include "platform/dos_time.h"
#include "recording_reporter.h"

namespace ruvo::test {

constexpr DosDateTime INPUT_STAMP = make_dos_date_time(2001, 2, 3, 4, 5, 6);
// What the fake gives a newly created file; differs from INPUT_STAMP so that
// a date and time left unset show.
constexpr DosDateTime CREATED_STAMP{0x16AF, 0x63C0};

inline const char* const REGULAR = "Regular End of File,";
inline const char* const NOT_REGULAR = "File NOT terminated regularly!";
inline const char* const CHECKSUM_OK = "Checksum OK!";
inline const char* const BAD_CHECKSUM = "Warning! Bad checksum. File MAY BE corrupted!";
inline const char* const TRUNCATED = "Warning!!! Input file is truncate.\n\n";
inline const char* const NOT_ENCODED = "File is not a ruvo file\n";
inline const char* const OLD_VERSION = "WARNING!!! File is encoded with an old version of ruvo";

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The encoder's text for data under a name.
inline std::string encoded(const std::vector<uint8_t>& data, const std::string& name = "DATA.BIN",
                           DosDateTime stamp = INPUT_STAMP) {
  FakePlatform platform;
  RecordingReporter reporter;
  platform.add_file("C:/" + name, data, stamp);
  int input = platform.open_read("C:/" + name);
  DerivedNames names = derive_names(name);
  encode_file(platform, reporter, input, names, static_cast<int64_t>(data.size()));
  return platform.file_text("C:/" + names.output_name);
}

// Random bytes in runs: mostly single bytes, some runs past nine.
inline std::vector<uint8_t> random_file(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> v;
  v.reserve(size);
  int run_chance = static_cast<int>(rng() % 4);  // 0: no runs to speak of
  while (v.size() < size) {
    size_t length = 1;
    if (run_chance > 0 && rng() % 4 < static_cast<unsigned>(run_chance)) length = 1 + rng() % 25;
    length = std::min(length, size - v.size());
    v.insert(v.end(), length, static_cast<uint8_t>(rng()));
  }
  return v;
}

struct DecodeRun {
  FakePlatform platform;
  RecordingReporter reporter;
  DecodeDetails details;

  explicit DecodeRun(const std::string& input_text, const std::string& path = "C:/IN.TXT") {
    platform.add_file(path, input_text);
    input_path = path;
  }
  Outcome decode(int64_t block_size = STREAM_BLOCK_SIZE, const Kernels& kernels = ruvo::kernels()) {
    int input = platform.open_read(input_path);
    EXPECT_GE(input, 0);
    Outcome outcome = decode_file(platform, reporter, input,
                                  DecodeOptions{block_size, &kernels, {}, nullptr}, details);
    EXPECT_EQ(platform.open_handles(), 0u) << "files left open";
    return outcome;
  }
  bool warned() const {
    for (const Message& warning : reporter.warnings) {
      if (warning.line1 == OLD_VERSION) return true;
    }
    return false;
  }
  std::string input_path;
};

inline std::string end_of_data(const std::string& line1, const std::string& line2) {
  return line1 + "\n" + line2 + "\n";
}

// The encoding of data with its header line replaced.
inline std::string with_header(const std::string& header, const std::vector<uint8_t>& data) {
  std::string text = encoded(data);
  return header + text.substr(text.find("\r\n"));
}

}  // namespace ruvo::test
