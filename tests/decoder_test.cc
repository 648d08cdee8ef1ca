/*
 * Feeds encoded texts to the decoder on a fake platform, whole, cut, damaged or reshaped as mail
 * does it, and checks the messages, the files left behind and their dates. A case usually builds
 * its text with the encoder, edits it with a helper defined here, hands it to a DecodeRun and
 * calls decode, then reads the Outcome together with the run's platform and reporter. Each
 * DecodeRun has a platform of its own, so nothing carries over between cases; failures,
 * directories and existing files must be set on it after construction and before decode. Small
 * block sizes recur because they make markers, groups and line ends straddle two reads. The random
 * generators have fixed seeds, so a failing case repeats.
 */
#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "codec/crc32.h"
#include "codec/kernels.h"
#include "decode_run.h"

namespace ruvo {
namespace {

using namespace test;

// ---- Round trip.

TEST(Decoder, EveryEncodedFileComesBackWithItsChecksumAndDate) {
  // Covers sizes from one byte to about 3.5 million, each decoded twice from the same text, and
  // compares content, message, date and format version.
  std::mt19937 rng(2024);
  // The small sizes lie around the edges of the format: a group of four symbols, a count of at
  // most nine, and a line of 76 characters.
  std::vector<size_t> sizes = {1, 2, 3, 4, 5, 8, 9, 10, 19, 75, 76, 77, 1000};
  for (int i = 0; i < 10; ++i) sizes.push_back(rng() % 200000);
  for (int i = 0; i < 3; ++i) sizes.push_back(1000000 + rng() % 2500000);
  for (size_t size : sizes) {
    // One generator serves data, sizes and block sizes, so inserting a draw anywhere changes all
    // the cases after it.
    std::vector<uint8_t> data = random_file(rng, size);
    std::string text = encoded(data);
    // The default blocks, and small ones that cut groups and line ends.
    int64_t small_block = size < 200000 ? 1 + static_cast<int64_t>(rng() % 300)
                                        : 1000 + static_cast<int64_t>(rng() % 100000);
    for (int64_t block : {STREAM_BLOCK_SIZE, small_block}) {
      // The decoder has to find the header behind other lines and stop at the trailer; neither the
      // mail header nor the signature may reach the output or the result.
      DecodeRun run("Mail header\r\n\r\n" + text + "-- \r\nsignature\r\n");
      Outcome outcome = run.decode(block);
      ASSERT_EQ(outcome.batch_text(), end_of_data(REGULAR, CHECKSUM_OK))
          << "size " << size << " block " << block;
      EXPECT_EQ(outcome.last().line1, REGULAR);
      EXPECT_EQ(outcome.last().line2, CHECKSUM_OK);
      EXPECT_EQ(outcome.last().kind, MessageKind::detail);
      EXPECT_TRUE(outcome.succeeded());
      ASSERT_TRUE(run.platform.file_data("C:/DATA.BIN") == data) << "size " << size;
      // The fake stamps a new file with CREATED_STAMP, so INPUT_STAMP here shows that the date was
      // taken from the trailer.
      DosDateTime stamp = run.platform.file_stamp("C:/DATA.BIN");
      EXPECT_EQ(stamp.date, INPUT_STAMP.date);
      EXPECT_EQ(stamp.time, INPUT_STAMP.time);
      EXPECT_FALSE(run.warned());
      EXPECT_EQ(run.details.format_version, 2);
    }
  }
}

// A decode that only checks: the text must decode whole, with the
// checksum of its trailer and the size of its header, and it writes
// nothing.
TEST(Decoder, AProofDecodesTheWholeTextAndWritesNothing) {
  // Each damaged text differs from the proved one in a single respect, so a proof that skipped one
  // of its checks would fail on one case.
  std::mt19937 rng(5);
  const std::string text = encoded(random_file(rng, 5000));
  // The spaces on both sides keep the match to the whole size field of the header; the replacement
  // has the same length, so nothing behind it moves.
  const size_t size_at = text.find(" 5000 ");
  ASSERT_NE(size_at, std::string::npos);
  std::string other_size = text;
  other_size.replace(size_at, 6, " 4999 ");
  const size_t trailer_at = text.rfind("endruvo ");
  std::string other_checksum = text;
  // "endruvo " is eight characters long, so the 1 lands in front of the checksum and changes its
  // value, while the trailer stays readable.
  other_checksum.insert(trailer_at + 8, "1");
  const struct {
    const char* what;
    std::string input;
    TextProof proof;
  } cases[] = {
      {"whole", text, TextProof::proved},
      {"whole, more behind it", text + "-- \r\nsignature\r\n", TextProof::proved},
      {"size off by one", other_size, TextProof::disproved},
      {"checksum of another text", other_checksum, TextProof::disproved},
      {"a line lost", text.substr(0, 200) + text.substr(278), TextProof::disproved},
      {"cut short", text.substr(0, text.size() / 2), TextProof::disproved},
      {"no header at its start", "Mail\r\n" + text, TextProof::no_text},
  };
  // Taking out 78 characters, a line of 76 with its CR LF, joins two lines at the same column, so
  // the layout stays regular and the loss has to show in the decoded data. The last case differs
  // from an ordinary decode: a proof wants the header at the very start and does not search past a
  // mail line.
  for (const auto& c : cases) {
    for (int64_t block : {int64_t{7}, STREAM_BLOCK_SIZE}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block));
      FakePlatform platform;
      platform.add_file("C:/T.RVO", c.input);
      const std::vector<std::string> files = platform.file_paths();
      int input = platform.open_read("C:/T.RVO");
      FileReader reader(platform, input, block);
      EXPECT_EQ(prove_text(platform, reader), c.proof);
      // The reader borrows the handle, so the test closes it; decode_file, in contrast, has to
      // close its input itself, as DecodeRun checks.
      platform.close(input);
      EXPECT_EQ(platform.file_paths(), files);
      EXPECT_EQ(platform.call_count(test::Call::write), 0);
    }
  }
}

