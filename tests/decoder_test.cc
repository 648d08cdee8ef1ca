#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "codec/crc32.h"
#include "codec/encoder.h"
#include "fake_platform.h"
#include "platform/dos_time.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

constexpr DosDateTime INPUT_STAMP = make_dos_date_time(2001, 2, 3, 4, 5, 6);
// What the fake gives a newly created file; differs from INPUT_STAMP so that
// a date and time left unset show.
constexpr DosDateTime CREATED_STAMP{0x16AF, 0x63C0};

const char* const REGULAR = "Regular End of File,";
const char* const NOT_REGULAR = "File NOT terminated regularly!";
const char* const CHECKSUM_OK = "Checksum OK!";
const char* const BAD_CHECKSUM = "Warning! Bad checksum. File MAY BE corrupted!";
const char* const TRUNCATED = "Warning!!! Input file is truncate.\n\n";
const char* const NOT_ENCODED = "File is not a ruvo file\n";
const char* const OLD_VERSION = "WARNING!!! File is encoded with an old version of ruvo";

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The encoder's text for data under a name.
std::string encoded(const std::vector<uint8_t>& data, const std::string& name = "DATA.BIN",
                    DosDateTime stamp = INPUT_STAMP) {
  FakePlatform platform;
  Screen screen(platform);
  platform.add_file("C:/" + name, data, stamp);
  int input = platform.open_read("C:/" + name);
  DerivedNames names = derive_names(name);
  encode_file(platform, screen, input, names, static_cast<int64_t>(data.size()));
  return platform.file_text("C:/" + names.output_name);
}

// Random bytes in runs: mostly single bytes, some runs past nine.
std::vector<uint8_t> random_file(std::mt19937& rng, size_t size) {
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
  Screen screen{platform};
  DecodeDetails details;

  explicit DecodeRun(const std::string& input_text, const std::string& path = "C:/IN.TXT") {
    platform.add_file(path, input_text);
    input_path = path;
  }
  Outcome decode(int64_t block_size = STREAM_BLOCK_SIZE) {
    int input = platform.open_read(input_path);
    EXPECT_GE(input, 0);
    Outcome outcome = decode_file(platform, screen, input, DecodeOptions{block_size}, details);
    EXPECT_EQ(platform.open_handles(), 0u) << "files left open";
    return outcome;
  }
  bool warned() const {
    for (const auto& [line1, line2] : platform.echoed) {
      if (line1 == OLD_VERSION) return true;
    }
    return false;
  }
  std::string input_path;
};

std::string end_of_data(const std::string& line1, const std::string& line2) {
  return line1 + "\n" + line2 + "\n";
}

// ---- Round trip.

TEST(Decoder, EveryEncodedFileComesBackWithItsChecksumAndDate) {
  std::mt19937 rng(2024);
  std::vector<size_t> sizes = {1, 2, 3, 4, 5, 8, 9, 10, 19, 75, 76, 77, 1000};
  for (int i = 0; i < 10; ++i) sizes.push_back(rng() % 200000);
  for (int i = 0; i < 3; ++i) sizes.push_back(1000000 + rng() % 2500000);
  for (size_t size : sizes) {
    std::vector<uint8_t> data = random_file(rng, size);
    std::string text = encoded(data);
    // The default blocks, and small ones that cut groups and line ends.
    int64_t small_block = size < 200000 ? 1 + static_cast<int64_t>(rng() % 300)
                                        : 1000 + static_cast<int64_t>(rng() % 100000);
    for (int64_t block : {STREAM_BLOCK_SIZE, small_block}) {
      DecodeRun run("Mail header\r\n\r\n" + text + "-- \r\nsignature\r\n");
      Outcome outcome = run.decode(block);
      ASSERT_EQ(outcome.batch_text(), end_of_data(REGULAR, CHECKSUM_OK))
          << "size " << size << " block " << block;
      EXPECT_EQ(outcome.last().line1, REGULAR);
      EXPECT_EQ(outcome.last().line2, CHECKSUM_OK);
      EXPECT_EQ(outcome.last().width, 50);
      EXPECT_TRUE(outcome.succeeded());
      ASSERT_TRUE(run.platform.file_data("C:/DATA.BIN") == data) << "size " << size;
      DosDateTime stamp = run.platform.file_stamp("C:/DATA.BIN");
      EXPECT_EQ(stamp.date, INPUT_STAMP.date);
      EXPECT_EQ(stamp.time, INPUT_STAMP.time);
      EXPECT_FALSE(run.warned());
      EXPECT_EQ(run.details.format_version, 2);
    }
  }
}

