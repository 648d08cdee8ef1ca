#include "parts/split.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "codec/decoder.h"
#include "fake_platform.h"
#include "part_files.h"
#include "platform/dos_time.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using namespace test;

// Hands out the input in short reads and views, so that bodies and line
// searches cross the reader's block boundaries even in small inputs.
class SplitPlatform : public FakePlatform {
 public:
  int64_t read(int handle, uint8_t* buffer, int64_t n) override {
    return FakePlatform::read(handle, buffer, read_cap > 0 ? std::min(n, read_cap) : n);
  }
  int64_t read_view(int handle, int64_t n, const uint8_t*& data) override {
    return FakePlatform::read_view(handle, read_cap > 0 ? std::min(n, read_cap) : n, data);
  }
  int64_t read_cap = 0;
};

struct SplitRun {
  SplitPlatform platform;
  RecordingReporter reporter;

  // Runs the driver on a file of the fake's C: drive, as the shell would: a
  // batch run with the block size of its command line, the interactive
  // program with the one its dialog gives.
  Outcome split(const std::string& path, int32_t block_size, bool byte_mode, bool batch = true) {
    int input = platform.open_read(path);
    EXPECT_GE(input, 0);
    int64_t size = platform.seek(input, 0, SeekFrom::end) + lost_after_measure;
    platform.seek(input, 0, SeekFrom::start);
    BlockSizeSource dialog;
    if (!batch) dialog = [block_size](int64_t) { return block_size; };
    return split_driver(platform, reporter, input, derive_names(path), size,
                        SplitOptions{byte_mode, block_size}, dialog);
  }
  // Bytes the input had when it was measured and has no longer.
  int64_t lost_after_measure = 0;
};

