// The groups back into bytes, as a decode runs them: data as the format
// writes it and altered, the fast ways against the character-at-a-time
// one, and the progress display.
#include "codec/group_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "codec/crc32.h"
#include "decode_run.h"

namespace ruvo {
namespace {

using namespace test;

TEST(GroupDecoder, DataCharactersGiveTheirBytesWithSixteenBitArithmetic) {
  struct Case {
    const char* name;
    std::string data;  // the groups, closing group included
    std::vector<uint8_t> output;
  };
  const Case cases[] = {
      {"worked_example", "x67%$[    !", {0x41, 0x41, 0x41, 0x42, 0x0D, 0x0A}},
      {"closing_group_of_three", "67% [", {0x41, 0x42, 0x0D}},
      {"count_before_space_writes_nothing", "w !!!!", {}},
      {"remainder_above_the_format", "!!!!~    !", {3, 1, 1, 0}},
      // Remainders outside 33 to 113: digits below 0 and above 2.
      {"remainder_space", "!!!!     !", {0, 0, 0, 255}},
      {"remainder_nul", std::string("!!!!\0    !", 10), {255, 0, 254, 0}},
      {"remainder_255", "!!!!\xff    !", {8, 0, 2, 0}},
      // Symbol characters outside 33 to 118 are taken modulo 256; line
      // ends are no characters at all.
      {"symbol_vertical_tab", "!\v!!!    !", {0, 190, 0, 0}},
      {"line_ends_anywhere", "\r!\n\n!!\r\r!\r\n!    \n!", {0, 0, 0, 0}},
      // Codes 127 to 255 where a count is expected count 9.
      {"count_del", "\x7f!!!!!    !", std::vector<uint8_t>(12, 0)},
      {"count_and_symbol_255",
       "\xff\xff!!!!    !",
       {154, 154, 154, 154, 154, 154, 154, 154, 154, 0, 0, 0}},
      {"count_at_remainder_is_a_remainder", "!!!!w    !", {3, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    for (int64_t block : {int64_t{1}, STREAM_BLOCK_SIZE}) {
      DecodeRun run("startruvo OUT.BIN 12 2\r\n" + c.data + "\r\nendruvo 0 0\r\n");
      Outcome outcome = run.decode(block);
      EXPECT_EQ(outcome.last().line1, REGULAR) << c.name;
      EXPECT_EQ(run.platform.file_data("C:/OUT.BIN"), c.output) << c.name << " block " << block;
      EXPECT_EQ(run.details.checksum, crc32_update(0, c.output.data(), c.output.size())) << c.name;
    }
  }
}

// Lines of random length, with runs of blanks before and after their line
// ends now and then, as mail leaves them, and lines of blanks alone.
std::string with_blanks_at_line_ends(const std::string& data, std::mt19937& rng) {
  static const char* const BLANKS[] = {"", "", "", " ", "\t", "  ", " \t "};
  static const char* const ENDS[] = {"\r\n", "\n", "\r"};
  std::string out;
  for (size_t at = 0; at < data.size();) {
    const size_t length = std::min<size_t>(1 + rng() % 90, data.size() - at);
    out += data.substr(at, length);
    at += length;
    out += BLANKS[rng() % 7];
    out += ENDS[rng() % 3];
    out += BLANKS[rng() % 7];
  }
  return out;
}

TEST(GroupDecoder, FastAndCharacterAtATimePathsAgreeOnAnyData) {
  // Random characters of every code, data characters most of all, with a
  // space now and then to end the data; decoded in blocks of every size
  // around the fast path's margin and in one block. The last hundred cases
  // are cut into lines with blanks next to their line ends.
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    std::string data;
    size_t n = rng() % 3000;
    // Half the cases are nearly all symbol characters, so that long
    // stretches take the fastest way.
    unsigned plain = i % 2 == 0 ? 700 : 995;
    for (size_t k = 0; k < n; ++k) {
      unsigned pick = rng() % 1000;
      char c = pick < plain                        ? static_cast<char>(33 + rng() % 86)
               : pick < plain + (1000 - plain) / 2 ? static_cast<char>(119 + rng() % 8)
               : pick < 999                        ? static_cast<char>(rng() % 256)
                                                   : ' ';
      if (c == ' ' && rng() % 4 != 0) c = '!';
      data += c;
    }
    if (i >= 200) data = with_blanks_at_line_ends(data, rng);
    std::string text = "startruvo OUT.BIN " + std::to_string(rng() % 5000) + " 2\r\n" + data;
    DecodeRun reference(text);
    Outcome expected = reference.decode(1);
    std::vector<uint8_t> expected_data = reference.platform.file_data("C:/OUT.BIN");
    for (int64_t block : {int64_t{11}, int64_t{12}, int64_t{13},
                          int64_t{40} + static_cast<int64_t>(rng() % 200), STREAM_BLOCK_SIZE}) {
      DecodeRun run(text);
      Outcome outcome = run.decode(block);
      ASSERT_EQ(outcome.batch_text(), expected.batch_text()) << "case " << i << " block " << block;
      ASSERT_EQ(run.platform.file_data("C:/OUT.BIN"), expected_data) << "case " << i;
      EXPECT_EQ(run.details.checksum, reference.details.checksum);
      EXPECT_EQ(run.details.bytes_counted, reference.details.bytes_counted);
      EXPECT_EQ(run.reporter.calls, reference.reporter.calls);
    }
  }
}

// The groups of a span, or those dense in count characters first and the
// rest of the span after them.
SpanGroups span_groups(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out,
                       bool counted_first) {
  SpanGroups first;
  if (counted_first) first = decode_counted_groups(p, n, max_bytes, out);
  const SpanGroups rest = decode_group_span(p + first.used, n - first.used,
                                            max_bytes - first.written, out + first.written);
  return {first.used + rest.used, first.written + rest.written};
}

// Spans in memory, as the records of recovery parts are read: the bytes of
// the stream decoder, whatever stops them, and the limits respected; the
// same where the groups dense in count characters are taken first.
TEST(GroupDecoder, SpansDecodeAsTheStreamAndStopAtTheirLimits) {
  std::mt19937 rng(29);
  for (int i = 0; i < 300; ++i) {
    std::string data;
    const size_t n = rng() % 2000;
    const unsigned plain = i % 3 == 0 ? 700 : 998;
    for (size_t k = 0; k < n; ++k) {
      unsigned pick = rng() % 1000;
      char c = pick < plain                        ? static_cast<char>(33 + rng() % 86)
               : pick < plain + (1000 - plain) / 2 ? static_cast<char>(119 + rng() % 8)
                                                   : static_cast<char>(rng() % 256);
      if (c == '\r' || c == '\n' || (c == ' ' && rng() % 4 != 0)) c = '!';
      data += c;
    }
    DecodeRun reference("startruvo OUT.BIN 1 2\r\n" + data);
    reference.decode(1);
    const std::vector<uint8_t> expected = reference.platform.file_data("C:/OUT.BIN");
    std::vector<uint8_t> text(data.begin(), data.end());
    text.resize(text.size() + SPAN_INPUT_ROOM);
    const auto length = static_cast<int64_t>(data.size());
    // A limit of bytes or of characters, then the rest without one.
    const int64_t budget = static_cast<int64_t>(rng() % (expected.size() + 1));
    const int64_t cut = static_cast<int64_t>(rng() % (data.size() + 1));
    for (const auto& [name, max_bytes, chars, counted_first] :
         {std::tuple{"none", int64_t{1} << 20, length, false},
          std::tuple{"bytes", budget, length, false},
          std::tuple{"all bytes", static_cast<int64_t>(expected.size()), length, false},
          std::tuple{"characters", int64_t{1} << 20, cut, false},
          std::tuple{"counted first", int64_t{1} << 20, length, true},
          std::tuple{"counted first, bytes", budget, length, true},
          std::tuple{"counted first, characters", int64_t{1} << 20, cut, true}}) {
      std::vector<uint8_t> out(static_cast<size_t>(9 * length + GROUP_OUTPUT_ROOM));
      const SpanGroups first =
          span_groups(text.data(), chars, max_bytes, out.data(), counted_first);
      ASSERT_LE(first.used, chars) << name << " case " << i;
      ASSERT_LE(first.written, max_bytes) << name << " case " << i;
      // No group that fits is left: a group gives at most 36 bytes and
      // takes at most nine characters.
      if (chars == length && max_bytes >= static_cast<int64_t>(expected.size())) {
        EXPECT_EQ(first.written, static_cast<int64_t>(expected.size())) << name << " case " << i;
      }
      if (first.written < static_cast<int64_t>(expected.size())) {
        EXPECT_TRUE(max_bytes - first.written < 36 || chars - first.used < 9)
            << name << " case " << i;
      }
      // The rest, unless a filler ended the data.
      SpanGroups rest;
      if (first.written < static_cast<int64_t>(expected.size())) {
        rest = decode_group_span(text.data() + first.used, length - first.used, int64_t{1} << 20,
                                 out.data() + first.written);
      }
      out.resize(static_cast<size_t>(first.written + rest.written));
      ASSERT_EQ(out, expected) << name << " case " << i;
    }
  }
}

// ---- Progress.

TEST(GroupDecoder, ProgressCountsBytesAndIsDrawnAfterTheIncrease) {
  // 900 single bytes: a step of 10, so the figure is drawn once more than
  // one byte is written and then every ten bytes.
  std::vector<uint8_t> data(900);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 2);
  std::vector<std::string> expected;
  for (int counter = 2; counter < 900; counter += 10) {
    std::string figure = "figure " + std::to_string(counter * 100 / 900);
    if (expected.empty() || expected.back() != figure) expected.push_back(figure);
  }
  expected.emplace_back("done");
  for (int64_t block : {int64_t{1}, STREAM_BLOCK_SIZE}) {
    FakePlatform platform;
    RecordingReporter reporter;
    platform.add_file("C:/IN.TXT", encoded(data));
    decode_file(platform, reporter, platform.open_read("C:/IN.TXT"),
                DecodeOptions{block, &kernels(), {}, nullptr});
    std::vector<std::string> shown;
    for (const std::string& call : reporter.calls) {
      if (call.rfind("figure ", 0) != 0 && call != "done") continue;
      if (shown.empty() || shown.back() != call) shown.push_back(call);
    }
    EXPECT_EQ(shown, expected) << "block " << block;
    EXPECT_EQ(reporter.open, 0);  // the window is closed
  }
}

TEST(GroupDecoder, SizesFarFromTheDataOnlyChangeTheFigure) {
  std::vector<uint8_t> data(5000, 0);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 9;
  for (const char* size : {"1", "0", "-5000", "-1"}) {
    DecodeRun run(with_header(std::string("startruvo DATA.BIN ") + size + " 2", data));
    EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << size;
    EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
  }
}

}  // namespace
}  // namespace ruvo
