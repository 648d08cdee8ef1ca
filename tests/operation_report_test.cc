// What the operations tell their reporter while they run, with no screen
// linked: the progress begun and ended around the work, its lines and
// figures, the warnings shown on the way and the questions asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fake_platform.h"
#include "partfile/part_format.h"
#include "parts/combine.h"
#include "parts/split.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;
using test::RecordingReporter;

// Measures the file by seeking to its end, hands the length back through size, and returns the
// handle still open for the operation under test.
int open_input(FakePlatform& platform, const std::string& path, int64_t& size) {
  int input = platform.open_read(path);
  EXPECT_GE(input, 0);
  size = platform.seek(input, 0, SeekFrom::end);
  // The measuring seek left the position at the end, so without this a read from the handle would
  // find no bytes.
  platform.seek(input, 0, SeekFrom::start);
  return input;
}

TEST(OperationReport, EncodeReportsAboutNinetyFiguresBetweenBeginAndEnd) {
  FakePlatform platform;
  RecordingReporter reporter;
  std::vector<uint8_t> input(90 * 1000);
  // The cast keeps the product modulo 256. As 7 is odd, each run of 256 bytes holds every byte
  // value once: 0, 7, 14 and so on, with index 37 wrapping to 3.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
  platform.add_file("C:/P.BIN", input);
  int64_t size = 0;
  int handle = open_input(platform, "C:/P.BIN", size);
  EXPECT_TRUE(encode_file(platform, reporter, handle, derive_names("C:/P.BIN"), size).succeeded());
  EXPECT_EQ(reporter.activities, std::vector<Activity>{Activity::file});
  EXPECT_EQ(reporter.open, 0);
  EXPECT_EQ(reporter.lines, std::vector<std::string>{"Encoded     "});
  // The count is held to a range, 85 to 91, so the test does not depend on exactly where the
  // encoder reports.
  EXPECT_GE(reporter.figures.size(), 85u);
  EXPECT_LE(reporter.figures.size(), 91u);
  // Figures may repeat but never fall. Starting at 1 gives each one a predecessor to compare with.
  for (size_t i = 1; i < reporter.figures.size(); ++i) {
    EXPECT_LE(reporter.figures[i - 1], reporter.figures[i]);
  }
  EXPECT_EQ(reporter.done, 1);
  EXPECT_TRUE(reporter.warnings.empty());
}

TEST(OperationReport, DecodeOfAnOldTextWarnsAndEndsItsProgress) {
  FakePlatform platform;
  RecordingReporter reporter;
  // The start line ends after the 6, with no version number, and the end line carries no checksum,
  // which is what makes this an old text.
  platform.add_file("C:/IN.TXT", "startruvo SAMPLE.BIN 6\r\nx67%$[    !\r\nendruvo\r\n");
  decode_file(platform, reporter, platform.open_read("C:/IN.TXT"));
  // An ASSERT, since the lines below index the first warning and must not run on an empty vector.
  ASSERT_EQ(reporter.warnings.size(), 1u);
  const Message& warning = reporter.warnings[0];
  EXPECT_EQ(warning.line1, "WARNING!!! File is encoded with an old version of ruvo");
  EXPECT_EQ(warning.line2, "  It's not possible to make the checksum control !");
  EXPECT_EQ(warning.kind, MessageKind::old_version);
  EXPECT_EQ(reporter.begun, 1);
  EXPECT_EQ(reporter.open, 0);
  EXPECT_EQ(reporter.lines, std::vector<std::string>{"Decoded     "});
}