TEST(Split, ExampleIsWrittenByteForByte) {
  SplitRun run;
  run.platform.add_file("C:/DATA.RVO", "xyzabcdef", STAMP);
  auto outcome = run.split("C:/DATA.RVO", 3, true);
  ASSERT_FALSE(outcome.messages.empty());
  EXPECT_EQ(outcome.batch_text(), "Regular End of Split\n");
  EXPECT_EQ(outcome.last().line1, "Regular End of Split.");
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(run.platform.file_text("C:/DATA.002"),
            "_begin_of_part_ 2 of 3 of file DATA.RVO\r\n"
            "abc_end_of_part_ 2 of 3 of file DATA.RVO 2 -899311408 380592128\r\n");
  EXPECT_EQ(run.platform.file_paths(),
            (std::vector<std::string>{"C:/DATA.001", "C:/DATA.002", "C:/DATA.003", "C:/DATA.RVO"}));
  // The progress line of each part, with no figure over it.
  EXPECT_EQ(run.reporter.lines, (std::vector<std::string>{"File n\xF8"
                                                          "1 of 3",
                                                          "File n\xF8"
                                                          "2 of 3",
                                                          "File n\xF8"
                                                          "3 of 3"}));
  EXPECT_TRUE(run.reporter.figures.empty());
  // The progress window is gone and every file closed.
  EXPECT_EQ(run.reporter.activities, std::vector<Activity>{Activity::file});
  EXPECT_EQ(run.reporter.open, 0);
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

// Random inputs of lines of every length (some without a CR, some longer
// than the block), cut in both modes at many block sizes and read in short
// chunks: the parts must give the input back and keep the mode's rule.
TEST(Split, PartsGiveBackTheInputAndKeepTheirMode) {
  std::mt19937 random(20240515);
  for (int round = 0; round < 200; ++round) {
    std::string input;
    int target = std::uniform_int_distribution<int>(2, 4000)(random);
    int longest = std::uniform_int_distribution<int>(1, 600)(random);
    while (static_cast<int>(input.size()) < target) {
      int length = std::uniform_int_distribution<int>(0, longest)(random);
      for (int i = 0; i < length; ++i) {
        input.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)));
      }
      if (random() % 4 != 0) input += random() % 2 == 0 ? "\r\n" : "\n";
    }
    auto size = static_cast<int64_t>(input.size());
    auto half = static_cast<int32_t>(size / 2);
    // Tiny blocks make hundreds of parts; they are tried on short inputs.
    std::vector<int32_t> blocks = {size < 200 ? 1 : 61, size < 400 ? 3 : 127, half,
                                   std::uniform_int_distribution<int32_t>(1, half)(random)};
    for (int32_t block : blocks) {
      if (block < 1 || block > half || part_count(size, block) > 999) continue;
      for (bool byte_mode : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " size " << size << " block "
                                          << block << (byte_mode ? " byte" : " line"));
        SplitRun run;
        run.platform.read_cap = std::uniform_int_distribution<int64_t>(1, 5000)(random);
        // Read into the reader's buffer, or seen in place.
        run.platform.views = round % 2 == 0;
        run.platform.add_file("C:/IN.RVO", input, STAMP);
        auto outcome = run.split("C:/IN.RVO", block, byte_mode);
        ASSERT_TRUE(outcome.succeeded()) << outcome.batch_text();
        int count = static_cast<int>(part_count(size, block));
        ASSERT_EQ(run.platform.file_paths().size(), static_cast<size_t>(count) + 1);
        auto bodies = bodies_of(run.platform, "IN", count, "IN.RVO", STAMP_VALUE);
        std::string joined;
        for (const auto& b : bodies) joined += b;
        ASSERT_EQ(joined, input);
        for (size_t i = 0; i < bodies.size(); ++i) {
          const std::string& body = bodies[i];
          auto length = static_cast<int64_t>(body.size());
          if (byte_mode) {
            if (i + 1 < bodies.size()) {
              ASSERT_EQ(length, block) << "part " << i + 1;
            } else {
              ASSERT_TRUE(length >= 1 && length <= block) << "last part " << length;
            }
            continue;
          }
          // Line mode: the first line feed that brings the count to the
          // block size ends the body; a body without one must have taken
          // the rest of the input, and every later body is empty.
          size_t reached = body.find('\n', static_cast<size_t>(block - 1));
          if (reached != std::string::npos) {
            ASSERT_EQ(reached, body.size() - 1) << "part " << i + 1 << " runs past a line end";
            continue;
          }
          for (size_t k = i + 1; k < bodies.size(); ++k) {
            ASSERT_EQ(bodies[k], "") << "part " << k + 1 << " after the input's end";
          }
          break;
        }
        ASSERT_EQ(run.platform.open_handles(), 0u);
      }
    }
  }
}

struct SizeCase {
  const char* name;
  std::string input;
  int32_t block;
  bool byte_mode;
  std::vector<size_t> body_sizes;
};

class SplitSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SplitSizes, GiveTheseParts) {
  const SizeCase& c = GetParam();
  SplitRun run;
  run.platform.add_file("C:/DATA.RVO", c.input, STAMP);
  auto outcome = run.split("C:/DATA.RVO", c.block, c.byte_mode);
  ASSERT_FALSE(outcome.messages.empty());
  ASSERT_EQ(outcome.batch_text(), "Regular End of Split\n");
  auto count = static_cast<int>(c.body_sizes.size());
  auto bodies = bodies_of(run.platform, "DATA", count, "DATA.RVO", STAMP_VALUE);
  std::vector<size_t> sizes;
  for (const auto& b : bodies) sizes.push_back(b.size());
  EXPECT_EQ(sizes, c.body_sizes);
  EXPECT_FALSE(run.platform.exists(part_path("DATA", count + 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitSizes,
    ::testing::Values(
        SizeCase{"Exact", std::string(2000, 'a'), 1000, true, {1000, 1000}},
        SizeCase{"OneOver", std::string(2001, 'a'), 1000, true, {1000, 1000, 1}},
        SizeCase{
            "TenThousandByThree", std::string(10000, 'a'), 3000, true, {3000, 3000, 3000, 1000}},
        SizeCase{"NineThousandByThree", std::string(9000, 'a'), 3000, true, {3000, 3000, 3000}},
        // 12 lines of 78 bytes are 936, still short of 1000: a part takes 13.
        SizeCase{"LinesOf78", lines(30, 78), 1000, false, {1014, 1014, 312}},
        // A CR ends nothing; without line feeds everything goes to part 1.
        SizeCase{"NoLineFeeds",
                 std::string(1500, '\r') + std::string(1500, 'b'),
                 1000,
                 false,
                 {3000, 0, 0}},
        // Byte mode cuts inside a line; the trailer follows at once.
        SizeCase{"ByteModeCutsLines", lines(30, 78), 1000, true, {1000, 1000, 340}},
        SizeCase{"BlockOne", "abcdef", 1, true, {1, 1, 1, 1, 1, 1}},
        SizeCase{"LineModeBlockOne", "a\nb\n\n", 1, false, {2, 2, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a decode reads stays inside the decode: the version of an old text
// never finds its way into the trailers of a split that follows it.
TEST(Split, SplitAfterADecodeOfAVersionOneFileStillWritesVersionTwoTrailers) {
  SplitRun run;
  run.platform.add_file(
      "C:/OLD.TXT", "startruvo OLD.BIN 6 1\r\nx67%$[    !\r\nendruvo -1537582699 380593088\r\n");
  DecodeDetails details;
  Outcome decoded =
      decode_file(run.platform, run.reporter, run.platform.open_read("C:/OLD.TXT"), {}, details);
  ASSERT_EQ(decoded.batch_text(), "Regular End of File,\nChecksum OK!\n");
  ASSERT_EQ(details.format_version, 1);
  run.platform.add_file("C:/DATA.RVO", std::string(40, 'v'), STAMP);
  ASSERT_TRUE(run.split("C:/DATA.RVO", 20, true).succeeded());
  // body_of checks each trailer byte for byte, its version 2 included.
  EXPECT_EQ(bodies_of(run.platform, "DATA", 2, "DATA.RVO", STAMP_VALUE),
            (std::vector<std::string>{std::string(20, 'v'), std::string(20, 'v')}));
}

TEST(Split, NameWithoutExtensionAndAnotherDirectory) {
  SplitRun run;
  run.platform.add_file("C:/IN/PROG", std::string(40, 'p'), STAMP);
  ASSERT_TRUE(run.split("C:/IN/PROG", 20, true).succeeded());
  EXPECT_EQ(bodies_of(run.platform, "PROG", 2, "PROG", STAMP_VALUE),
            (std::vector<std::string>{std::string(20, 'p'), std::string(20, 'p')}));
}

TEST(Split, LimitsThatStillSplit) {
  // 999 parts fit three digits; a part of the input's own stem in another
  // directory is not the input.
  SplitRun run;
  run.platform.add_file("C:/DATA.RVO", std::string(999, 'q'));
  EXPECT_TRUE(run.split("C:/DATA.RVO", 1, true).succeeded());
  EXPECT_TRUE(run.platform.exists("C:/DATA.999"));
  SplitRun other;
  other.platform.add_file("C:/OLD/DATA.002", std::string(3000, 'q'));
  EXPECT_TRUE(other.split("C:/OLD/DATA.002", 1000, true).succeeded());
  EXPECT_EQ(other.platform.file_text("C:/DATA.002").substr(0, 41),
            "_begin_of_part_ 2 of 3 of file DATA.002\r\n");
}

// Parts of a second split of one stem in the same run meet the first's:
// each is kept beside and said so, and the split still ends regularly.
TEST(Split, PartsNeverReplaceThoseTheRunWrote) {
  SplitRun run;
  run.platform.add_file("C:/IN/DATA.TXT", "abcdef");
  run.platform.add_file("C:/IN/DATA.BIN", "abcxyz");
  EXPECT_TRUE(run.split("C:/IN/DATA.TXT", 3, true).succeeded());
  Outcome second = run.split("C:/IN/DATA.BIN", 3, true);
  EXPECT_TRUE(second.succeeded());
  EXPECT_EQ(second.batch_text(),
            "Regular End of Split\n"
            "Kept the existing DATA.001; this output is DATA.001.1\n"
            "Kept the existing DATA.002; this output is DATA.002.1\n");
  EXPECT_EQ(run.platform.file_text("C:/DATA.002").substr(0, 41),
            "_begin_of_part_ 2 of 2 of file DATA.TXT\r\n");
  EXPECT_EQ(run.platform.file_text("C:/DATA.002.1").substr(0, 44),
            "_begin_of_part_ 2 of 2 of file DATA.BIN\r\nxyz");
}

TEST(Split, PartNameBeyondTheHostLimitIsRefused) {
  SplitRun run;
  std::string stem(host_name_max() - 3, 'L');
  run.platform.add_file("C:/IN/" + stem, std::string(100, 'l'));
  auto outcome = run.split("C:/IN/" + stem, 50, true);
  EXPECT_EQ(outcome.batch_text(), "Can't open " + stem + ".002\n");
  EXPECT_EQ(run.platform.call_count(Call::create), 0);
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

TEST(Split, InteractiveForms) {
  struct Case {
    int32_t chosen;
    size_t size;
    std::string line1;
    std::string line2;
  };
  const Case cases[] = {
      {1000, 1999, "      Nothing to do!", "  "},
      {-4, 2000, "  Block size must be 1 or more.", "  "},
      {1, 1001, "  Too many parts: at most 999.", "  1001 would be needed."},
      {1000, 2000, "Regular End of Split.", "  "},
  };
  for (const Case& c : cases) {
    SplitRun run;
    run.platform.add_file("C:/DATA.RVO", std::string(c.size, 'i'));
    auto outcome = run.split("C:/DATA.RVO", c.chosen, true, /*batch=*/false);
    ASSERT_FALSE(outcome.messages.empty());
    EXPECT_EQ(outcome.last().line1, c.line1);
    EXPECT_EQ(outcome.last().line2, c.line2);
    EXPECT_EQ(outcome.last().kind, MessageKind::result);
    EXPECT_EQ(run.platform.open_handles(), 0u);
  }
  // A cancelled dialog: nothing to report, nothing written, input closed.
  SplitRun run;
  run.platform.add_file("C:/DATA.RVO", std::string(5000, 'i'));
  Outcome cancelled = run.split("C:/DATA.RVO", 0, true, /*batch=*/false);
  EXPECT_TRUE(cancelled.messages.empty());
  EXPECT_EQ(cancelled.status, Status::failed);
  EXPECT_EQ(run.platform.file_paths().size(), 1u);
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

// A read that fails would leave the later parts empty and the file short.
TEST(Split, ReadFailureStopsTheSplitAsAFailure) {
  SplitRun run;
  run.platform.read_cap = 1000;
  run.platform.add_file("C:/DATA.RVO", std::string(4000, 'r'), STAMP);
  run.platform.fail_call(Call::read, 2);
  auto outcome = run.split("C:/DATA.RVO", 1000, true);
  EXPECT_EQ(outcome.batch_text(), "Disk error while reading DATA.RVO\n");
  EXPECT_EQ(outcome.last().line1, "Disk error while reading");
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_EQ(body_of(run.platform, "DATA", 1, 4, "DATA.RVO", STAMP_VALUE), std::string(1000, 'r'));
  EXPECT_FALSE(run.platform.exists("C:/DATA.003"));
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

// An input that yields fewer bytes than were measured (a file cut short
// while it is split) is a read error: the parts still to come would be
// empty or short. The part in which it ran out is kept beside a file of its
// name; the parts before it are whole.
TEST(Split, AnInputShorterThanMeasuredIsAReadError) {
  struct Case {
    bool byte_mode;
    int64_t lost;
  };
  const Case cases[] = {{true, 1}, {true, 1500}, {false, 1}, {false, 2500}};
  for (const Case& c : cases) {
    const int failing_part = 4;
    SCOPED_TRACE(std::string(c.byte_mode ? "bytes, " : "lines, ") + std::to_string(c.lost));
    SplitRun run;
    run.platform.read_cap = 700;
    run.lost_after_measure = c.lost;
    std::string lines;
    while (lines.size() < 3000) lines += std::string(99, 'f') + "\n";
    run.platform.add_file("C:/DATA.RVO", lines, STAMP);
    run.platform.add_file(part_path("DATA", failing_part), "the good part");
    Outcome outcome = run.split("C:/DATA.RVO", 1000, c.byte_mode);
    const std::string failing = part_path("DATA", failing_part).substr(3);
    EXPECT_EQ(outcome.batch_text(), "Disk error while reading DATA.RVO\nKept the existing " +
                                        failing + "; this output is " + failing + ".1\n");
    EXPECT_EQ(run.platform.file_text(part_path("DATA", failing_part)), "the good part");
    EXPECT_FALSE(run.platform.exists(part_path("DATA", failing_part + 1)));
    EXPECT_EQ(run.platform.open_handles(), 0u);
  }
}

// A part that did not come out whole never replaces a file of its name:
// that file stays, and the part is kept beside it. Parts before it, whole,
// replace theirs.
TEST(Split, APartThatFailsIsKeptBesideAnExistingFile) {
  const std::string kept = "Kept the existing DATA.002; this output is DATA.002.1\n";
  struct Case {
    const char* what;
    std::function<void(SplitPlatform&)> fault;
    std::string batch_text;
  };
  const Case cases[] = {
      {"regular end", [](SplitPlatform&) {}, "Regular End of Split\n"},
      // Each part takes three writes: header, body, trailer.
      {"body write", [](SplitPlatform& p) { p.fail_call(Call::write, 5); },
       "Disk error while writing DATA.002\n" + kept},
      {"read", [](SplitPlatform& p) { p.fail_call(Call::read, 2); },
       "Disk error while reading DATA.RVO\n" + kept},
  };
  for (const Case& c : cases) {
    SplitRun run;
    run.platform.read_cap = 1000;
    run.platform.add_file("C:/DATA.RVO", std::string(3000, 'f'), STAMP);
    run.platform.add_file("C:/DATA.001", "old part");
    run.platform.add_file("C:/DATA.002", "the good part");
    c.fault(run.platform);
    Outcome outcome = run.split("C:/DATA.RVO", 1000, true);
    EXPECT_EQ(outcome.batch_text(), c.batch_text) << c.what;
    EXPECT_EQ(body_of(run.platform, "DATA", 1, 3, "DATA.RVO", STAMP_VALUE), std::string(1000, 'f'));
    EXPECT_EQ(run.platform.open_handles(), 0u);
    if (outcome.succeeded()) {
      EXPECT_EQ(body_of(run.platform, "DATA", 2, 3, "DATA.RVO", STAMP_VALUE),
                std::string(1000, 'f'));
      EXPECT_FALSE(run.platform.exists("C:/DATA.002.1"));
      continue;
    }
    EXPECT_EQ(run.platform.file_text("C:/DATA.002"), "the good part") << c.what;
    EXPECT_TRUE(run.platform.exists("C:/DATA.002.1")) << c.what;
    EXPECT_EQ(outcome.last().line1, "Kept the existing DATA.002;");
  }
}

// Bodies of hundreds of kilobytes, whose stretches are folded into the
// checksum while they are written: every trailer still holds its body's.
TEST(Split, LargeBodiesKeepTheirChecksums) {
  std::mt19937 random(77);
  std::string input;
  while (input.size() < 700000) {
    std::string line(std::uniform_int_distribution<size_t>(1, 300)(random), 'a');
    for (char& c : line) c = static_cast<char>('!' + random() % 90);
    input += line + "\r\n";
  }
  for (bool byte_mode : {true, false}) {
    SplitRun run;
    run.platform.add_file("C:/IN.RVO", input, STAMP);
    auto outcome = run.split("C:/IN.RVO", 200000, byte_mode);
    ASSERT_TRUE(outcome.succeeded());
    int count = static_cast<int>(part_count(static_cast<int64_t>(input.size()), 200000));
    std::string joined;
    for (const auto& b : bodies_of(run.platform, "IN", count, "IN.RVO", STAMP_VALUE)) joined += b;
    EXPECT_EQ(joined, input) << (byte_mode ? "byte mode" : "line mode");
  }
}

}  // namespace
}  // namespace ruvo
