/*
 * Runs the encoder against an in-memory file system and a recording reporter, then compares the
 * text, the messages and the files left behind. Most tests go through EncodeRun, which opens and
 * measures an input and hands it to encode_file; the chunk test drives Encoder and FileWriter
 * directly. Faults are set on the platform by call kind and number, and must be in place before
 * the encode starts. The expected texts show the format: groups of four quotient characters and
 * one for their remainders, run counts before a symbol, and lines of 76 characters.
 */
#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "codec/crc32.h"
#include "fake_platform.h"
#include "platform/dos_time.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;
using test::RecordingReporter;

struct EncodeRun {
  FakePlatform platform;
  RecordingReporter reporter;

  Outcome encode(const std::string& path) {
    // encode_file closes the input it is given: tests that count handles find none open
    // afterwards. The size is measured by a seek to the end, and the seek back is needed because
    // reading starts at the handle's position.
    int input = platform.open_read(path);
    EXPECT_GE(input, 0);
    int64_t size = platform.seek(input, 0, SeekFrom::end);
    platform.seek(input, 0, SeekFrom::start);
    return encode_file(platform, reporter, input, derive_names(path), size);
  }
};

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// The text between the header line and the trailer line.
std::string data_part(const std::string& encoded) {
  size_t start = encoded.find("\r\n") + 2;
  // The trailer is sought from the end because the letters of its marker are also possible data
  // characters.
  size_t end = encoded.rfind("endruvo");
  return encoded.substr(start, end - start);
}

