#include "codec/marker_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fake_platform.h"

namespace ruvo {
namespace {

using namespace test;

// The search as the format words it, one character at a time: the offset
// just after the marker, or npos.
size_t reference_marker_end(const std::string& s) {
  static const char marker[] = "startruvo";
  size_t i = 0;
  for (;;) {
    while (i < s.size() && s[i] != 's') ++i;
    if (i == s.size()) return std::string::npos;
    ++i;
    for (int matched = 1;;) {
      if (i == s.size()) return std::string::npos;
      if (s[i++] != marker[matched]) break;  // that character is dropped
      if (++matched == 9) return i;
    }
  }
}

// Searches ahead with tiny stretches and pieces, so that markers and
// partial matches fall across their ends, with and without helpers.
const SearchAheadShape SHAPES[] = {
    {0, 1, 1, 0},  // no search ahead: every block by the kernel
    {0, 7, 3, 2},  // the reader's thread alone reads ahead
    {2, 5, 2, 3},
    {1, 16, 16, 32},
};

// A platform whose reads at an offset give out at limit: fewer bytes,
// then failures, as when the file is cut short after it was looked at.
class ShortReads : public FakePlatform {
 public:
  int64_t limit = 0;
  int64_t read_at(int handle, int64_t offset, uint8_t* buffer, int64_t n) override {
    if (offset >= limit) return -1;
    return FakePlatform::read_at(handle, offset, buffer, std::min(n, limit - offset));
  }
};

// Runs find_marker over text in blocks of the given size; the rest of the
// input after the marker, or "NOT FOUND".
std::string rest_after_marker(const std::string& text, int64_t block,
                              const SearchAheadShape& shape = SHAPES[0], int64_t read_limit = -1) {
  ShortReads platform;
  platform.limit = read_limit < 0 ? static_cast<int64_t>(text.size()) + 1 : read_limit;
  platform.add_file("C:/IN.TXT", text);
  int input = platform.open_read("C:/IN.TXT");
  FileReader reader(platform, input, block);
  std::string rest = "NOT FOUND";
  if (find_marker(reader, shape)) {
    rest.clear();
    for (int c = reader.get(); c >= 0; c = reader.get()) rest += static_cast<char>(c);
  }
  platform.close(input);
  return rest;
}

TEST(MarkerSearch, FindsTheMarkerOnlyWhereTheByteAtATimeSearchDoes) {
  struct Case {
    const char* text;
    const char* rest;  // after the marker, or "NOT FOUND"
  };
  const Case cases[] = {
      {"startruvo X", " X"},
      {"Hello,\r\nsee below.\r\nstartruvo X", " X"},
      {"sstartruvo X", "NOT FOUND"},  // the marker's s breaks the match
      {"ssstartruvo X", " X"},        // the second s was dropped
      {"ststartruvo X", "NOT FOUND"},
      {"stastartruvo X", "NOT FOUND"},
      {"startrustartruvo X", "NOT FOUND"},
      {"startruvstartruvo X", "NOT FOUND"},
      {"s startruvo X", " X"},  // the space was dropped
      {"startruv", "NOT FOUND"},
      {"", "NOT FOUND"},
      {"stxstartruvo X", " X"},
  };
  for (const Case& c : cases) {
    for (int64_t block : {1, 2, 3, 5, 9, 64}) {
      for (const SearchAheadShape& shape : SHAPES) {
        EXPECT_EQ(rest_after_marker(c.text, block, shape), c.rest)
            << c.text << " block " << block << " stretch " << shape.stretch;
      }
    }
  }

  // Random texts made of beginnings of the marker.
  const char* const pieces[] = {"s",       "st",       "sta",       "star", "start", "startr",
                                "startru", "startruv", "startruvo", "ss",   "x",     " ",
                                "t",       "v",        "o",         "\n"};
  std::mt19937 rng(99);
  int found = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    size_t n = rng() % 60;
    for (size_t k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    size_t end = reference_marker_end(text);
    std::string expected = end == std::string::npos ? "NOT FOUND" : text.substr(end);
    found += end != std::string::npos;
    for (int64_t block : {int64_t{1} + static_cast<int64_t>(rng() % 40), int64_t{4096}}) {
      ASSERT_EQ(rest_after_marker(text, block), expected) << text << " block " << block;
    }
    // Searched ahead, with the reads at an offset cut short somewhere.
    const int64_t block = 1 + static_cast<int64_t>(rng() % 12);
    const auto limit = static_cast<int64_t>(rng() % (text.size() + 20));
    const SearchAheadShape& shape = SHAPES[1 + rng() % 3];
    ASSERT_EQ(rest_after_marker(text, block, shape), expected)
        << text << " block " << block << " stretch " << shape.stretch;
    ASSERT_EQ(rest_after_marker(text, block, shape, limit), expected)
        << text << " block " << block << " stretch " << shape.stretch << " reads to " << limit;
  }
  EXPECT_GT(found, 300);  // both answers occur often
  EXPECT_LT(found, 2700);
}

// Texts of many blocks, where the helpers' stretches and the blocks the
// reader passes over are long enough for the end of a block to be read
// from a copy of its last bytes: beginnings of the marker among filler,
// sparse or dense.
TEST(MarkerSearch, LongTextsSearchedAheadFindWhatTheByteAtATimeSearchFinds) {
  const char* const pieces[] = {"s", "st", "sta", "startr", "startruv", "ss", "t"};
  const SearchAheadShape shapes[] = {{1, 300, 100, 4}, {2, 1000, 256, 8}, {3, 128, 128, 2}};
  std::mt19937 rng(7);
  int found = 0;
  for (int i = 0; i < 300; ++i) {
    const size_t filler = 1 + rng() % 40;
    std::string text;
    for (size_t n = 200 + rng() % 800, k = 0; k < n; ++k) {
      if (rng() % 4 == 0) {
        text += pieces[rng() % std::size(pieces)];
      } else {
        text += std::string(1 + rng() % filler, "x \n"[rng() % 3]);
      }
    }
    // A whole marker, most often well into the text, one time in two.
    if (rng() % 2 == 0) text.insert(text.size() / 4 + rng() % (text.size() * 3 / 4), "startruvo");
    size_t end = reference_marker_end(text);
    std::string expected = end == std::string::npos ? "NOT FOUND" : text.substr(end);
    found += end != std::string::npos;
    const int64_t block = 128 + static_cast<int64_t>(rng() % 600);
    const SearchAheadShape& shape = shapes[rng() % std::size(shapes)];
    ASSERT_EQ(rest_after_marker(text, block, shape), expected)
        << text << " block " << block << " stretch " << shape.stretch;
  }
  EXPECT_GT(found, 30);
  EXPECT_LT(found, 270);
}

}  // namespace
}  // namespace ruvo
