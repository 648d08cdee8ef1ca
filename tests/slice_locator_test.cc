#include "recovery/slice_locator.h"

#include <gtest/gtest.h>

#include "codec/crc32.h"
#include "fake_platform.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// One data part of 20 bytes in slices of 4, its checks made from the body
// as it was sent; the body found may have been damaged, sent with CR
// alone, or cut short where it ended in zeros.
TEST(SliceLocator, FindsTheGoodSlicesInTheFormThatMatchesMost) {
  const std::string sent = std::string("ab\r\ncdefghij\r\nkl", 16) + std::string(4, '\0');
  recovery::RecoveryHeader header;
  header.index = 1;
  header.count = 1;
  header.data_parts = 1;
  header.name = "X";
  header.file_length = 20;
  header.longest = 20;
  header.slice = 4;
  const std::optional<recovery::RecoveryLayout> layout = recovery::RecoveryLayout::make(header);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->slices(), 5);
  std::vector<uint32_t> checks;
  for (size_t at = 0; at < sent.size(); at += 4) {
    checks.push_back(crc32_update(0, reinterpret_cast<const uint8_t*>(sent.data() + at), 4));
  }
  std::string damaged = sent;
  damaged[9] = 'X';
  std::string cr_alone = "ab\rcdefghij\rkl" + std::string(4, '\0');
  cr_alone[1] = 'B';
  const struct {
    const char* what;
    std::string found;
    std::vector<bool> known;
    BodyForm form;
    std::vector<bool> good;
  } cases[] = {
      {"as sent", sent, {true, true, true, true, true}, BodyForm::as_received, {1, 1, 1, 1, 1}},
      {"a byte changed",
       damaged,
       {true, true, true, true, true},
       BodyForm::as_received,
       {1, 1, 0, 1, 1}},
      {"a check not read",
       sent,
       {true, false, true, true, true},
       BodyForm::as_received,
       {1, 0, 1, 1, 1}},
      {"CR alone, and a byte changed",
       cr_alone,
       {true, true, true, true, true},
       BodyForm::cr_restored,
       {0, 1, 1, 1, 1}},
      // The zeros past a body's end pad its shard; they never stand for
      // bytes that were cut off.
      {"cut before its zeros",
       sent.substr(0, 16),
       {true, true, true, true, true},
       BodyForm::as_received,
       {1, 1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.add_file("C:/X.001", "HDR\r\n" + c.found + "TRAILER");
    PartRecord record;
    record.path = "C:/X.001";
    record.data_start = 5;
    record.data_length = static_cast<int64_t>(c.found.size());
    SliceLocator locator(*layout, 20, checks, c.known);
    ASSERT_TRUE(locator.locate(platform, record));
    EXPECT_EQ(locator.best().form, c.form);
    EXPECT_EQ(locator.best().good, c.good);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

// A byte-mode split cut a CR LF, so the body began with its LF; a delivery
// that turned every CR LF into CR made the header's line end and that LF
// read as one CR LF. Only the reading from the byte before finds its
// slices, and a damaged slice costs that slice alone.
TEST(SliceLocator, ReadsFromTheByteBeforeAfterCrOnlyDelivery) {
  const std::string sent = std::string("\nab\r\ncdefghij\r\nk", 16) + std::string(4, '\0');
  recovery::RecoveryHeader header;
  header.index = 1;
  header.count = 1;
  header.data_parts = 1;
  header.name = "X";
  header.file_length = 20;
  header.longest = 20;
  header.slice = 4;
  const std::optional<recovery::RecoveryLayout> layout = recovery::RecoveryLayout::make(header);
  ASSERT_TRUE(layout);
  std::vector<uint32_t> checks;
  for (size_t at = 0; at < sent.size(); at += 4) {
    checks.push_back(crc32_update(0, reinterpret_cast<const uint8_t*>(sent.data() + at), 4));
  }
  const std::vector<bool> known(5, true);
  // As received: the header's CR, the body's LF, then CR alone.
  std::string body = "ab\rcdefghij\rk" + std::string(4, '\0');
  body[6] = 'X';
  FakePlatform platform;
  platform.add_file("C:/X.001", "HDR\r\n" + body + "TRAILER");
  PartRecord record;
  record.path = "C:/X.001";
  record.data_start = 5;
  record.data_length = static_cast<int64_t>(body.size());
  record.header_line_end = 2;
  SliceLocator locator(*layout, 20, checks, known);
  ASSERT_TRUE(locator.locate(platform, record));
  EXPECT_EQ(locator.best().form, BodyForm::cr_restored);
  EXPECT_TRUE(locator.best().earlier);
  EXPECT_EQ(locator.best().good, (std::vector<bool>{1, 1, 0, 1, 1}));
  EXPECT_EQ(platform.open_handles(), 0u);
}

}  // namespace
}  // namespace ruvo