// Encoding no data gives nothing the decoder takes for a text, so the result is a plain refusal
// and the input remains the one file on the disk.
TEST(Decoder, EmptyEncoderOutputIsNotAnEncodedFile) {
  DecodeRun run(encoded({}));
  EXPECT_EQ(run.decode().batch_text(), NOT_ENCODED);
  EXPECT_EQ(run.platform.file_paths(), std::vector<std::string>{"C:/IN.TXT"});
}

// The header lacks its version field, which marks the old format, and its name "." cannot be
// created. Getting both the warning and the refusal shows that the warning comes first.
TEST(Decoder, OldVersionWarningIsShownBeforeAnythingIsWritten) {
  DecodeRun run(with_header("startruvo . 6", bytes_of("AAAB\r\n")));
  run.platform.is_headless = true;
  EXPECT_EQ(run.decode().batch_text(), "Can't open .\n");
  ASSERT_EQ(run.reporter.warnings.size(), 1u);
  EXPECT_EQ(run.reporter.warnings[0].line2, "  It's not possible to make the checksum control !");
  EXPECT_EQ(run.reporter.warnings[0].line1, OLD_VERSION);
  EXPECT_EQ(run.reporter.warnings[0].kind, MessageKind::old_version);
}

// ---- Names from outside.

TEST(Decoder, HeaderNamesNeverLeadOutOfTheCurrentDirectory) {
  // One row for each kind of name: created holds the file expected after the directories are cut
  // off, and an empty created means a refusal that shows the name as in shown.
  struct Case {
    std::string name;
    std::string created;  // in C:/WORK, or "" when refused
    std::string shown;    // the name the refusal shows
    bool input = false;   // refused as the input itself
  };
  // Both slash and backslash end a directory, and what follows the last one is the name. Control
  // characters are refused and shown readably: 0x1B as ^[, 0x7F as ^?, and U+009B, two bytes in
  // UTF-8, as M-^[. The lone byte 0x9A is accepted as a letter. The length limit applies to the
  // last component, so "/x/" before a name of the greatest length does no harm. One literal is
  // split because "\x9b2" would be read as one longer hex escape.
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
      {"IN.TXT", "", "IN.TXT", true},
  };
  for (const Case& c : cases) {
    // The size 6 counts "AAAB" and its CR LF, so for an accepted name the decode runs through to a
    // good checksum.
    std::string text = with_header("startruvo " + c.name + " 6 2", bytes_of("AAAB\r\n"));
    // The input lies in the current directory itself, so a header that names IN.TXT points at the
    // very file being read.
    DecodeRun run(text, "C:/WORK/IN.TXT");
    run.platform.drive(DRIVE_C).current_directory = "WORK";
    Outcome outcome = run.decode();
    std::vector<std::string> expected_files = {"C:/WORK/IN.TXT"};
    if (!c.created.empty()) {
      EXPECT_EQ(outcome.batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << c.name;
      expected_files.push_back("C:/WORK/" + c.created);
    } else if (c.input) {
      // This refusal has the name on its first line and the reason on the second; the refusals
      // below keep the first line bare and put the name on the second.
      EXPECT_EQ(outcome.last().line1, "Can't open " + c.shown) << c.name;
      EXPECT_EQ(outcome.last().line2, "The output would replace its input.");
      EXPECT_EQ(outcome.batch_text(),
                "Can't open " + c.shown + "\nThe output would replace its input.\n");
      // The refusal must come before create, since creating the output would empty the input while
      // it is still being read.
      EXPECT_EQ(run.platform.call_count(Call::create), 0) << c.name;
    } else {
      EXPECT_EQ(outcome.last().line1, "Can't open ") << c.name;
      EXPECT_EQ(outcome.last().line2, c.shown);
      EXPECT_EQ(outcome.batch_text(), "Can't open " + c.shown + "\n");
      EXPECT_EQ(run.platform.call_count(Call::create), 0) << c.name;
    }
    // The list is compared with file_paths in order, and an accepted name such as "M..." or "b"
    // may sort on either side of the input.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(run.platform.file_paths(), expected_files) << c.name;
    // Holds for accepted and refused names alike: the input keeps its text.
    EXPECT_EQ(run.platform.file_text("C:/WORK/IN.TXT"), text);
  }
}

// A group of the walk below: where its remainder character stands and how
// many bytes the groups up to it hold.
struct GroupSpan {
  // Index in the text of the group's fifth character, without which its four symbols cannot be
  // turned into bytes.
  size_t remainder_at;
  // A running total from the start of the data, not the size of this one group.
  size_t bytes_through;
  // Set when the group holds at least one filler space, which ends the data.
  bool closing;
};