TEST(Decoder, EmptyEncoderOutputIsNotAnEncodedFile) {
  DecodeRun run(encoded({}));
  EXPECT_EQ(run.decode().batch_text(), NOT_ENCODED);
  EXPECT_EQ(run.platform.file_paths(), std::vector<std::string>{"C:/IN.TXT"});
}

// ---- The marker search.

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

// Runs find_marker over text in blocks of the given size; the rest of the
// input after the marker, or "NOT FOUND".
std::string rest_after_marker(const std::string& text, int64_t block) {
  FakePlatform platform;
  platform.add_file("C:/IN.TXT", text);
  int input = platform.open_read("C:/IN.TXT");
  FileReader reader(platform, input, block);
  std::string rest = "NOT FOUND";
  if (find_marker(reader)) {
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
      EXPECT_EQ(rest_after_marker(c.text, block), c.rest) << c.text << " block " << block;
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
  }
  EXPECT_GT(found, 300);  // both answers occur often
  EXPECT_LT(found, 2700);
}

// ---- Headers.

// The encoding of data with its header line replaced.
std::string with_header(const std::string& header, const std::vector<uint8_t>& data) {
  std::string text = encoded(data);
  return header + text.substr(text.find("\r\n"));
}

TEST(Decoder, HeaderFieldsAndVersions) {
  struct Case {
    const char* header;
    const char* output;  // the file created in the current directory
    bool warning;        // the old-version box
    bool stamp_set;      // the date and time of the encoder's input
    int64_t file_size;
  };
  const Case cases[] = {
      {"startruvo DATA.BIN 6 2", "DATA.BIN", false, true, 6},
      {"startruvo DATA.BIN 6 3", "DATA.BIN", false, true, 6},
      {"startruvo DATA.BIN 6 1", "DATA.BIN", false, false, 6},
      {"startruvo DATA.BIN 6", "DATA.BIN", true, false, 6},
      {"startruvo DATA.BIN", "DATA.BIN", true, false, 0},
      {"startruvo DATA.BIN 6 -2", "DATA.BIN", true, false, 6},
      {"startruvo DATA.BIN 6 70000", "DATA.BIN", false, true, 6},
      {"startruvo \tDATA.BIN\t6\t2\t", "DATA.BIN", false, true, 6},
      {"startruvo B:\\X\\Y.BIN 6 2", "Y.BIN", false, true, 6},
      {"startruvo DATA.BIN -7 2", "DATA.BIN", false, true, -7},
      {"startruvo DATA.BIN 0 2", "DATA.BIN", false, true, 0},
      {"startruvo DATA.BIN 3000000000 2", "DATA.BIN", false, true, 3000000000},
      {"startruvo DATA.BIN 99999999999999999999999 2", "DATA.BIN", false, true, INT64_MAX},
      {"From: a@b\r\nsstartruvo NOPE 1 2\r\nstartruvo DATA.BIN 6 2", "DATA.BIN", false, true, 6},
  };
  std::vector<uint8_t> data = bytes_of("AAAB\r\n");
  for (const Case& c : cases) {
    DecodeRun run(with_header(c.header, data));
    Outcome outcome = run.decode();
    EXPECT_EQ(outcome.batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << c.header;
    EXPECT_EQ(run.platform.file_data(std::string("C:/") + c.output), data) << c.header;
    EXPECT_EQ(run.warned(), c.warning) << c.header;
    DosDateTime expected = c.stamp_set ? INPUT_STAMP : CREATED_STAMP;
    EXPECT_EQ(run.platform.file_stamp(std::string("C:/") + c.output).date, expected.date)
        << c.header;
    EXPECT_EQ(run.details.header_size, c.file_size) << c.header;
    EXPECT_EQ(run.platform.file_paths().size(), 2u) << c.header;
  }
}

TEST(Decoder, MissingVersionConsumesNothingOfTheData) {
  // The byte 30 is the quotient character '+', which a number could take
  // for its sign.
  DecodeRun run(with_header("startruvo DATA.BIN 1", {30}));
  EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), std::vector<uint8_t>{30});
  EXPECT_TRUE(run.warned());
}

