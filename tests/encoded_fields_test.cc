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

TEST(EncodedFields, MissingVersionConsumesNothingOfTheData) {
  // The byte 30 is the quotient character '+', which a number could take
  // for its sign.
  DecodeRun run(with_header("startruvo DATA.BIN 1", {30}));
  EXPECT_EQ(run.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
  EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), std::vector<uint8_t>{30});
  EXPECT_TRUE(run.warned());
}

TEST(EncodedFields, NameMissingAfterTheMarkerCreatesNothing) {
  for (const char* text : {"startruvo", "startruvo \r\n  "}) {
    DecodeRun run(text);
    Outcome outcome = run.decode();
    EXPECT_EQ(outcome.batch_text(), "Can't open \n");
    EXPECT_TRUE(run.warned());
    EXPECT_EQ(run.platform.file_paths(), std::vector<std::string>{"C:/IN.TXT"});
  }
}

TEST(EncodedFields, TrailersMissingOrAltered) {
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

}  // namespace
}  // namespace ruvo
