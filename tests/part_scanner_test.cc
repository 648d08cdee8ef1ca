// One file searched for part markers: the markers, the fields after them
// and the checksums of the bodies between come out alike whatever the
// blocks the file is read or viewed in, markers and fields cut by a block's
// end included; a read that fails ends the search as a failure.
#include "partfile/part_scanner.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "fake_platform.h"
#include "partfile/part_format.h"

namespace ruvo {
namespace {

using test::FakePlatform;

const std::array<std::string_view, 2> MARKERS = {PART_BEGIN_MARKER, PART_END_MARKER};
const int64_t BLOCKS[] = {1, 2, 5, 13, 64, 65, 200, 4096, 1 << 20};

// What a search found: each marker's index and offset, then the fields of
// a line "MARKER N of M WORD" and the length of its line end, or "-" where
// they did not read.
std::vector<std::string> search(const std::string& text, int64_t block, bool views) {
  FakePlatform platform;
  platform.views = views;
  platform.add_file("C:/IN.TXT", text);
  PartScanner scanner(platform, block);
  scanner.start(platform.open_read("C:/IN.TXT"));
  std::vector<std::string> found;
  int64_t at = 0;
  int which = 0;
  while ((which = scanner.find_any(MARKERS, at)) >= 0) {
    scanner.hold(at);
    std::string entry = std::to_string(which) + "@" + std::to_string(at);
    int64_t n = 0;
    int64_t m = 0;
    std::string word;
    if (scanner.read_number(n) && scanner.read_keyword("of") && scanner.read_number(m) &&
        scanner.read_word(word, 20)) {
      const int line_end = scanner.line_end();
      for (const std::string& field :
           {std::to_string(n) + "/" + std::to_string(m), word, std::to_string(line_end)}) {
        entry += ' ';
        entry += field;
      }
    } else {
      entry += " -";
      scanner.resume_at(at + 1);
    }
    scanner.release();
    found.push_back(entry);
  }
  EXPECT_FALSE(scanner.failed());
  return found;
}

TEST(PartScanner, MarkersAndFieldsReadAlikeInBlocksOfAnySize) {
  const std::string text = std::string("noise _begin_of_part_ 1 of 3\tDATA.BIN\r\n") +
                           "body _end_of_part_  12 of 345 NAME\n" + "_begin_of_part_ x of 3 A\r\n" +
                           "_begin_of_part__end_of_part_ 7 of 8 " + std::string(30, 'W') + "\r" +
                           "_begin_of_part_ 9 of 9 Z";
  const std::vector<std::string> expected = {"0@6 1/3 DATA.BIN 2",
                                             "1@44 12/345 NAME 1",
                                             "0@74 -",
                                             "0@100 -",  // its fields are the end marker's
                                             "1@115 7/8 WWWWWWWWWWWWWWWWWWWWW 1",  // CR alone
                                             "0@167 9/9 Z 0"};  // at the very end, no line end
  for (bool views : {true, false}) {
    for (int64_t block : BLOCKS) {
      EXPECT_EQ(search(text, block, views), expected)
          << "block " << block << (views ? ", viewed" : ", read");
    }
  }
}

// A body's checksum is folded while the search passes over it, false
// markers inside it and all, and equals that of its bytes.
TEST(PartScanner, BodyChecksumsAreThoseOfTheirBytes) {
  std::mt19937 random(8);
  for (int round = 0; round < 20; ++round) {
    std::string body(random() % 3000, 'b');
    for (char& c : body) c = static_cast<char>(random());
    body.insert(body.size() / 2, "_end_of_part_ not a trailer\r\n");
    const std::string head = "_begin_of_part_ 1 of 1 F\r\n";
    const std::string text = head + body + "_end_of_part_ 1 of 1 F\r\n";
    const uint32_t expected =
        crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    for (int64_t block : BLOCKS) {
      FakePlatform platform;
      platform.views = block % 2 == 0;
      platform.add_file("C:/IN.TXT", text);
      PartScanner scanner(platform, block);
      scanner.start(platform.open_read("C:/IN.TXT"));
      int64_t at = 0;
      ASSERT_TRUE(scanner.find(PART_BEGIN_MARKER, at));
      const auto start = static_cast<int64_t>(head.size());
      scanner.begin_body(start);
      int64_t end = -1;
      while (scanner.find(PART_END_MARKER, at)) {
        scanner.hold(at);
        int64_t number = 0;
        const bool trailer = scanner.read_number(number);
        scanner.release();
        if (trailer) {
          end = at;
          break;
        }
        scanner.resume_at(at + 1);
      }
      ASSERT_EQ(end, start + static_cast<int64_t>(body.size())) << "block " << block;
      EXPECT_EQ(scanner.end_body(end), expected) << "round " << round << " block " << block;
    }
  }
}

TEST(PartScanner, AFailedReadEndsTheSearchAsAFailure) {
  for (bool views : {true, false}) {
    FakePlatform platform;
    platform.views = views;
    platform.add_file("C:/IN.TXT", std::string(500, 'x') + "_begin_of_part_ 1 of 1 F\r\n");
    platform.fail_call(test::Call::read, 3);
    PartScanner scanner(platform, 100);
    scanner.start(platform.open_read("C:/IN.TXT"));
    int64_t at = 0;
    EXPECT_FALSE(scanner.find(PART_BEGIN_MARKER, at));
    EXPECT_TRUE(scanner.failed());
  }
}

}  // namespace
}  // namespace ruvo
