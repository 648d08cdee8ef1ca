/*
 * A body is a byte range of a file, served in one of four line-end forms, and these tests read it
 * through a fake platform. Random piece sizes must join to the same whole, and a range the file
 * cannot fill must make the read return false. Both tests also require that no handle stays open.
 */
#include "recovery/body_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "fake_platform.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

// What a body reads as, whole: its form, then zeros, however the reads are
// cut; the file is opened for each read and closed again.
TEST(BodyStream, ReadsItsFormInPiecesThenZeros) {
  // Holds LF alone, CR LF, CR alone, LF then CR, and a CR as the last byte. In lf_restored the two
  // lone LFs gain a CR, so 12 bytes become 14.
  const std::string received = "a\nb\r\nc\rd\n\re\r";
  const struct {
    BodyForm form;
    std::string made;
  } cases[] = {
      {BodyForm::as_received, received},
      {BodyForm::lf_restored, "a\r\nb\r\nc\rd\r\n\re\r"},
      {BodyForm::cr_restored, "a\nb\r\nc\r\nd\n\r\ne\r\n"},
      {BodyForm::cr_restored_last_alone, "a\nb\r\nc\r\nd\n\r\ne\r"},
  };
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    for (int round = 0; round < 20; ++round) {
      FakePlatform platform;
      // HEAD would show in the result if the offset of 4 were ignored, TAIL if a read ran past the
      // body.
      platform.add_file("C:/P", "HEAD" + received + "TAIL");
      BodyStream body("C:/P", 4, static_cast<int64_t>(received.size()), c.form);
      std::string got;
      const size_t want = c.made.size() + 5;
      int reads = 0;
      while (got.size() < want) {
        const size_t n = std::min<size_t>(want - got.size(), 1 + rng() % 6);
        std::string piece(n, '?');
        ASSERT_TRUE(
            body.read(platform, reinterpret_cast<uint8_t*>(piece.data()), static_cast<int64_t>(n)));
        got += piece;
        ++reads;
      }
      EXPECT_EQ(got, c.made + std::string(5, '\0'));
      EXPECT_LE(platform.call_count(Call::open), reads);
      EXPECT_EQ(platform.open_handles(), 0u);
    }
  }
}

TEST(BodyStream, AFileCutShortIsAFailedRead) {
  FakePlatform platform;
  platform.add_file("C:/P", "HEADbody");
  // Only 4 of these 10 bytes exist after the offset.
  BodyStream body("C:/P", 4, 10, BodyForm::as_received);
  uint8_t out[10];
  EXPECT_FALSE(body.read(platform, out, 10));
  BodyStream gone("C:/GONE", 0, 4, BodyForm::lf_restored);
  EXPECT_FALSE(gone.read(platform, out, 4));
  EXPECT_EQ(platform.open_handles(), 0u);
}

}  // namespace
}  // namespace ruvo