// Walks the data of a well-formed text one character at a time with the
// line layout, independently of the decoder.
std::vector<GroupSpan> group_spans(const std::string& text, size_t data_start) {
  // The text must contain a closing group, for nothing else ends the walk. Keeping this apart from
  // the decoder lets the test below compare two separate readings of the format.
  std::vector<GroupSpan> spans;
  size_t pos = data_start;
  int column = 0;
  // Gives the index of the current character and moves on, stepping over CR LF after the 76th of a
  // line. With data from index 30, the character at 105 has column 75, so pos goes from 106 to
  // 108.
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
      // Characters above 118 are counts and the symbol follows them: 'w' is 119 and means 2, '~'
      // is 126 and means 9. The count may end a line with its symbol on the next, which next()
      // takes care of.
      if (c > 118) {
        count = c - 117u;
        c = static_cast<uint8_t>(text[next()]);
      }
      // Spaces fill up the last group after its real symbols, so from the first one on nothing is
      // added to the byte total.
      if (c == ' ') closing = true;
      if (!closing) bytes += count;
    }
    // The closing group has its remainder character too, so it is read before the walk returns.
    spans.push_back({next(), bytes, closing});
    if (closing) return spans;
  }
}

// Works out for every cut what the decoder can know by then, using sscanf and group_spans, and
// expects exactly that.
TEST(Decoder, InputCutAtEveryPosition) {
  // Sixty single bytes fill fifteen groups, 75 characters: the count
  // character of the run that follows ends the first line. Runs of zeros
  // then make counts across groups, and the symbols fill whole groups, so
  // a group of four spaces closes the data.
  std::vector<uint8_t> data;
  // Alternating 1 and 2 keeps these sixty bytes free of runs, so they give sixty symbols and no
  // count characters.
  for (int i = 0; i < 60; ++i) data.push_back(i % 2 == 0 ? 1 : 2);
  // The two 0x41 become 'w' and a symbol, and with x, y and z fill group 16. Twenty zeros split
  // into 9, 9 and 2, and with the 7 fill group 17. Group 18 is then the four spaces, 86 bytes in
  // all.
  for (int b : {0x41, 0x41, int{'x'}, int{'y'}, int{'z'}}) data.push_back(static_cast<uint8_t>(b));
  data.insert(data.end(), 20, 0);
  data.push_back(7);
  std::string text = encoded(data);
  size_t data_start = text.find("\r\n") + 2;
  // Guards the layout the data was chosen for: the count 2 of the pair stands in the last column
  // and its symbol on the next line.
  ASSERT_EQ(text[data_start + 75], 'w');
  ASSERT_EQ(text.substr(data_start + 76, 2), "\r\n");
  std::vector<GroupSpan> spans = group_spans(text, data_start);
  ASSERT_EQ(spans.size(), 18u);
  ASSERT_TRUE(spans.back().closing);
  // One past the closing group's remainder character, the first position at which the data counts
  // as complete.
  size_t closing_end = spans.back().remainder_at + 1;
  uint32_t checksum = crc32_update(0, data.data(), data.size());

  // Runs from the empty input up to the whole text, both included.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::string prefix = text.substr(0, cut);
    for (int64_t block : {int64_t{5}, STREAM_BLOCK_SIZE}) {
      SCOPED_TRACE("cut " + std::to_string(cut) + " block " + std::to_string(block));
      DecodeRun run(prefix);
      Outcome outcome = run.decode(block);
      // "startruvo" has nine letters, so a shorter prefix cannot hold the marker.
      if (cut < 9) {
        EXPECT_EQ(outcome.batch_text(), NOT_ENCODED);
        continue;
      }
      if (cut < data_start) {
        // Inside the header: a header once its name and size are there,
        // with the version as far as the line holds it.
        char name[64] = "";
        long size = 0;
        int version = 0;
        // Cut after "DATA.BIN 8", the line still gives a name and a size, although the size was
        // 86, and counts as a header without a version. Cut inside the name there is one field,
        // and the text is not recognized.
        int fields = std::sscanf(prefix.c_str() + 9, "%63s%ld%d", name, &size, &version);
        if (fields < 2) {
          EXPECT_EQ(outcome.batch_text(), NOT_ENCODED);
          EXPECT_FALSE(run.warned());
        } else {
          EXPECT_EQ(run.warned(), fields < 3);
          EXPECT_EQ(outcome.batch_text(), TRUNCATED);
          // A header that was accepted creates its output at once, so a text cut before any data
          // leaves an empty file.
          EXPECT_TRUE(run.platform.file_data(std::string("C:/") + name).empty());
        }
        continue;
      }
      if (cut < closing_end) {
        // Inside the data: the bytes of every group whose remainder
        // character was read.
        size_t bytes = 0;
        // A group counts once its fifth character is inside the prefix. With data from index d, a
        // cut at d + 4 gives no bytes and a cut at d + 5 gives four.
        for (const GroupSpan& span : spans) {
          if (span.remainder_at < cut) bytes = span.bytes_through;
        }
        EXPECT_EQ(outcome.batch_text(), TRUNCATED);
        EXPECT_EQ(outcome.last().line2, "  ");
        EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"),
                  std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(bytes)));
        // The date stands in the trailer, which was not reached, so the file keeps the stamp of
        // its creation.
        EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, CREATED_STAMP.date);
        continue;
      }
      // After the closing group: the trailer's fields as far as they go.
      char word[16] = "";
      long sum = 0;
      long date_time = 0;
      // Fields the cut removed stay 0, and a number cut in its middle is read as the shorter
      // number, the same way the decoder is expected to take it.
      int fields = std::sscanf(prefix.c_str() + closing_end, "%15s%ld %ld", word, &sum, &date_time);
      bool regular = fields >= 1 && std::string(word) == "endruvo";
      // The conversion to 32 bits lets a checksum written as a negative number compare equal to
      // the unsigned one.
      bool sum_ok = static_cast<uint32_t>(sum) == checksum;
      // The two lines are judged separately: with "endruvo" whole but its checksum missing, the
      // end is regular and the checksum bad.
      EXPECT_EQ(outcome.batch_text(),
                end_of_data(regular ? REGULAR : NOT_REGULAR, sum_ok ? CHECKSUM_OK : BAD_CHECKSUM));
      EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
      // A date and time that is no date, as a trailer cut before it gives,
      // is not set.
      DosDateTime stamp = dos_from_value(static_cast<int32_t>(date_time));
      if (!is_real_date(stamp)) stamp = CREATED_STAMP;
      EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, stamp.date);
      EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").time, stamp.time);
    }
  }
}

