#include "parts/body_checks.h"

#include <gtest/gtest.h>

#include "codec/crc32.h"
#include "fake_platform.h"

namespace ruvo {
namespace {

using test::FakePlatform;

uint32_t checksum_of(std::string_view body) {
  return crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

// A body as a mail system may have left it, behind a header line "HDR" and
// the line end the scanner read there: the check finds the form whose
// checksum is the one split made, and the body may begin a byte earlier.
TEST(BodyChecks, VerifyFindsTheFormThatMatches) {
  const std::string sent = "line 1\r\nline 2\r\n";
  const struct {
    const char* what;
    std::string header_end;
    std::string received;
    bool good;
    BodyForm form;
    int64_t start;
  } cases[] = {
      {"as sent", "\r\n", sent, true, BodyForm::as_received, 5},
      {"LF alone", "\n", "line 1\nline 2\n", true, BodyForm::lf_restored, 4},
      {"CR alone", "\r", "line 1\rline 2\r", true, BodyForm::cr_restored, 4},
      {"a letter changed", "\r\n", "line 1\r\nline 3\r\n", false, BodyForm::as_received, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.add_file("C:/P.001", "HDR" + c.header_end + c.received + "TRAILER");
    PartRecord record;
    record.path = "C:/P.001";
    record.data_start = static_cast<int64_t>(3 + c.header_end.size());
    record.data_length = static_cast<int64_t>(c.received.size());
    record.checksum = checksum_of(sent);
    record.header_line_end = static_cast<int>(c.header_end.size());
    BodyChecks checks(platform, 5);
    EXPECT_EQ(checks.verify(record), c.good);
    EXPECT_EQ(record.verdict, c.good);
    EXPECT_EQ(record.form, c.form);
    EXPECT_EQ(record.data_start, c.start);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

// A byte-mode cut between CR and LF begins a body with the LF; with CR LF
// turned into CR, the LF reads as the end of the header line.
TEST(BodyChecks, ABodyMayBeginWithTheHeadersLineEnd) {
  const std::string sent = "\nline\r\n";
  FakePlatform platform;
  platform.add_file("C:/P.002", "HDR\r\nline\rTRAILER");
  PartRecord record;
  record.path = "C:/P.002";
  record.data_start = 5;
  record.data_length = 5;
  record.checksum = checksum_of(sent);
  BodyChecks checks(platform, 3);
  ASSERT_TRUE(checks.verify(record));
  EXPECT_EQ(record.form, BodyForm::cr_restored);
  EXPECT_EQ(record.data_start, 4);
  EXPECT_EQ(record.data_length, 6);
  // A header line that did not end in CR LF took no byte of the body.
  record = PartRecord{};
  record.path = "C:/P.002";
  record.data_start = 5;
  record.data_length = 5;
  record.checksum = checksum_of(sent);
  record.header_line_end = 1;
  EXPECT_FALSE(checks.verify(record));
}

TEST(BodyChecks, SameBodyComparesTheBytes) {
  FakePlatform platform;
  platform.add_file("C:/A", "xx" + std::string(5000, 'a') + "yy");
  platform.add_file("C:/B", std::string(5000, 'a'));
  platform.add_file("C:/C", std::string(4999, 'a') + "b");
  auto record = [](const std::string& path, int64_t start, int64_t length) {
    PartRecord r;
    r.path = path;
    r.data_start = start;
    r.data_length = length;
    r.checksum = 7;
    return r;
  };
  BodyChecks checks(platform, 64);
  PartRecord a = record("C:/A", 2, 5000);
  PartRecord b = record("C:/B", 0, 5000);
  PartRecord c = record("C:/C", 0, 5000);
  PartRecord shorter = record("C:/B", 0, 4999);
  EXPECT_TRUE(checks.same_body(a, b));
  EXPECT_FALSE(checks.same_body(a, c));
  EXPECT_FALSE(checks.same_body(a, shorter));
  // The checksums found on the way are kept.
  EXPECT_EQ(a.received, b.received);
  EXPECT_NE(a.received, c.received);
  EXPECT_EQ(platform.open_handles(), 0u);
}

}  // namespace
}  // namespace ruvo
