// Round trips over many random inputs, from empty to a few megabytes, made
// of random bytes, runs of every length and lines of text: encode then
// decode, split in both modes with random block sizes then combine, and
// split of the encoded text then combine then decode. Each must give the
// input back byte for byte, with its date and time, and the decoder must
// say "Checksum OK!". Reads of random sizes put block boundaries anywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fake_platform.h"
#include "parts/combine.h"
#include "parts/split.h"
#include "picker/directory.h"
#include "picker/marked_files.h"
#include "platform/dos_time.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::FakePlatform;

const DosDateTime STAMP = make_dos_date_time(2001, 9, 30, 23, 59, 58);

// An input of about `size` bytes with a structure of its own.
std::vector<uint8_t> random_input(std::mt19937& random, size_t size) {
  std::vector<uint8_t> data;
  data.reserve(size + 100);
  // Each input leans to a kind of content: text, runs, bytes of few values.
  const unsigned lean = random() % 4;
  while (data.size() < size) {
    const unsigned kind = (random() % 4 + lean) % 5;
    const size_t left = size - data.size();
    switch (kind) {
      case 0: {  // random bytes
        size_t n = std::min<size_t>(left, 1 + random() % 300);
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>(random()));
        break;
      }
      case 1: {  // a run, often around the longest symbol of 9
        size_t n = random() % 3 == 0 ? 1 + random() % 2000 : 1 + random() % 20;
        data.insert(data.end(), std::min(n, left), static_cast<uint8_t>(random()));
        break;
      }
      case 2: {  // a line of text
        size_t n = std::min<size_t>(left, random() % 100);
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>(' ' + random() % 95));
        data.push_back('\r');
        data.push_back('\n');
        break;
      }
      case 3: {  // bytes of two values, runs and lone bytes mixed
        size_t n = std::min<size_t>(left, 1 + random() % 200);
        for (size_t i = 0; i < n; ++i) data.push_back(random() % 2 == 0 ? 0x00 : 0xFF);
        break;
      }
      default: {  // the characters of the format itself
        static const char text[] = "startruvo endruvo _begin_of_part_ ~!wxyz{|}";
        size_t n = std::min<size_t>(left, 1 + random() % 40);
        for (size_t i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>(text[random() % 43]));
        break;
      }
    }
  }
  data.resize(size);
  return data;
}

// Sizes from 0 up: most small, some around the block sizes of the streams,
// a few of several megabytes.
size_t random_size(std::mt19937& random, int i) {
  if (i < 8) return static_cast<size_t>(i);
  switch (random() % 10) {
    case 0:
      return STREAM_BLOCK_SIZE - 2 + random() % 5;
    case 1:
      return 1'000'000 + random() % 2'500'000;
    case 2:
    case 3:
      return random() % 200'000;
    default:
      return random() % 5000;
  }
}

struct World {
  FakePlatform platform;
  test::RecordingReporter reporter;

  World() {
    platform.add_directory("C:/OUT");
    platform.drive(DRIVE_C).current_directory = "OUT";
  }

  int open(const std::string& path) {
    int handle = platform.open_read(path);
    EXPECT_GE(handle, 0) << path;
    return handle;
  }

  std::string encode(const std::string& path) {
    int input = open(path);
    int64_t size = platform.seek(input, 0, SeekFrom::end);
    platform.seek(input, 0, SeekFrom::start);
    return encode_file(platform, reporter, input, derive_names(path), size).batch_text();
  }

  std::string decode(const std::string& path, int64_t block) {
    return decode_file(platform, reporter, open(path),
                       DecodeOptions{block, &kernels(), {}, nullptr})
        .batch_text();
  }

  std::string split(const std::string& path, bool byte_mode, int32_t block_size) {
    int input = open(path);
    int64_t size = platform.seek(input, 0, SeekFrom::end);
    platform.seek(input, 0, SeekFrom::start);
    return split_driver(platform, reporter, input, derive_names(path), size,
                        SplitOptions{byte_mode, block_size})
        .batch_text();
  }