// ---- Failures.

TEST(Decoder, FailedWritesAreDiskErrorsBeforeTruncation) {
  // A failed write or close has to win over a truncated input, and the message names the file
  // either way.
  std::mt19937 rng(8);
  std::vector<uint8_t> data = random_file(rng, 5000);
  std::string text = encoded(data);
  constexpr int64_t BLOCK = 512;  // output blocks of 512 bytes: ten writes
  int writes;
  {
    DecodeRun clean(text);
    ASSERT_EQ(clean.decode(BLOCK).last().line2, CHECKSUM_OK);
    // Counted on a run without failures, so that the last_write case hits the last block whatever
    // number of writes the decoder needs.
    writes = clean.platform.call_count(Call::write);
    ASSERT_GE(writes, 9);
  }
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> fault;
    std::string input;
  };
  // The two truncated cases meet both failures in one run and expect the disk error alone. A
  // failed close counts as a disk error because the data may not have reached the disk.
  const Case cases[] = {
      {"first_write", [](FakePlatform& p) { p.fail_call(Call::write, 1); }, text},
      {"middle_write", [](FakePlatform& p) { p.fail_call(Call::write, 5); }, text},
      {"last_write", [&](FakePlatform& p) { p.fail_call(Call::write, writes); }, text},
      {"disk_full", [](FakePlatform& p) { p.disk_capacity = 3000; }, text},
      // The output is closed before the input, which may hold more texts.
      {"output_close", [](FakePlatform& p) { p.fail_call(Call::close, 1); }, text},
      {"write_and_truncated", [](FakePlatform& p) { p.fail_call(Call::write, 2); },
       text.substr(0, text.size() / 2)},
      {"close_and_truncated", [](FakePlatform& p) { p.fail_call(Call::close, 1); },
       text.substr(0, text.size() / 2)},
  };
  for (const Case& c : cases) {
    DecodeRun run(c.input);
    // Set after the input file was added, so that the failure strikes the decode and not the
    // preparation.
    c.fault(run.platform);
    Outcome outcome = run.decode(BLOCK);
    EXPECT_EQ(outcome.batch_text(), "Disk error while writing DATA.BIN\n") << c.name;
    EXPECT_EQ(outcome.last().line1, "Disk error while writing");
    EXPECT_EQ(outcome.last().line2, "DATA.BIN");
    EXPECT_EQ(outcome.status, Status::failed);
    // The partly written output is left in place after a disk error.
    EXPECT_TRUE(run.platform.exists("C:/DATA.BIN")) << c.name;
  }
}

// The content was verified, so losing the date changes neither the result nor the message.
TEST(Decoder, DateThatCannotBeSetStaysUnreported) {
  DecodeRun run(encoded(bytes_of("hello")));
  run.platform.fail_call(Call::set_time, 1);
  EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_text("C:/DATA.BIN"), "hello");
}

// A critical error calls the handler once with the output's drive; after that the decode reports
// the same message as for an ordinary failure of that call.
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

// The input has words that resemble the marker and ends one letter short of it, so a search that
// accepts a partial match at the end of the input would fail here.
TEST(Decoder, InputWithoutMarkerIsNotAnEncodedFile) {
  DecodeRun run("Dear all,\r\nsee you at the start of the meeting.\r\nstartruv");
  Outcome outcome = run.decode();
  EXPECT_EQ(outcome.batch_text(), NOT_ENCODED);
  EXPECT_EQ(outcome.last().line1, "File is not a ruvo file");
  EXPECT_EQ(outcome.last().line2, "  ");
  EXPECT_EQ(run.platform.call_count(Call::create), 0);
}

// ---- Text as it arrives.