TEST(Decoder, OldVersionWarningIsShownBeforeAnythingIsWritten) {
  DecodeRun run(with_header("startruvo . 6", bytes_of("AAAB\r\n")));
  run.platform.is_headless = true;
  EXPECT_EQ(run.decode().batch_text(), "Can't open .\n");
  ASSERT_EQ(run.platform.echoed.size(), 1u);
  EXPECT_EQ(run.platform.echoed[0].second, "  It's not possible to make the checksum control !");
  EXPECT_EQ(run.platform.err,
            std::string(OLD_VERSION) + "\n  It's not possible to make the checksum control !\n");
}

// ---- Names from outside.

TEST(Decoder, HeaderNamesNeverLeadOutOfTheCurrentDirectory) {
  struct Case {
    std::string name;
    std::string created;  // in C:/WORK, or "" when refused
    std::string shown;    // the refusal's second line
  };
  const Case cases[] = {
      {"../x", "x", ""},
      {"/etc/x", "x", ""},
      {"C:\\X\\Y.BIN", "Y.BIN", ""},
      {"a/../../b", "b", ""},
      {".", "", "."},
      {"..", "", ".."},
      {"../..", "", ".."},
      {"dir/", "", ""},
      {"a\x1b[2Jb", "", "a^[[2Jb"},
      {"tab\x7f", "", "tab^?"},
      {"a\xc2\x9b"
       "2Jb",
       "", "aM-^[2Jb"},  // U+009B in UTF-8
      {"M\xc3\xbcller", "M\xc3\xbcller", ""},
      {"M\x9aLLER.TXT", "M\x9aLLER.TXT", ""},  // a letter of the DOS code page
      {std::string(host_name_max() + 1, 'n'), "", std::string(host_name_max() + 1, 'n')},
      {"/x/" + std::string(host_name_max(), 'n'), std::string(host_name_max(), 'n'), ""},
      {"IN.TXT", "", "IN.TXT"},  // the input itself
  };
  for (const Case& c : cases) {
    std::string text = with_header("startruvo " + c.name + " 6 2", bytes_of("AAAB\r\n"));
    DecodeRun run(text, "C:/WORK/IN.TXT");
    run.platform.drive(DRIVE_C).current_directory = "WORK";
    Outcome outcome = run.decode();
    std::vector<std::string> expected_files = {"C:/WORK/IN.TXT"};
    if (!c.created.empty()) {
      EXPECT_EQ(outcome.batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << c.name;
      expected_files.push_back("C:/WORK/" + c.created);
    } else {
      EXPECT_EQ(outcome.last().line1, "Can't open ") << c.name;
      EXPECT_EQ(outcome.last().line2, c.shown);
      EXPECT_EQ(outcome.batch_text(), "Can't open " + c.shown + "\n");
      EXPECT_EQ(run.platform.call_count(Call::create), 0) << c.name;
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(run.platform.file_paths(), expected_files) << c.name;
    EXPECT_EQ(run.platform.file_text("C:/WORK/IN.TXT"), text);
  }
}

TEST(Decoder, NameMissingAfterTheMarkerCreatesNothing) {
  for (const char* text : {"startruvo", "startruvo \r\n  "}) {
    DecodeRun run(text);
    Outcome outcome = run.decode();
    EXPECT_EQ(outcome.batch_text(), "Can't open \n");
    EXPECT_TRUE(run.warned());
    EXPECT_EQ(run.platform.file_paths(), std::vector<std::string>{"C:/IN.TXT"});
  }
}

// ---- Data as the format writes it, and altered.

TEST(Decoder, DataCharactersGiveTheirBytesWithSixteenBitArithmetic) {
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
      // Symbol characters outside 33 to 118 are taken modulo 256.
      {"symbol_line_feed", "!\n!!!    !", {0, 187, 0, 0}},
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

// A group of the walk below: where its remainder character stands and how
// many bytes the groups up to it hold.
struct GroupSpan {
  size_t remainder_at;
  size_t bytes_through;
  bool closing;
};

// Walks the data of a well-formed text one character at a time with the
// line layout, independently of the decoder.
std::vector<GroupSpan> group_spans(const std::string& text, size_t data_start) {
  std::vector<GroupSpan> spans;
  size_t pos = data_start;
  int column = 0;
  auto next = [&] {
    size_t at = pos++;
    if (column++ > 74) {
      pos += 2;
      column = 0;
    }
    return at;
  };
  size_t bytes = 0;
  for (;;) {
    bool closing = false;
    for (int k = 0; k < 4; ++k) {
      auto c = static_cast<uint8_t>(text[next()]);
      size_t count = 1;
      if (c > 118) {
        count = c - 117u;
        c = static_cast<uint8_t>(text[next()]);
      }
      if (c == ' ') closing = true;
      if (!closing) bytes += count;
    }
    spans.push_back({next(), bytes, closing});
    if (closing) return spans;
  }
}

TEST(Decoder, InputCutAtEveryPosition) {
  // Sixty single bytes fill fifteen groups, 75 characters: the count
  // character of the run that follows ends the first line. Runs of zeros
  // then make counts across groups, and the symbols fill whole groups, so
  // a group of four spaces closes the data.
  std::vector<uint8_t> data;
  for (int i = 0; i < 60; ++i) data.push_back(i % 2 == 0 ? 1 : 2);
  for (int b : {0x41, 0x41, int{'x'}, int{'y'}, int{'z'}}) data.push_back(static_cast<uint8_t>(b));
  data.insert(data.end(), 20, 0);
  data.push_back(7);
  std::string text = encoded(data);
  size_t data_start = text.find("\r\n") + 2;
  ASSERT_EQ(text[data_start + 75], 'w');
  ASSERT_EQ(text.substr(data_start + 76, 2), "\r\n");
  std::vector<GroupSpan> spans = group_spans(text, data_start);
  ASSERT_EQ(spans.size(), 18u);
  ASSERT_TRUE(spans.back().closing);
  size_t closing_end = spans.back().remainder_at + 1;
  uint32_t checksum = crc32_update(0, data.data(), data.size());

  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::string prefix = text.substr(0, cut);
    for (int64_t block : {int64_t{5}, STREAM_BLOCK_SIZE}) {
      SCOPED_TRACE("cut " + std::to_string(cut) + " block " + std::to_string(block));
      DecodeRun run(prefix);
      Outcome outcome = run.decode(block);
      if (cut < 9) {
        EXPECT_EQ(outcome.batch_text(), NOT_ENCODED);
        continue;
      }
      if (cut < data_start) {
        // Inside the header: the fields there are, as a scanf reads them.
        char name[64] = "";
        long size = 0;
        int version = 0;
        int fields = std::sscanf(prefix.c_str() + 9, "%63s%ld%d", name, &size, &version);
        EXPECT_EQ(run.warned(), fields < 3);
        if (fields < 1) {
          EXPECT_EQ(outcome.batch_text(), "Can't open \n");
        } else {
          EXPECT_EQ(outcome.batch_text(), TRUNCATED);
          EXPECT_TRUE(run.platform.file_data(std::string("C:/") + name).empty());
        }
        continue;
      }
      if (cut < closing_end) {
        // Inside the data: the bytes of every group whose remainder
        // character was read.
        size_t bytes = 0;
        for (const GroupSpan& span : spans) {
          if (span.remainder_at < cut) bytes = span.bytes_through;
        }
        EXPECT_EQ(outcome.batch_text(), TRUNCATED);
        EXPECT_EQ(outcome.last().line2, "  ");
        EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"),
                  std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(bytes)));
        EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, CREATED_STAMP.date);
        continue;
      }
      // After the closing group: the trailer's fields as far as they go.
      char word[16] = "";
      long sum = 0;
      long date_time = 0;
      int fields = std::sscanf(prefix.c_str() + closing_end, "%15s%ld %ld", word, &sum, &date_time);
      bool regular = fields >= 1 && std::string(word) == "endruvo";
      bool sum_ok = static_cast<uint32_t>(sum) == checksum;
      EXPECT_EQ(outcome.batch_text(),
                end_of_data(regular ? REGULAR : NOT_REGULAR, sum_ok ? CHECKSUM_OK : BAD_CHECKSUM));
      EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
      DosDateTime stamp = dos_from_value(static_cast<int32_t>(date_time));
      EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, stamp.date);
      EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").time, stamp.time);
    }
  }
}

