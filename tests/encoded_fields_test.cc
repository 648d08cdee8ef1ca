// The header's and the trailer's fields, read as a decode reads them.
#include "codec/encoded_fields.h"

#include <gtest/gtest.h>

#include "decode_run.h"

namespace ruvo {
namespace {

using namespace test;

TEST(EncodedFields, HeaderFieldsAndVersions) {
  struct Case {
    const char* header;
    const char* output;  // the file created in the current directory
    bool warning;        // the old-version box
    // Follows the version: 2, 3 and 70000 take the date from the trailer, 1 leaves the creation
    // date without a warning, and a missing or negative version leaves the creation date and gives
    // the warning.
    bool stamp_set;      // the date and time of the encoder's input
    int64_t file_size;
  };
  // The size field does not limit the data: -7, 0 and 3000000000 still give the six bytes back,
  // and a number too big for 64 bits ends at INT64_MAX. In the last case a second s stands before
  // the first marker, so NOPE is passed over and the next line is the header.
  const Case cases[] = {
      {"startruvo DATA.BIN 6 2", "DATA.BIN", false, true, 6},
      {"startruvo DATA.BIN 6 3", "DATA.BIN", false, true, 6},
      {"startruvo DATA.BIN 6 1", "DATA.BIN", false, false, 6},
      {"startruvo DATA.BIN 6", "DATA.BIN", true, false, 6},
      {"startruvo DATA.BIN 6 2 and words after it", "DATA.BIN", false, true, 6},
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
    // The input text and the one output, so no second file was made under another name.
    EXPECT_EQ(run.platform.file_paths().size(), 2u) << c.header;
  }
}

TEST(EncodedFields, MissingVersionConsumesNothingOfTheData) {
  // The bytes 30 and 60 are the quotient characters '+' and '5', which a
  // version read beyond the header line would take for its sign or digit.
  for (uint8_t first : {uint8_t{30}, uint8_t{60}}) {
    // The header claims one byte and the data hold two; both must come out. 30 / 3 + 33 = 43 is
    // '+' and 60 / 3 + 33 = 53 is '5', so a parser that read on past the line end would swallow a
    // data character.
    DecodeRun run(with_header("startruvo DATA.BIN 1", {first, 7}));
    EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
    EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), (std::vector<uint8_t>{first, 7}));
    EXPECT_TRUE(run.warned());
    EXPECT_EQ(run.details.format_version, 0);
  }
}

TEST(EncodedFields, MarkersWithoutTheFieldsOfAHeaderArePassedOver) {
  std::vector<uint8_t> data = bytes_of("AAAB\r\n");
  const std::string text = encoded(data);
  const char* const mentions[] = {
      "startruvo",
      "startruvo \r\n  ",
      "startruvo DATA.BIN",
      "startruvo DATA.BIN \r\n6 2",
      "startruvo DATA.BIN -\r\n",
      "Please type startruvo notes.txt into the box.",
      "\tstartruvo\tX\t+x",
      "startruvo\r\nDATA.BIN 6 2",
  };
  for (const char* mention : mentions) {
    // Alone, the mention leaves no output behind: the input is the one file on the drive. Put
    // before a real text, the same mention must not hide the header that follows it.
    DecodeRun alone(mention);
    EXPECT_EQ(alone.decode().batch_text(), NOT_ENCODED) << mention;
    EXPECT_FALSE(alone.warned());
    EXPECT_EQ(alone.platform.file_paths(), std::vector<std::string>{"C:/IN.TXT"});

    DecodeRun before(std::string(mention) + "\r\n" + text);
    EXPECT_EQ(before.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << mention;
    EXPECT_EQ(before.platform.file_data("C:/DATA.BIN"), data);
    EXPECT_EQ(before.platform.file_paths().size(), 2u) << mention;
  }
  // The search goes on right after a marker that is no header.
  DecodeRun run("startruvo" + text);
  EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
}

TEST(EncodedFields, TrailersMissingOrAltered) {
  std::vector<uint8_t> data = bytes_of("AAAB\r\n");
  std::string text = encoded(data);
  // Cut at the last endruvo, so that each case puts its own trailer behind the same header and
  // data.
  std::string body = text.substr(0, text.rfind("endruvo"));
  // 380593088 is 0x16AF63C0: the date word 0x16AF above the time word 0x63C0.
  const DosDateTime trailer_stamp = dos_from_value(380593088);
  struct Case {
    std::string trailer;
    const char* line1;
    const char* line2;
    bool dated;  // the trailer's date and time is set
  };
  // The result's first line depends on the trailer's marker and its second on the checksum, each
  // judged apart: ENDRUVO fails the marker yet its numbers are read, and -1537582698 fails the
  // checksum yet its date is set. 2757384597 is -1537582699 + 2^32. The undated values at the end
  // change one field each: 380617664 adds 12 << 11, turning hour 12 into 24, and 397370304 adds 8
  // << 21, turning month 5 into 13.
  const Case cases[] = {
      {"endruvo -1537582699 380593088\r\n", REGULAR, CHECKSUM_OK, true},
      {"endruvo -1537582699\r\n", REGULAR, CHECKSUM_OK, false},
      {"endruvo 2757384597 0\r\n", REGULAR, CHECKSUM_OK, false},  // the same 32 bits
      {"endruvo -1537582698 380593088\r\n", REGULAR, BAD_CHECKSUM, true},
      {"endruvo\r\n", REGULAR, BAD_CHECKSUM, false},
      {"", NOT_REGULAR, BAD_CHECKSUM, false},
      {"ENDRUVO -1537582699 380593088\r\n", NOT_REGULAR, CHECKSUM_OK, true},
      {"endruvox -1537582699 380593088\r\n", NOT_REGULAR, CHECKSUM_OK, true},
      {"endruvo x-1537582699\r\n", REGULAR, BAD_CHECKSUM, false},
      // Values whose date or time fields are no date: month 0, day 0, hour
      // 24 and month 13.
      {"endruvo -1537582699 370107328\r\n", REGULAR, CHECKSUM_OK, false},
      {"endruvo -1537582699 379610048\r\n", REGULAR, CHECKSUM_OK, false},
      {"endruvo -1537582699 380617664\r\n", REGULAR, CHECKSUM_OK, false},
      {"endruvo -1537582699 397370304\r\n", REGULAR, CHECKSUM_OK, false},
  };
  for (const Case& c : cases) {
    DecodeRun run(body + c.trailer);
    EXPECT_EQ(run.decode().batch_text(), end_of_data(c.line1, c.line2)) << c.trailer;
    EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), data);
    DosDateTime expected = c.dated ? trailer_stamp : CREATED_STAMP;
    EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, expected.date) << c.trailer;
    EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").time, expected.time) << c.trailer;
  }
  // Data whose checksum is 0 pass without a trailer, and keep the time
  // they were written.
  std::string zeros = encoded(std::vector<uint8_t>(50, 0));
  // With the trailer cut off, the checksum compared is 0, which fits these fifty zeros; the
  // missing marker still makes the end irregular.
  DecodeRun run(zeros.substr(0, zeros.rfind("endruvo")));
  EXPECT_EQ(run.decode().batch_text(), end_of_data(NOT_REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_stamp("C:/DATA.BIN").date, CREATED_STAMP.date);
}

}  // namespace
}  // namespace ruvo