// What mail systems and editors do to a text on its way.
std::string with_line_ends(const std::string& text, const std::vector<std::string>& ends) {
  // Takes the ends in rotation, one for each CR LF; a CR or LF standing alone is copied as it is.
  // The list must not be empty, since its size is the divisor.
  std::string out;
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      out += ends[k++ % ends.size()];
      // Skips the LF, which the replacement already covers.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The data cut into lines of another width; header and trailer as written.
std::string rewrapped(const std::string& text, size_t width) {
  // The last "endruvo" is taken for the trailer, so the same letters earlier in the text do no
  // harm.
  size_t data_start = text.find("\r\n") + 2;
  size_t trailer = text.rfind("endruvo");
  std::string stream;
  for (size_t i = data_start; i < trailer; ++i) {
    // Spaces stay in the stream, for the fillers of the closing group are data.
    if (text[i] != '\r' && text[i] != '\n') stream += text[i];
  }
  std::string out = text.substr(0, data_start);
  // The last line may be shorter than width; its CR LF puts the trailer at the start of a line
  // again.
  for (size_t i = 0; i < stream.size(); i += width) out += stream.substr(i, width) + "\r\n";
  return out + text.substr(trailer);
}

// Every space before a line end taken away.
std::string stripped(const std::string& text) {
  // Spaces go when the line end behind them is reached, so blanks at the very end of a text
  // without a line end remain. This also removes closing fillers that happen to end a line.
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += c;
  }
  return out;
}

// Each line of the text as edit makes it (from the line without its line
// end, and its number), the line ends kept.
std::string each_line(const std::string& text,
                      const std::function<std::string(const std::string&, size_t)>& edit) {
  // CR LF counts as one line end, a lone CR or LF as one each. Empty lines are edited and numbered
  // too, but a last line without a line end is returned unedited.
  std::string out;
  std::string line;
  size_t number = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    std::string end(1, text[i]);
    if (text.compare(i, 2, "\r\n") == 0) end += text[++i];
    out += edit(line, number++) + end;
    line.clear();
  }
  return out + line;
}

// A line that begins with a space, '>' or "From " given a space in front,
// as format=flowed sends it.
std::string space_stuffed(const std::string& text) {
  return each_line(text, [](const std::string& line, size_t) {
    bool stuffed =
        !line.empty() && (line[0] == ' ' || line[0] == '>' || line.rfind("From ", 0) == 0);
    // The added space is one the decoder must drop, while a filler that began the line has to be
    // restored or kept.
    return stuffed ? " " + line : line;
  });
}

// Lines of CR LF text longer than width cut there by soft breaks, each
// piece but the last ending in a space.
std::string soft_broken(const std::string& text, size_t width) {
  return each_line(text, [width](const std::string& line, size_t) {
    std::string out;
    size_t at = 0;
    // A line of 76 at width 72 becomes 72 characters with a space and CR LF, then the last 4. A
    // line of exactly width stays whole, and the subtraction cannot wrap because at grows only
    // while more than width is left.
    for (; line.size() - at > width; at += width) out += line.substr(at, width) + " \r\n";
    return out + line.substr(at);
  });
}

// Bytes without two equal ones in a row: five characters a group.
std::vector<uint8_t> single_bytes(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> v;
  while (v.size() < size) {
    auto b = static_cast<uint8_t>(rng());
    // A byte equal to the one before is drawn again. Without runs there are no count characters,
    // so positions in the text follow from the size alone.
    if (v.empty() || b != v.back()) v.push_back(b);
  }
  return v;
}