TEST(Encoder, WorkedExampleComesOutByteForByte) {
  EncodeRun run;
  run.platform.add_file("C:/SAMPLE.BIN", bytes({0x41, 0x41, 0x41, 0x42, 0x0D, 0x0A}),
                        make_dos_date_time(1991, 5, 15, 12, 30, 0));
  Outcome outcome = run.encode("C:/SAMPLE.BIN");
  EXPECT_EQ(outcome.batch_text(), "Regular End of File.\n");
  EXPECT_EQ(outcome.last().line1, "Regular End of File.");
  // The three A's are a run, so the count x comes first. The quotients 65 / 3, 66 / 3, 13 / 3 and
  // 10 / 3, each plus 33, give 6, 7, % and $. Their remainders 2, 0, 1 and 1 become 2 * 27 + 0 * 9
  // + 1 * 3 + 1 + 33 = 91, which is [. These four symbols fill the group, so a blank group closes
  // the data.
  EXPECT_EQ(run.platform.file_text("C:/SAMPLE.RVO"),
            "startruvo SAMPLE.BIN 6 2\r\n"
            "x67%$[    !\r\n"
            "endruvo -1537582699 380593088\r\n");
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

struct DataCase {
  const char* name;
  std::vector<uint8_t> input;
  std::string data;  // data lines with their line ends, before the trailer
};

class EncoderData : public ::testing::TestWithParam<DataCase> {};

TEST_P(EncoderData, GivesTheDataCharacters) {
  EncodeRun run;
  run.platform.add_file("C:/IN.BIN", GetParam().input);
  run.encode("C:/IN.BIN");
  EXPECT_EQ(data_part(run.platform.file_text("C:/IN.RVO")), GetParam().data);
}

std::vector<uint8_t> repeat(int value, int n) {
  return std::vector<uint8_t>(static_cast<size_t>(n), static_cast<uint8_t>(value));
}
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A count character is 117 plus the run length, from w (119) for two to ~ (126) for nine, just
// above v (118), the quotient character of 255. Nineteen zeros are thus 9 + 9 + 1: ~! twice and a
// bare !. Unused places in the closing group are blanks and add 0 to the remainder sum.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderData,
                         ::testing::Values(DataCase{"one_byte", bytes({0x41}), "6   W\r\n"},
                                           DataCase{"nineteen_zeros", repeat(0, 19), "~!~!! !\r\n"},
                                           DataCase{"ten_zeros_and_a_one",
                                                    join(repeat(0, 10), bytes({1})), "~!!! $\r\n"},
                                           DataCase{"run_of_two", repeat(7, 2), "w#   <\r\n"},
                                           DataCase{"run_of_ten", repeat(7, 10), "~##  E\r\n"},
                                           DataCase{"byte_255", bytes({255}), "v   !\r\n"},
                                           DataCase{"bytes_252_to_254", bytes({252, 253, 254}),
                                                    "uuu 0\r\n"},
                                           DataCase{"four_symbols_close_with_blank_group",
                                                    bytes({0, 3, 6, 9}), "!\"#$!    !\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 56 symbols, one of them a run of two: 14 full groups, the closing group
// and one count character make exactly 76 data characters.
std::vector<uint8_t> seventy_six_characters() {
  // The values after the opening pair alternate, so that pair stays the sole run and the length is
  // 14 * 5 + 1 + 5 = 76.
  std::vector<uint8_t> v{0, 0};
  for (int i = 0; i < 55; ++i) v.push_back(i % 2 == 0 ? 3 : 0);
  return v;
}

TEST(Encoder, FullLastLineIsFollowedByAnEmptyLine) {
  EncodeRun run;
  run.platform.add_file("C:/IN.BIN", seventy_six_characters());
  run.encode("C:/IN.BIN");
  std::string data = data_part(run.platform.file_text("C:/IN.RVO"));
  ASSERT_EQ(data.size(), 76u + 4u);
  // One line end closes the full line, the other the empty line after it.
  EXPECT_EQ(data.substr(76), "\r\n\r\n");
  EXPECT_EQ(data.substr(71, 5), "    !");
}

TEST(Encoder, LinesHoldSeventySixCharactersAndCountsMayEndALine) {
  // Random short runs: every line but the last is 76 characters, and the
  // count characters fall at every column sooner or later.
  std::mt19937 rng(7);
  std::vector<uint8_t> input;
  while (input.size() < 20000) {
    int length = 1 + static_cast<int>(rng() % 12);
    input.insert(input.end(), static_cast<size_t>(length), static_cast<uint8_t>(rng()));
  }
  EncodeRun run;
  run.platform.add_file("C:/IN.BIN", input);
  run.encode("C:/IN.BIN");
  std::string data = data_part(run.platform.file_text("C:/IN.RVO"));
  bool count_at_line_end = false;
  size_t start = 0;
  while (true) {
    size_t end = data.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // The line end that closes the data marks the last line, which may be shorter or even empty;
    // the lines before it are held to exactly 76.
    if (end + 2 == data.size()) {
      EXPECT_LE(end - start, 76u);
      break;
    }
    ASSERT_EQ(end - start, 76u);
    // 118 is the greatest quotient character (255 / 3 + 33), so a greater one is a run count,
    // parted here from its symbol by the line end.
    if (static_cast<uint8_t>(data[end - 1]) > 118) count_at_line_end = true;
    start = end + 2;
  }
  EXPECT_TRUE(count_at_line_end);
}

TEST(Encoder, StreamingAtEveryChunkSizeGivesTheOneShotText) {
  std::mt19937 rng(11);
  std::vector<uint8_t> input;
  while (input.size() < 3000) {
    int length = 1 + static_cast<int>(rng() % 14);
    // With four possible values, neighbouring runs often merge and grow longer, so chunk borders
    // cut runs and groups at many places.
    input.insert(input.end(), static_cast<size_t>(length), static_cast<uint8_t>(rng() % 4));
  }
  auto encode_in_chunks = [&](size_t chunk) {
    FakePlatform platform;
    RecordingReporter reporter;
    Progress progress(reporter, static_cast<int64_t>(input.size()));
    int output = platform.create_output("OUT");
    {
      FileWriter writer(platform, output, 64);  // a tiny buffer flushes often
      Encoder encoder(writer, progress);
      for (size_t at = 0; at < input.size(); at += chunk) {
        encoder.feed(input.data() + at, std::min(chunk, input.size() - at));
      }
      // finish comes after the last feed and flush after finish, so that what finish writes has
      // also left the buffer before the handle is closed.
      encoder.finish();
      writer.flush();
      EXPECT_EQ(encoder.checksum(), crc32_update(0, input.data(), input.size()));
    }
    platform.close(output);
    return platform.file_text("OUT");
  };
  std::string one_shot = encode_in_chunks(input.size());
  for (size_t chunk = 1; chunk <= 67; ++chunk) {
    ASSERT_EQ(encode_in_chunks(chunk), one_shot) << "chunk size " << chunk;
  }
}

TEST(Encoder, HeaderNameIsOneWordAndOutputNameComesFromThePath) {
  EncodeRun run;
  run.platform.add_file("C:/DATA/MY FILE.TAR.GZ", "x");
  run.encode("C:/DATA/MY FILE.TAR.GZ");
  // The blank in the name becomes an underscore, since blanks part the header's fields. The output
  // name keeps its blank, ends at the first dot and lands in the current directory, not in
  // C:/DATA.
  EXPECT_EQ(run.platform.file_text("C:/MY FILE.RVO").substr(0, 28), "startruvo MY_FILE.TAR.GZ 1 2");
}

TEST(Encoder, EmptyInputLeavesAnEmptyOutput) {
  EncodeRun run;
  run.platform.add_file("C:/EMPTY", std::vector<uint8_t>{});
  Outcome outcome = run.encode("C:/EMPTY");
  EXPECT_EQ(outcome.batch_text(), "File empty.\n");
  EXPECT_EQ(outcome.last().line1, "File empty.");
  // file_data reports a failure for a missing file, so this also proves that the output exists,
  // with neither header nor trailer in it.
  EXPECT_TRUE(run.platform.file_data("C:/EMPTY.RVO").empty());
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

TEST(Encoder, OutputOverTheInputIsRefused) {
  EncodeRun run;
  run.platform.add_file("C:/X.RVO", "abc");
  // Without a drive, X.RVO resolves to the same full path as the output name derived from it. The
  // refusal comes before create is called, so the input keeps its bytes.
  Outcome outcome = run.encode("X.RVO");
  EXPECT_EQ(outcome.batch_text(), "Can't open X.RVO\nThe output would replace its input.\n");
  // Interactively, one box: the name, then why.
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_EQ(outcome.last().line1, "Can't open X.RVO");
  EXPECT_EQ(outcome.last().line2, "The output would replace its input.");
  EXPECT_EQ(run.platform.file_text("C:/X.RVO"), "abc");
  EXPECT_EQ(run.platform.call_count(Call::create), 0);
}

TEST(Encoder, CreationFailureIsReportedWithTheOutputName) {
  EncodeRun run;
  run.platform.add_file("C:/A.BIN", "abc");
  run.platform.fail_call(Call::create, 1);
  Outcome outcome = run.encode("C:/A.BIN");
  EXPECT_EQ(outcome.last().line1, "Can't open ");
  EXPECT_EQ(outcome.last().line2, "A.RVO");
  EXPECT_EQ(run.platform.open_handles(), 0u);
}

TEST(Encoder, AnyFailedWriteIsADiskErrorNeverARegularEnd) {
  // Big enough for several blocks of the writer, so that writes fail at the
  // start, in the middle, at the last block and at the close.
  std::vector<uint8_t> input(2000000);
  std::mt19937 rng(3);
  for (auto& b : input) b = static_cast<uint8_t>(rng());
  for (int nth : {1, 2, 3}) {  // the output takes three blocks
    EncodeRun run;
    run.platform.add_file("C:/BIG.BIN", input);
    run.platform.fail_call(Call::write, nth);
    Outcome outcome = run.encode("C:/BIG.BIN");
    EXPECT_EQ(outcome.batch_text(), "Disk error while writing BIG.RVO\n") << "write " << nth;
    // No file of that name was there before, so the failed output takes the plain name BIG.RVO and
    // the message has no second line about a kept file.
    EXPECT_TRUE(run.platform.exists("C:/BIG.RVO"));
  }
  EncodeRun run;
  run.platform.add_file("C:/BIG.BIN", input);
  // Closes are counted across handles, and the input's comes first.
  run.platform.fail_call(Call::close, 2);  // the output's close
  EXPECT_EQ(run.encode("C:/BIG.BIN").batch_text(), "Disk error while writing BIG.RVO\n");
}

// An input that yields fewer bytes than its length measured at the start
// (a file cut short while it is read) is no regular end, whichever encoder
// reads it: the header would claim the length measured, and the checksum
// would be that of the bytes left.
TEST(Encoder, AnInputShorterThanMeasuredIsAReadError) {
  std::vector<uint8_t> input(600000);
  std::mt19937 rng(11);
  for (auto& b : input) b = static_cast<uint8_t>(rng() % 4);
  EncodeOptions single;
  single.encoder = EncoderChoice::single;
  single.read_size = 64 * 1024;
  EncodeOptions parallel = single;
  parallel.encoder = EncoderChoice::parallel;
  parallel.parallel = ParallelEncodeOptions{2, 16 * 1024, 3};
  for (const EncodeOptions& options : {single, parallel}) {
    // One byte, one whole read_size and far more than the file holds: the shortfall must be
    // noticed however it falls against the blocks read.
    for (int64_t lost : {1, 64 * 1024, 5000000}) {
      SCOPED_TRACE((options.encoder == EncoderChoice::single ? "single, " : "parallel, ") +
                   std::to_string(lost));
      EncodeRun run;
      run.platform.add_file("C:/BIG.BIN", input);
      run.platform.add_file("C:/BIG.RVO", "the good file");
      int in = run.platform.open_read("C:/BIG.BIN");
      Outcome outcome = encode_file(run.platform, run.reporter, in, derive_names("C:/BIG.BIN"),
                                    static_cast<int64_t>(input.size()) + lost, options);
      EXPECT_EQ(outcome.batch_text(),
                "Disk error while reading BIG.BIN\n"
                "Kept the existing BIG.RVO; this output is BIG.RVO.1\n");
      EXPECT_EQ(run.platform.file_text("C:/BIG.RVO"), "the good file");
      EXPECT_EQ(run.platform.open_handles(), 0u);
    }
  }
}

// An output that is no regular end never replaces the file of its name:
// that file stays, and the output is kept beside it.
TEST(Encoder, AnOutputThatIsNoRegularEndIsKeptBesideAnExistingFile) {
  std::vector<uint8_t> input(2000000);
  std::mt19937 rng(4);
  for (auto& b : input) b = static_cast<uint8_t>(rng());
  const std::string kept = "Kept the existing BIG.RVO; this output is BIG.RVO.1\n";
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> fault;
    bool empty_input;
    std::string batch_text;
  };
  const Case cases[] = {
      {"regular end", [](FakePlatform&) {}, false, "Regular End of File.\n"},
      {"failed write", [](FakePlatform& p) { p.fail_call(Call::write, 2); }, false,
       "Disk error while writing BIG.RVO\n" + kept},
      {"disk full", [](FakePlatform& p) { p.disk_capacity = 100000; }, false,
       "Disk error while writing BIG.RVO\n" + kept},
      {"failed read", [](FakePlatform& p) { p.fail_call(Call::read, 2); }, false,
       "Disk error while reading BIG.BIN\n" + kept},
      {"empty input", [](FakePlatform&) {}, true, "File empty.\n" + kept},
  };
  for (const Case& c : cases) {
    EncodeRun run;
    run.platform.add_file("C:/BIG.BIN", c.empty_input ? std::vector<uint8_t>{} : input);
    run.platform.add_file("C:/BIG.RVO", "the good file");
    // Calls are counted over the platform's whole life and add_file counts as none, so write 2 is
    // the second write of this encode.
    c.fault(run.platform);
    Outcome outcome = run.encode("C:/BIG.BIN");
    EXPECT_EQ(outcome.batch_text(), c.batch_text) << c.what;
    EXPECT_EQ(run.platform.open_handles(), 0u);
    if (outcome.succeeded()) {
      // These 20 characters end in the first two digits of 2000000: the new header is there, so
      // the old file was replaced.
      EXPECT_EQ(run.platform.file_text("C:/BIG.RVO").substr(0, 20), "startruvo BIG.BIN 20");
      EXPECT_FALSE(run.platform.exists("C:/BIG.RVO.1"));
      continue;
    }
    EXPECT_EQ(run.platform.file_text("C:/BIG.RVO"), "the good file") << c.what;
    EXPECT_TRUE(run.platform.exists("C:/BIG.RVO.1")) << c.what;
    EXPECT_EQ(outcome.last().line2, "this output is BIG.RVO.1");
  }
}

TEST(Encoder, ProgressIsRedrawnAboutNinetyTimesWhateverTheSize) {
  EncodeRun run;
  std::vector<uint8_t> input(90 * 1000);
  // Steps of 7 keep neighbouring bytes different, so the input holds no runs.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
  run.platform.add_file("C:/P.BIN", input);
  run.encode("C:/P.BIN");
  // A redraw per step, plus the label, the final 100% and a few others.
  EXPECT_GE(run.reporter.redraws(), 89u);
  EXPECT_LE(run.reporter.redraws(), 95u);
}

TEST(Encoder, ProgressWindowIsClosedAndShowsTheFinalFigure) {
  EncodeRun run;
  run.platform.add_file("C:/P.BIN", std::vector<uint8_t>(500, 1));
  run.encode("C:/P.BIN");
  ASSERT_GE(run.reporter.calls.size(), 2u);
  EXPECT_EQ(run.reporter.calls.front(), "begun");
  EXPECT_EQ(run.reporter.calls.back(), "ended");
  EXPECT_EQ(run.reporter.calls[run.reporter.calls.size() - 2], "done");
  EXPECT_EQ(run.reporter.open, 0);
}

}  // namespace
}  // namespace ruvo