  // Combines every part in the current directory, as a user marks them.
  int combine(int64_t block) {
    DirectoryList list;
    list.read_directory(platform, "C:/OUT/*.*", "*.*");
    list.sort_entries();
    for (int i = 0; i < list.file_count(); ++i) {
      FileEntry& entry = list.entry(i);
      const std::string& name = entry.name;
      entry.selected = !entry.is_directory() && name.size() == 8 &&
                       name.find_first_not_of("0123456789", 5) == std::string::npos;
    }
    Outcome outcome = combine_parts(platform, reporter, marked_files(list, "C:/OUT/"),
                                    CombineOptions{.block_size = block});
    for (const auto& [line1, line2] : reporter.boxes()) ADD_FAILURE() << line1 << " " << line2;
    EXPECT_EQ(reporter.open, 0) << "a progress not ended";
    for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
      ADD_FAILURE() << outcome.messages[i].line1 << " " << outcome.messages[i].line2;
    }
    return outcome.last().line1 == "Regular End of Combine." ? 1 : -1;
  }

  void expect_file(const std::string& path, const std::vector<uint8_t>& data) {
    ASSERT_TRUE(platform.exists(path)) << path;
    EXPECT_TRUE(platform.file_data(path) == data) << path << " differs from the input";
    DosDateTime stamp = platform.file_stamp(path);
    EXPECT_EQ(stamp.date, STAMP.date) << path;
    EXPECT_EQ(stamp.time, STAMP.time) << path;
  }
};

// A block size that gives two parts up to a few hundred, or nothing when
// the input is too small to split.
int32_t random_block_size(std::mt19937& random, size_t size) {
  if (size < 2) return 0;
  const size_t least = size / 999 + 1;
  const size_t most = size / 2;
  if (least > most) return 0;
  size_t parts = 2 + random() % 300;
  size_t block = std::clamp<size_t>((size + parts - 1) / parts, least, most);
  return static_cast<int32_t>(block);
}

int64_t random_read_size(std::mt19937& random) {
  return random() % 3 == 0 ? 1 + random() % 700 : STREAM_BLOCK_SIZE;
}

TEST(RoundTrip, RandomInputsComeBackWhole) {
  std::mt19937 random(20260509);
  int encoded = 0;
  int split_combined = 0;
  int encoded_split_combined = 0;
  for (int i = 0; i < 120; ++i) {
    const size_t size = random_size(random, i);
    const std::vector<uint8_t> input = random_input(random, size);
    SCOPED_TRACE("input " + std::to_string(i) + " of " + std::to_string(size) + " bytes");

    // Encode, then decode.
    World world;
    world.platform.add_file("C:/IN/DATA.BIN", input, STAMP);
    if (size == 0) {
      EXPECT_EQ(world.encode("C:/IN/DATA.BIN"), "File empty.\n");
      continue;
    }
    ASSERT_EQ(world.encode("C:/IN/DATA.BIN"), "Regular End of File.\n");
    ASSERT_EQ(world.decode("C:/OUT/DATA.RVO", random_read_size(random)),
              "Regular End of File,\nChecksum OK!\n");
    world.expect_file("C:/OUT/DATA.BIN", input);
    ++encoded;
    const std::vector<uint8_t> text = world.platform.file_data("C:/OUT/DATA.RVO");

    // Split in either mode, then combine.
    if (int32_t block = random_block_size(random, size)) {
      const bool byte_mode = random() % 2 == 0;
      SCOPED_TRACE(std::string(byte_mode ? "byte" : "line") + " mode, block " +
                   std::to_string(block));
      World parts;
      parts.platform.add_file("C:/IN/DATA.BIN", input, STAMP);
      ASSERT_EQ(parts.split("C:/IN/DATA.BIN", byte_mode, block), "Regular End of Split\n");
      ASSERT_EQ(parts.combine(random_read_size(random)), 1);
      parts.expect_file("C:/OUT/DATA.BIN", input);
      ++split_combined;
    }

    // Split the encoded text, combine it, decode it.
    if (int32_t block = random_block_size(random, text.size())) {
      const bool byte_mode = random() % 3 == 0;
      SCOPED_TRACE(std::string("encoded text, ") + (byte_mode ? "byte" : "line") + " mode, block " +
                   std::to_string(block));
      World mail;
      mail.platform.add_file("C:/IN/DATA.RVO", text, STAMP);
      ASSERT_EQ(mail.split("C:/IN/DATA.RVO", byte_mode, block), "Regular End of Split\n");
      ASSERT_EQ(mail.combine(random_read_size(random)), 1);
      EXPECT_TRUE(mail.platform.file_data("C:/OUT/DATA.RVO") == text);
      ASSERT_EQ(mail.decode("C:/OUT/DATA.RVO", random_read_size(random)),
                "Regular End of File,\nChecksum OK!\n");
      mail.expect_file("C:/OUT/DATA.BIN", input);
      ++encoded_split_combined;
    }
  }
  RecordProperty("encode_decode", encoded);
  RecordProperty("split_combine", split_combined);
  RecordProperty("split_encoded_combine_decode", encoded_split_combined);
  EXPECT_GT(split_combined, 50);
  EXPECT_GT(encoded_split_combined, 50);
}

}  // namespace
}  // namespace ruvo