// Combines data sets, changes to the text, kernel levels and block sizes; every combination must
// give back the exact bytes, checksum and date.
TEST(Decoder, TextAsMailSystemsDeliverItDecodesExactly) {
  std::mt19937 rng(76);
  struct Data {
    std::string what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Data> sets;
  sets.push_back({"random with runs", random_file(rng, 20000)});
  std::vector<uint8_t> every_byte;
  // 255 is followed by 0, so no two neighbours are equal and the 768 bytes give 768 symbols.
  for (int i = 0; i < 3 * 256; ++i) every_byte.push_back(static_cast<uint8_t>(i));
  sets.push_back({"every byte", every_byte});
  // A thousand zeros are 111 counts of nine and a single zero, so nearly all symbols carry a count
  // character.
  sets.push_back({"a long run", std::vector<uint8_t>(1000, 0)});
  // 240 to 243 single bytes: the fillers of the closing group stand at the
  // end of the fourth line, its remainder alone on the fifth.
  for (size_t size = 240; size <= 243; ++size) {
    sets.push_back({"fillers at column 76, " + std::to_string(size), single_bytes(rng, size)});
  }
  // Sixty single bytes fill fifteen groups: the count character of the run
  // after them ends the first line.
  std::vector<uint8_t> counted = single_bytes(rng, 60);
  // One more than the sixtieth byte, so the run cannot merge with it and its count character falls
  // on column 76.
  counted.insert(counted.end(), 5, static_cast<uint8_t>(counted.back() + 1));
  counted.push_back(7);
  sets.push_back({"a count character at column 76", counted});
  sets.push_back({"many windows", single_bytes(rng, 150000)});
  // The second data line begins with '>', which format=flowed stuffs: its
  // first character is the second symbol of the sixteenth group.
  std::vector<uint8_t> quoted = single_bytes(rng, 200);
  // A symbol is the byte divided by three, plus 33: '>' is 62, so 87, 88 and 89 all give it. The
  // two neighbours can rule out at most two of these, so the loop below stops by 89.
  quoted[61] = ('>' - 33) * 3;
  while (quoted[61] == quoted[60] || quoted[61] == quoted[62]) ++quoted[61];
  sets.push_back({"a data line that begins with '>'", quoted});

  struct Transformation {
    const char* name;
    std::function<std::string(const std::string&)> apply;
  };
  // Where soft breaks and stuffing meet, the breaks come first, so that a piece which begins with
  // a space or '>' after the break is stuffed as well. Conversions of line ends come after the
  // edits that add CR LF.
  const Transformation transformations[] = {
      {"as written", [](const std::string& t) { return t; }},
      {"LF only", [](const std::string& t) { return with_line_ends(t, {"\n"}); }},
      {"CR only", [](const std::string& t) { return with_line_ends(t, {"\r"}); }},
      {"mixed",
       [](const std::string& t) {
         // The last of the four ends adds an empty line, which the decoder has to pass over within
         // the data.
         return with_line_ends(t, {"\n", "\r\n", "\r", "\n\n"});
       }},
      {"wrapped at 40", [](const std::string& t) { return rewrapped(t, 40); }},
      {"wrapped at 64", [](const std::string& t) { return rewrapped(t, 64); }},
      {"wrapped at 72", [](const std::string& t) { return rewrapped(t, 72); }},
      {"wrapped at 132", [](const std::string& t) { return rewrapped(t, 132); }},
      {"spaces stripped", [](const std::string& t) { return stripped(t); }},
      {"LF only, spaces stripped",
       [](const std::string& t) { return stripped(with_line_ends(t, {"\n"})); }},
      {"wrapped at 64 and LF only, spaces stripped",
       [](const std::string& t) { return stripped(with_line_ends(rewrapped(t, 64), {"\n"})); }},
      // Blanks next to line ends are no data.
      {"space-stuffed", [](const std::string& t) { return space_stuffed(t); }},
      {"space-stuffed, LF only",
       [](const std::string& t) { return with_line_ends(space_stuffed(t), {"\n"}); }},
      {"soft breaks at 72, space-stuffed",
       [](const std::string& t) { return space_stuffed(soft_broken(t, 72)); }},
      {"soft breaks at 40, space-stuffed, CR only",
       [](const std::string& t) {
         return with_line_ends(space_stuffed(soft_broken(t, 40)), {"\r"});
       }},
      {"spaces stripped, then soft breaks at 72",
       [](const std::string& t) { return soft_broken(stripped(t), 72); }},
      {"trailing blanks and tabs",
       [](const std::string& t) {
         return each_line(t, [](const std::string& line, size_t) { return line + " \t "; });
       }},
      {"indented by tabs and blanks, mixed line ends",
       [](const std::string& t) {
         return with_line_ends(
             each_line(t, [](const std::string& line, size_t) { return "\t " + line; }),
             {"\n", "\r\n", "\r"});
       }},
      {"lines of blanks between",
       [](const std::string& t) {
         // Lines count from 0 with the header, so the first blank line follows the second data
         // line. The edit adds its own CR LF, and the original line end then closes the blank
         // line.
         return each_line(t, [](const std::string& line, size_t n) {
           return n % 3 == 2 ? line + "\r\n \t " : line;
         });
       }},
  };

  std::vector<std::pair<std::string, std::string>> inputs;  // what, text
  // Runs parallel to inputs and points into sets, which must not grow from here on or the pointers
  // would dangle.
  std::vector<const std::vector<uint8_t>*> originals;
  for (const Data& set : sets) {
    const std::string text = encoded(set.bytes);
    // These three checks guard the special sets: if the encoder's layout changed, they would fail
    // here instead of quietly testing nothing.
    if (set.what.rfind("fillers", 0) == 0) {
      ASSERT_NE(stripped(text), text) << set.what;
    }
    if (set.what.rfind("a count", 0) == 0) {
      ASSERT_GT(static_cast<uint8_t>(text[text.find("\r\n") + 2 + 75]), 118);
    }
    if (set.what.rfind("a data line", 0) == 0) {
      // The second data line starts 78 characters after the first: 76 columns and CR LF.
      ASSERT_EQ(text[text.find("\r\n") + 2 + 78], '>');
    }
    for (const Transformation& t : transformations) {
      inputs.emplace_back(set.what + ", " + t.name, "Mail header\n\n" + t.apply(text) + "-- \n");
      originals.push_back(&set.bytes);
    }
  }
  for (KernelLevel level : runnable_levels()) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      for (int64_t block : {int64_t{7}, int64_t{100}, int64_t{4099}, STREAM_BLOCK_SIZE}) {
        // Skips blocks of 7 for the set of 150000 bytes, to keep the running time down; the larger
        // blocks still cover it.
        if (block < 100 && originals[i]->size() > 50000) continue;
        SCOPED_TRACE(inputs[i].first + ", level " + std::to_string(static_cast<int>(level)) +
                     ", block " + std::to_string(block));
        DecodeRun run(inputs[i].second);
        ASSERT_EQ(run.decode(block, kernels_at(level)).batch_text(),
                  end_of_data(REGULAR, CHECKSUM_OK));
        ASSERT_TRUE(run.platform.file_data("C:/DATA.BIN") == *originals[i]);
        EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, INPUT_STAMP.date);
        EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").time, INPUT_STAMP.time);
      }
    }
  }
}