TEST(Decoder, TrailersMissingOrAltered) {
  std::vector<uint8_t> data = bytes_of("AAAB\r\n");
  std::string text = encoded(data);
  std::string body = text.substr(0, text.rfind("endruvo"));
  struct Case {
    std::string trailer;
    const char* line1;
    const char* line2;
  };
  const Case cases[] = {
      {"endruvo -1537582699 380593088\r\n", REGULAR, CHECKSUM_OK},
      {"endruvo -1537582699\r\n", REGULAR, CHECKSUM_OK},
      {"endruvo 2757384597 0\r\n", REGULAR, CHECKSUM_OK},  // the same 32 bits
      {"endruvo -1537582698 380593088\r\n", REGULAR, BAD_CHECKSUM},
      {"endruvo\r\n", REGULAR, BAD_CHECKSUM},
      {"", NOT_REGULAR, BAD_CHECKSUM},
      {"ENDRUVO -1537582699 380593088\r\n", NOT_REGULAR, CHECKSUM_OK},
      {"endruvox -1537582699 380593088\r\n", NOT_REGULAR, CHECKSUM_OK},
      {"endruvo x-1537582699\r\n", REGULAR, BAD_CHECKSUM},
  };
  for (const Case& c : cases) {
    DecodeRun run(body + c.trailer);
    EXPECT_EQ(run.decode().batch_text(), end_of_data(c.line1, c.line2)) << c.trailer;
    EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
  }
  // Data whose checksum is 0 pass without a trailer.
  std::string zeros = encoded(std::vector<uint8_t>(50, 0));
  DecodeRun run(zeros.substr(0, zeros.rfind("endruvo")));
  EXPECT_EQ(run.decode().batch_text(), end_of_data(NOT_REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, 0);
}

TEST(Decoder, ChangedLineEndsNeverPassAsARegularCopy) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data = random_file(rng, 3000);
  std::string text = encoded(data);
  std::string lf_only;
  for (char c : text) {
    if (c != '\r') lf_only += c;
  }
  // Re-wrapped at 64 columns.
  size_t data_start = text.find("\r\n") + 2;
  size_t trailer = text.rfind("endruvo");
  std::string stream;
  for (size_t i = data_start; i < trailer; ++i) {
    if (text[i] != '\r' && text[i] != '\n') stream += text[i];
  }
  std::string rewrapped = text.substr(0, data_start);
  for (size_t i = 0; i < stream.size(); i += 64) rewrapped += stream.substr(i, 64) + "\r\n";
  rewrapped += text.substr(trailer);

  for (const std::string& altered : {lf_only, rewrapped}) {
    DecodeRun run(altered);
    Outcome outcome = run.decode();
    EXPECT_TRUE(outcome.batch_text() == TRUNCATED || outcome.last().line2 == BAD_CHECKSUM)
        << outcome.batch_text();
  }
}

