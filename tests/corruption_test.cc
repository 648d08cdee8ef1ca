// Valid texts damaged at every position in turn: each character replaced by
// a few chosen bytes, and the text cut there. Whatever the damage, decode
// and combine end with one of the results they are meant to give, never
// crash, close every file and window, and write nothing outside the
// current directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fake_platform.h"
#include "partfile/part_format.h"
#include "parts/combine.h"
#include "picker/directory.h"
#include "picker/marked_files.h"
#include "platform/dos_time.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::FakePlatform;
using Boxes = std::vector<std::pair<std::string, std::string>>;

// ---- The only calls into the operations, so that a change of their
// signatures is met here alone.

// Encodes data into the text of NAME.RVO.
std::string encode_text(const std::vector<uint8_t>& data, const std::string& name) {
  FakePlatform platform;
  test::RecordingReporter reporter;
  platform.add_file("C:/" + name, data, make_dos_date_time(2001, 2, 3, 4, 5, 6));
  DerivedNames names = derive_names(name);
  encode_file(platform, reporter, platform.open_read("C:/" + name), names,
              static_cast<int64_t>(data.size()));
  return platform.file_text("C:/" + names.output_name);
}

Outcome decode(FakePlatform& platform, int input, Boxes& boxes) {
  test::RecordingReporter reporter;
  Outcome outcome = decode_file(platform, reporter, input);
  EXPECT_EQ(reporter.open, 0) << "a progress not ended";
  boxes = reporter.boxes();
  return outcome;
}

// Combines the marked files of list in directory; true when the file was
// joined and verified. The lines of every box the program would show go to
// boxes: the warnings and the checksum question (answered no) on the way,
// then the reports before the closing line.
bool combine(FakePlatform& platform, const DirectoryList& list, const std::string& directory,
             Boxes& boxes) {
  test::RecordingReporter reporter;
  Outcome outcome = combine_parts(platform, reporter, marked_files(list, directory));
  EXPECT_EQ(reporter.open, 0) << "a progress not ended";
  boxes = reporter.boxes();
  for (const Message& m : reporter.questions) boxes.emplace_back(m.line1, m.line2);
  for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
    boxes.emplace_back(outcome.messages[i].line1, outcome.messages[i].line2);
  }
  return outcome.succeeded();
}

// ---- The damage.

// The text with the character at `at` replaced by each of a few bytes that
// mean something to a reader of the format (a line end, a field's end, a
// digit, the next character), and the text cut there.
std::vector<std::string> damaged(const std::string& text, size_t at) {
  std::vector<std::string> versions;
  const char original = text[at];
  for (char c : {static_cast<char>(original + 1), ' ', '\r', '\n', '7'}) {
    if (c == original) continue;
    std::string copy = text;
    copy[at] = c;
    versions.push_back(copy);
  }
  versions.push_back(text.substr(0, at));
  return versions;
}

// The input goes in C:/IN, outputs into the current directory C:/WORK.
void set_up_directories(FakePlatform& platform) {
  platform.add_directory("C:/IN");
  platform.add_directory("C:/WORK");
  platform.drive(DRIVE_C).current_directory = "WORK";
  // A key that answers "no" to the question whether to go on after a bad
  // checksum, and closes every other box.
  platform.fallback_key = 0x316E;
}

// Every file is an input, or lies in the current directory itself.
void expect_nothing_written_outside(const FakePlatform& platform,
                                    const std::set<std::string>& inputs) {
  for (const std::string& path : platform.file_paths()) {
    if (inputs.count(path) != 0) continue;
    EXPECT_TRUE(path.rfind("C:/WORK/", 0) == 0 && path.find('/', 8) == std::string::npos)
        << "written: " << path;
  }
}

// Whether a file in the current directory holds exactly data.
bool current_directory_holds(const FakePlatform& platform, const std::vector<uint8_t>& data) {
  for (const std::string& path : platform.file_paths()) {
    if (path.rfind("C:/WORK/", 0) == 0 && platform.file_data(path) == data) return true;
  }
  return false;
}

bool starts_with_any(const std::string& text, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return text.rfind(p, 0) == 0; });
}

// 200 bytes with single bytes of every kind, runs long and short, and line
// ends of their own.
std::vector<uint8_t> sample_data() {
  std::vector<uint8_t> data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11));
  data.insert(data.end(), 12, 'A');
  data.insert(data.end(), 3, 0);
  data.insert(data.end(), 20, 0xFF);
  for (char c : std::string("Line one\r\nLine two\nend")) data.push_back(static_cast<uint8_t>(c));
  while (data.size() < 200) data.push_back(static_cast<uint8_t>(data.size()));
  return data;
}