// One input with three texts gives three outputs and three messages, in the order of the texts.
TEST(Decoder, EveryTextOfAMailboxInTurn) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> a = random_file(rng, 3000);
  const std::vector<uint8_t> b = bytes_of("second");
  const std::vector<uint8_t> c = random_file(rng, 9000);
  // Between the texts: a signature, mail headers, a line that mentions the
  // marker, a reply that quotes a header; none of them is a text.
  const std::string mailbox =
      "From a@b\r\nSubject: files\r\n\r\n" + encoded(a, "A.BIN") + "-- \r\nsignature\r\n" +
      "From c@d\r\n\r\nYou type startruvo X.BIN 5 into it.\r\n> startruvo Q.BIN 11 2\r\n" +
      encoded(b, "B.BIN") + "\r\nFrom e@f\r\n\r\n" + rewrapped(encoded(c, "C.BIN"), 64) +
      "Bye.\r\n";
  for (const std::string& input : {mailbox, with_line_ends(mailbox, {"\n"})}) {
    for (int64_t block : {int64_t{13}, STREAM_BLOCK_SIZE}) {
      DecodeRun run(input);
      Outcome outcome = run.decode(block);
      std::string regular = end_of_data(REGULAR, CHECKSUM_OK);
      EXPECT_EQ(outcome.batch_text(), regular + regular + regular) << "block " << block;
      ASSERT_EQ(outcome.messages.size(), 3u);
      EXPECT_EQ(outcome.status, Status::succeeded);
      EXPECT_EQ(run.details.texts, 3);
      EXPECT_TRUE(run.platform.file_data("C:/A.BIN") == a);
      EXPECT_EQ(run.platform.file_data("C:/B.BIN"), b);
      EXPECT_TRUE(run.platform.file_data("C:/C.BIN") == c);
      EXPECT_EQ(run.platform.file_stamp("C:/C.BIN").date, INPUT_STAMP.date);
      // The input and three outputs: neither X.BIN nor Q.BIN was created from the lines that
      // mention the marker.
      EXPECT_EQ(run.platform.file_paths().size(), 4u);
    }
  }
}

// A second header has to end a first text that lacks its trailer, and the second text must still
// decode whole.
TEST(Decoder, AHeaderAtTheStartOfALineEndsTheTextBeforeIt) {
  std::mt19937 rng(9);
  const std::vector<uint8_t> data = random_file(rng, 2000);
  const std::string first = encoded(data, "A.BIN");
  const std::string second = encoded(bytes_of("next"), "B.BIN");
  const std::string regular = end_of_data(REGULAR, CHECKSUM_OK);
  // Cut at the end of its third data line.
  size_t line_ends = first.find("\r\n");
  // Starts from the end of the header line, so three more steps reach the end of the third data
  // line.
  for (int k = 0; k < 3; ++k) line_ends = first.find("\r\n", line_ends + 2);
  const std::string cut = first.substr(0, line_ends + 2);
  const std::string no_trailer = first.substr(0, first.rfind("endruvo"));
  struct Case {
    const char* what;
    std::string input;
    std::string batch_text;
    size_t bytes;  // of A.BIN
  };
  // Three lines hold 228 characters, which is no multiple of five, so in a text of single bytes
  // the cut falls inside a group.
  const Case cases[] = {
      {"cut in its data", cut + second, std::string(TRUNCATED) + regular, 3 * 76 / 5 * 4},
      {"cut in its data, LF only", with_line_ends(cut + second, {"\n"}),
       std::string(TRUNCATED) + regular, 3 * 76 / 5 * 4},
      {"without a trailer", no_trailer + second, end_of_data(NOT_REGULAR, BAD_CHECKSUM) + regular,
       data.size()},
  };
  for (const Case& c : cases) {
    DecodeRun run(c.input);
    Outcome outcome = run.decode();
    EXPECT_EQ(outcome.batch_text(), c.batch_text) << c.what;
    // A size equal to the data's marks the case without a trailer, where all bytes came but
    // nothing confirms them: unverified. The cut text has failed. In both, the good second text
    // does not improve the overall status.
    EXPECT_EQ(outcome.status, c.bytes == data.size() ? Status::unverified : Status::failed);
    std::vector<uint8_t> a = run.platform.file_data("C:/A.BIN");
    // Compares what was written as a prefix of the data, so the cut case needs no exact length
    // here.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), data.begin())) << c.what;
    EXPECT_EQ(run.platform.file_stamp("C:/A.BIN").date, CREATED_STAMP.date) << c.what;
    EXPECT_EQ(run.platform.file_text("C:/B.BIN"), "next") << c.what;
  }
}