TEST(Decoder, FastAndCharacterAtATimePathsAgreeOnAnyData) {
  // Random characters of every code, data characters most of all, with a
  // space now and then to end the data; decoded in blocks of every size
  // around the fast path's margin and in one block.
  std::mt19937 rng(17);
  for (int i = 0; i < 200; ++i) {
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
      EXPECT_EQ(run.platform.presents, reference.platform.presents);
    }
  }
}

// ---- Progress.

// Records the percentage each time the screen is shown.
class ProgressPlatform : public FakePlatform {
 public:
  void present() override {
    FakePlatform::present();
    std::string figure = text_at(30, 10, 5);
    if (figure != "     " && (shown.empty() || shown.back() != figure)) shown.push_back(figure);
  }
  std::vector<std::string> shown;
};

TEST(Decoder, ProgressCountsBytesAndIsDrawnAfterTheIncrease) {
  // 900 single bytes: a step of 10, so the figure is drawn once more than
  // one byte is written and then every ten bytes.
  std::vector<uint8_t> data(900);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 2);
  std::vector<std::string> expected;
  for (int counter = 2; counter < 900; counter += 10) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%3d%% ", counter * 100 / 900);
    if (expected.empty() || expected.back() != figure) expected.push_back(figure);
  }
  expected.push_back(" 100%");
  for (int64_t block : {int64_t{1}, STREAM_BLOCK_SIZE}) {
    ProgressPlatform platform;
    Screen screen(platform);
    platform.add_file("C:/IN.TXT", encoded(data));
    TextBuffer before = platform.cells();
    decode_file(platform, screen, platform.open_read("C:/IN.TXT"), DecodeOptions{block});
    EXPECT_EQ(platform.shown, expected) << "block " << block;
    EXPECT_EQ(platform.cells(), before);  // the window is closed
  }
}