TEST(OperationReport, SplitWarnsOfAPartItCannotCreateAndEndsItsProgress) {
  FakePlatform platform;
  RecordingReporter reporter;
  platform.add_file("C:/DATA.TXT", std::string(300, 'x'));
  // The second create fails, so DATA.001 can be made and DATA.002 is the part refused.
  platform.fail_call(Call::create, 2);
  int64_t size = 0;
  int input = open_input(platform, "C:/DATA.TXT", size);
  // 300 bytes in blocks of 100 make three parts, hence the "1 of 3" expected below. No line for
  // part 2 is expected, as its file could not be created.
  Outcome outcome = split_driver(platform, reporter, input, derive_names("C:/DATA.TXT"), size,
                                 SplitOptions{true, 100});
  EXPECT_EQ(outcome.batch_text(), "Disk error while writing DATA.002\n");
  ASSERT_EQ(reporter.warnings.size(), 1u);
  EXPECT_EQ(reporter.warnings[0].line1, "Can't open ");
  EXPECT_EQ(reporter.warnings[0].line2, "DATA.002");
  // The literal is broken after F8 because a hex escape takes in every hex digit that follows, and
  // the 1 would become part of it.
  EXPECT_EQ(reporter.lines, std::vector<std::string>{"File n\xF8"
                                                     "1 of 3"});
  EXPECT_EQ(reporter.open, 0);
}

// Two parts of DATA.BIN, the second with a body its checksum does not fit.
void add_parts_with_a_bad_checksum(FakePlatform& platform) {
  const std::string bodies[2] = {"first body\r\n", "second body\r\n"};
  for (int n = 1; n <= 2; ++n) {
    const std::string& body = bodies[n - 1];
    // The checksum is taken over the intact body and goes into the trailer even when the altered
    // body is sent.
    uint32_t checksum = crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    // Only the last letter differs, so both bodies have 13 bytes and the length gives no hint of
    // the damage.
    std::string sent = n == 2 ? "second bodx\r\n" : body;
    platform.add_file(format_text("C:/IN/DATA.%03d", {n}),
                      part_header(n, 2, "DATA.BIN") + sent +
                          part_trailer(n, 2, "DATA.BIN", 2, static_cast<int32_t>(checksum), 0));
  }
}

TEST(OperationReport, CombineAsksWhetherToGoOnAfterABadChecksumAndHeedsTheAnswer) {
  struct Case {
    bool answer;
    const char* closing;
    Status status;
  };
  // Both answers close with the same line, so the status alone tells them apart: unverified after
  // a yes, failed after a no.
  for (const Case& c : {Case{true, "        End of Combine.", Status::unverified},
                        Case{false, "        End of Combine.", Status::failed}}) {
    FakePlatform platform;
    platform.add_directory("C:/IN");
    add_parts_with_a_bad_checksum(platform);
    RecordingReporter reporter;
    reporter.answers = {c.answer};
    Outcome outcome = combine_parts(
        platform, reporter,
        {PartSource{"C:/IN/DATA.001", "DATA.001"}, PartSource{"C:/IN/DATA.002", "DATA.002"}});
    // One question for two parts: part 1 matches its checksum and passes without asking.
    ASSERT_EQ(reporter.questions.size(), 1u) << c.answer;
    EXPECT_EQ(reporter.questions[0].line1, "!!! Checksum error in part 2 - File: DATA.002");
    EXPECT_EQ(reporter.questions[0].line2, "    Continue? (y/n)   ");
    EXPECT_EQ(reporter.questions[0].kind, MessageKind::question);
    EXPECT_EQ(outcome.last().line1, c.closing);
    EXPECT_EQ(outcome.status, c.status);
    // Going on joins the second part too.
    if (c.answer) {
      // The result lands in C:/, not beside the parts in C:/IN, and holds the damaged bytes as
      // they were sent.
      EXPECT_EQ(platform.file_text("C:/DATA.BIN"), "first body\r\nsecond bodx\r\n");
    }
    // Combine's window, its lines naming the set as the parts give it.
    EXPECT_EQ(reporter.activities, std::vector<Activity>{Activity::combine});
    EXPECT_EQ(reporter.open, 0);
    ASSERT_FALSE(reporter.lines.empty());
    EXPECT_EQ(reporter.lines[0], "Found block 1 of 2 of DATA.BIN");
    EXPECT_EQ(reporter.names[0], "DATA.BIN");
  }
}

}  // namespace
}  // namespace ruvo