TEST(Corruption, DecodeOfADamagedTextEndsInOneOfItsResults) {
  const std::vector<uint8_t> data = sample_data();
  const std::string text = encode_text(data, "DATA.BIN");
  ASSERT_GT(text.size(), 200u);
  const std::string input_path = "C:/IN/TEXT.TXT";
  const std::vector<std::string> ends = {"Regular End of File,", "File NOT terminated regularly!"};
  const std::vector<std::string> checks = {"Checksum OK!",
                                           "Warning! Bad checksum. File MAY BE corrupted!"};
  const std::vector<std::string> failures = {"File is not a ruvo file",
                                             "Warning!!! Input file is truncate.", "Can't open "};
  for (size_t at = 0; at < text.size(); ++at) {
    for (const std::string& input : damaged(text, at)) {
      SCOPED_TRACE("damage at " + std::to_string(at) + ", input of " +
                   std::to_string(input.size()) + " bytes");
      FakePlatform platform;
      set_up_directories(platform);
      platform.add_file(input_path, input);
      TextBuffer before = platform.cells();
      Boxes boxes;
      Outcome outcome = decode(platform, platform.open_read(input_path), boxes);

      ASSERT_EQ(outcome.messages.size(), 1u);
      const Message& m = outcome.last();
      if (starts_with_any(m.line1, ends)) {
        EXPECT_TRUE(std::find(checks.begin(), checks.end(), m.line2) != checks.end()) << m.line2;
        // Verified means the data came back whole, under whatever name.
        EXPECT_EQ(outcome.succeeded(), m.line1 == ends[0] && m.line2 == checks[0]);
        if (outcome.succeeded()) {
          EXPECT_TRUE(current_directory_holds(platform, data));
        }
      } else {
        EXPECT_TRUE(starts_with_any(m.line1, failures)) << m.line1;
        EXPECT_EQ(outcome.status, Status::failed);
      }
      // The only box an operation shows on its way warns of an old version.
      for (const auto& [line1, line2] : boxes) {
        EXPECT_EQ(line1, "WARNING!!! File is encoded with an old version of ruvo");
      }
      EXPECT_EQ(platform.open_handles(), 0u);
      EXPECT_EQ(platform.cells(), before);
      expect_nothing_written_outside(platform, {input_path});
    }
  }
}

TEST(Corruption, CombineOfDamagedPartsEndsInOneOfItsResults) {
  const std::vector<uint8_t> data = sample_data();
  const std::string bodies[2] = {std::string(data.begin(), data.begin() + 100),
                                 std::string(data.begin() + 100, data.end())};
  const int32_t date_time = dos_date_time_value(make_dos_date_time(2021, 6, 15, 14, 30, 0));
  std::vector<std::string> parts;
  for (int n = 1; n <= 2; ++n) {
    const std::string& body = bodies[n - 1];
    uint32_t checksum = crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    parts.push_back(part_header(n, 2, "DATA.BIN") + body +
                    part_trailer(n, 2, "DATA.BIN", 2, static_cast<int32_t>(checksum), date_time));
  }
  const std::set<std::string> inputs = {"C:/IN/DATA.001", "C:/IN/DATA.002"};
  // The first line of every box that ends combine, or that it shows on its
  // way.
  const std::vector<std::string> results = {
      "Can't open ", "Unreadable part header in ", "File name too long in part ",
      "Duplicate of part ", "Part ", "Problems in part ", "Found only ",
      "           No block found!", "Missing part ",
      "Output would replace a part file:", "WARNING!!! File is split with an old version of ruvo",
      "!!! Checksum error in part ",
      // Each set's closing line, where the
      // damage made two sets of one.
      "        End of Combine.", "Regular End of Combine.", "Kept the existing "};

  for (size_t damaged_part = 0; damaged_part < parts.size(); ++damaged_part) {
    const std::string& text = parts[damaged_part];
    for (size_t at = 0; at < text.size(); ++at) {
      for (const std::string& input : damaged(text, at)) {
        SCOPED_TRACE("damage in part " + std::to_string(damaged_part + 1) + " at " +
                     std::to_string(at) + ", " + std::to_string(input.size()) + " bytes");
        FakePlatform platform;
        set_up_directories(platform);
        platform.add_file("C:/IN/DATA.001", damaged_part == 0 ? input : parts[0]);
        platform.add_file("C:/IN/DATA.002", damaged_part == 1 ? input : parts[1]);
        DirectoryList list;
        list.read_directory(platform, "C:/IN/*.*", "*.*");
        list.sort_entries();
        for (int i = 0; i < list.file_count(); ++i) {
          list.entry(i).selected = list.entry(i).is_directory() ? 0 : 1;
        }
        TextBuffer before = platform.cells();
        Boxes boxes;
        bool joined = combine(platform, list, "C:/IN/", boxes);

        for (const auto& [line1, line2] : boxes) {
          EXPECT_TRUE(starts_with_any(line1, results)) << line1;
        }
        // A join gives the data back whole; anything else is said in a box.
        if (joined) {
          EXPECT_TRUE(current_directory_holds(platform, data));
        } else {
          EXPECT_FALSE(boxes.empty());
        }
        EXPECT_EQ(platform.open_handles(), 0u);
        EXPECT_EQ(platform.cells(), before);
        expect_nothing_written_outside(platform, inputs);
      }
    }
  }
}

}  // namespace
}  // namespace ruvo