TEST(Decoder, SizesFarFromTheDataOnlyChangeTheFigure) {
  std::vector<uint8_t> data(5000, 0);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = 9;
  for (const char* size : {"1", "0", "-5000", "-1"}) {
    DecodeRun run(with_header(std::string("startruvo DATA.BIN ") + size + " 2", data));
    EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << size;
    EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
  }
}

// ---- Failures.

TEST(Decoder, FailedWritesAreDiskErrorsBeforeTruncation) {
  std::mt19937 rng(8);
  std::vector<uint8_t> data = random_file(rng, 5000);
  std::string text = encoded(data);
  constexpr int64_t BLOCK = 512;  // output blocks of 512 bytes: ten writes
  int writes;
  {
    DecodeRun clean(text);
    ASSERT_EQ(clean.decode(BLOCK).last().line2, CHECKSUM_OK);
    writes = clean.platform.call_count(Call::write);
    ASSERT_GE(writes, 9);
  }
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> fault;
    std::string input;
  };
  const Case cases[] = {
      {"first_write", [](FakePlatform& p) { p.fail_call(Call::write, 1); }, text},
      {"middle_write", [](FakePlatform& p) { p.fail_call(Call::write, 5); }, text},
      {"last_write", [&](FakePlatform& p) { p.fail_call(Call::write, writes); }, text},
      {"disk_full", [](FakePlatform& p) { p.disk_capacity = 3000; }, text},
      {"output_close", [](FakePlatform& p) { p.fail_call(Call::close, 2); }, text},
      {"write_and_truncated", [](FakePlatform& p) { p.fail_call(Call::write, 2); },
       text.substr(0, text.size() / 2)},
      {"close_and_truncated", [](FakePlatform& p) { p.fail_call(Call::close, 1); },
       text.substr(0, text.size() / 2)},
  };
  for (const Case& c : cases) {
    DecodeRun run(c.input);
    c.fault(run.platform);
    Outcome outcome = run.decode(BLOCK);
    EXPECT_EQ(outcome.batch_text(), "Disk error while writing DATA.BIN\n") << c.name;
    EXPECT_EQ(outcome.last().line1, "Disk error while writing");
    EXPECT_EQ(outcome.last().line2, "DATA.BIN");
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_TRUE(run.platform.exists("C:/DATA.BIN")) << c.name;
  }
}

TEST(Decoder, DateThatCannotBeSetStaysUnreported) {
  DecodeRun run(encoded(bytes_of("hello")));
  run.platform.fail_call(Call::set_time, 1);
  EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_text("C:/DATA.BIN"), "hello");
}

TEST(Decoder, CriticalErrorOnTheOutputCallsTheHandlerThenFails) {
  struct Case {
    Call call;
    const char* batch_text;
  };
  for (const Case& c : {Case{Call::create, "Can't open DATA.BIN\n"},
                        Case{Call::write, "Disk error while writing DATA.BIN\n"}}) {
    DecodeRun run(encoded(bytes_of("hello")));
    std::vector<uint16_t> raised;
    run.platform.set_critical_error_handler([&](uint16_t ax) { raised.push_back(ax); });
    run.platform.fail_call(c.call, 1, /*critical=*/true);
    EXPECT_EQ(run.decode().batch_text(), c.batch_text);
    EXPECT_EQ(raised, std::vector<uint16_t>{DRIVE_C});
  }
}

TEST(Decoder, InputWithoutMarkerIsNotAnEncodedFile) {
  DecodeRun run("Dear all,\r\nsee you at the start of the meeting.\r\nstartruv");
  Outcome outcome = run.decode();
  EXPECT_EQ(outcome.batch_text(), NOT_ENCODED);
  EXPECT_EQ(outcome.last().line1, "File is not a ruvo file");
  EXPECT_EQ(outcome.last().line2, "  ");
  EXPECT_EQ(run.platform.call_count(Call::create), 0);
}

}  // namespace
}  // namespace ruvo