// Where blanks next to a line end were left out before the last character,
// the end of the input or a header at the start of a line ends the data as
// the trailer would: a text without its trailer keeps every byte, as it
// does when its blanks are as written. A text cut in its data stays cut.
TEST(Decoder, ATextWithoutItsTrailerKeepsEveryByteWhateverItsBlanks) {
  std::mt19937 rng(24);
  const std::string next = encoded(bytes_of("next"), "B.BIN");
  const std::string regular = end_of_data(REGULAR, CHECKSUM_OK);
  const std::string not_terminated = end_of_data(NOT_REGULAR, BAD_CHECKSUM);
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> apply;
  } changes[] = {
      {"as written", [](const std::string& t) { return t; }},
      {"soft breaks at 72, space-stuffed",
       [](const std::string& t) { return space_stuffed(soft_broken(t, 72)); }},
      {"trailing blanks and tabs, LF only",
       [](const std::string& t) {
         return with_line_ends(
             each_line(t, [](const std::string& line, size_t) { return line + "\t "; }), {"\n"});
       }},
      {"indented, CR only",
       [](const std::string& t) {
         return with_line_ends(
             each_line(t, [](const std::string& line, size_t) { return "  " + line; }), {"\r"});
       }},
  };
  // One byte closes the data in the middle of its line; 240 to 243 single
  // bytes put the fillers at the end of the fourth line.
  std::vector<std::vector<uint8_t>> sets = {{0x41}, random_file(rng, 3000)};
  for (size_t size = 240; size <= 243; ++size) sets.push_back(single_bytes(rng, size));
  for (const std::vector<uint8_t>& data : sets) {
    const std::string text = encoded(data, "A.BIN");
    const std::string no_trailer = text.substr(0, text.rfind("endruvo"));
    size_t line_ends = text.find("\r\n");
    // The single byte has one data line, so the search stops early there and the cut equals the
    // text without its trailer; the other sets are cut after three lines.
    for (int k = 0; k < 3 && line_ends + 2 < no_trailer.size(); ++k) {
      line_ends = text.find("\r\n", line_ends + 2);
    }
    const std::string cut = text.substr(0, line_ends + 2);
    // The cut text as written sets the standard: with its blanks changed it must give the same
    // message and the same bytes.
    DecodeRun cut_as_written(cut);
    const std::string cut_result = cut_as_written.decode().batch_text();
    // The one-byte text is complete when cut and so is not terminated; the larger ones lose data
    // and are truncated.
    ASSERT_EQ(cut_result, data.size() > 200 ? TRUNCATED : not_terminated);
    const std::vector<uint8_t> cut_bytes = cut_as_written.platform.file_data("C:/A.BIN");
    for (const auto& change : changes) {
      const struct {
        const char* what;
        std::string input;
        std::string batch_text;
        std::vector<uint8_t> bytes;
        bool next_follows = false;
      } cases[] = {
          {"at the end of the input", change.apply(no_trailer), not_terminated, data},
          {"before a header", change.apply(no_trailer) + next, not_terminated + regular, data,
           true},
          {"cut in its data", change.apply(cut), cut_result, cut_bytes},
      };
      for (const auto& c : cases) {
        for (int64_t block : {int64_t{7}, STREAM_BLOCK_SIZE}) {
          SCOPED_TRACE(std::to_string(data.size()) + " bytes, " + change.what + ", " + c.what +
                       ", block " + std::to_string(block));
          DecodeRun run(c.input);
          EXPECT_EQ(run.decode(block).batch_text(), c.batch_text);
          EXPECT_TRUE(run.platform.file_data("C:/A.BIN") == c.bytes);
          if (c.next_follows) {
            EXPECT_EQ(run.platform.file_text("C:/B.BIN"), "next");
          }
        }
      }
    }
  }
}

// ---- Existing files.

TEST(Decoder, AnOutputThatIsNotVerifiedIsKeptBesideAnExistingFile) {
  std::mt19937 rng(3);
  const std::vector<uint8_t> data = random_file(rng, 5000);
  const std::string text = encoded(data);
  const size_t trailer = text.rfind("endruvo");
  std::string bad_checksum = text;
  // Index 8 is the first character of the checksum, perhaps a sign, so the second is changed;
  // choosing between 1 and 2 makes sure it differs.
  bad_checksum[trailer + 9] = bad_checksum[trailer + 9] == '1' ? '2' : '1';
  const std::string kept = "Kept the existing DATA.BIN; this output is DATA.BIN.1\n";
  struct Case {
    const char* what;
    std::string input;
    int64_t disk_capacity;  // 0 for none
    std::string batch_text;
  };
  // The note about the kept file follows the ordinary result, so both texts are expected, joined;
  // a verified decode replaces the file and has no note.
  const Case cases[] = {
      {"verified", text, 0, end_of_data(REGULAR, CHECKSUM_OK)},
      {"truncated", text.substr(0, text.size() / 2), 0, TRUNCATED + kept},
      {"not terminated", text.substr(0, trailer), 0, end_of_data(NOT_REGULAR, BAD_CHECKSUM) + kept},
      {"bad checksum", bad_checksum, 0, end_of_data(REGULAR, BAD_CHECKSUM) + kept},
      {"disk full", text, 2000, "Disk error while writing DATA.BIN\n" + kept},
  };
  for (const Case& c : cases) {
    DecodeRun run(c.input);
    // The existing file is in place before the capacity is limited, so the shortage is met by the
    // decode's own writes.
    run.platform.add_file("C:/DATA.BIN", "the good file");
    if (c.disk_capacity > 0) run.platform.disk_capacity = c.disk_capacity;
    Outcome outcome = run.decode();
    EXPECT_EQ(outcome.batch_text(), c.batch_text) << c.what;
    if (outcome.succeeded()) {
      EXPECT_TRUE(run.platform.file_data("C:/DATA.BIN") == data);
      // A verified output takes the name itself and leaves no numbered file over.
      EXPECT_FALSE(run.platform.exists("C:/DATA.BIN.1"));
      continue;
    }
    EXPECT_EQ(run.platform.file_text("C:/DATA.BIN"), "the good file") << c.what;
    ASSERT_TRUE(run.platform.exists("C:/DATA.BIN.1")) << c.what;
    // The bytes decoded before the failure are kept for the user, not thrown away.
    EXPECT_FALSE(run.platform.file_data("C:/DATA.BIN.1").empty()) << c.what;
    // As a message of its own the note has two lines, which batch_text joins into one.
    EXPECT_EQ(outcome.last().line1, "Kept the existing DATA.BIN;");
    EXPECT_EQ(outcome.last().line2, "this output is DATA.BIN.1");
  }
}

}  // namespace
}  // namespace ruvo
