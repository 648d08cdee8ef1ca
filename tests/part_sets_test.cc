/*
 * Checks how part sets report missing numbers, how part records are grouped into sets, and which
 * copy of a part is kept. The second test builds up one PartSets step by step, so its calls depend
 * on those before them.
 */
#include "parts/part_sets.h"

#include <gtest/gtest.h>

#include "codec/crc32.h"
#include "fake_platform.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// One or two missing neighbours are written out singly, and three or more become a range: with 1,
// 2 and 6 of 7 found, 3, 4 and 5 give "3-5" and 7 stands alone.
TEST(PartSets, MissingPartsAreNamedInShortRuns) {
  const struct {
    int count;
    std::vector<int> found;
    const char* text;
  } cases[] = {
      {3, {1, 3}, "Missing part: 2"},
      {5, {3}, "Missing parts: 1, 2, 4, 5"},
      {998, {1, 3, 4}, "Missing parts: 2, 5-998"},
      {999, {}, "Missing parts: 1-999"},
      {7, {1, 2, 6}, "Missing parts: 3-5, 7"},
  };
  for (const auto& c : cases) {
    PartSet set;
    set.count = c.count;
    for (int number : c.found) set.parts[number] = PartRecord{};
    EXPECT_EQ(set.missing_text(), c.text) << c.count;
  }
}

// Sets are told apart by name, count and date; a trailer's version
// becomes the set's. Of two copies of a part, a good one wins over a
// damaged one, and two good ones with different bodies refuse the set.
TEST(PartSets, SetsByTheirFieldsAndCopiesByTheirBodies) {
  FakePlatform platform;
  const std::string good = "the body";
  const uint32_t checksum = crc32_update(0, reinterpret_cast<const uint8_t*>(good.data()), 8);
  platform.add_file("C:/GOOD", good);
  platform.add_file("C:/BAD", "the bady");
  platform.add_file("C:/OTHER", "another!");
  // The three bodies are all 8 bytes long, so length cannot tell them apart.
  auto copy = [&](const std::string& path, uint32_t sum) {
    PartRecord r;
    r.path = path;
    r.data_length = 8;
    r.checksum = sum;
    return r;
  };
  BodyChecks checks(platform, 4);
  PartSets sets(checks);
  PartSet& first = sets.set_for("X.RVO", 2, 100, 2);
  // A missing version neither makes a new set nor clears the 2 already stored.
  EXPECT_EQ(&sets.set_for("X.RVO", 2, 100, std::nullopt), &first);
  EXPECT_EQ(first.version, 2);
  sets.set_for("X.RVO", 2, 101, 1);
  sets.set_for("X.RVO", 3, 100, 1);
  // A missing date matches no dated set, so this makes the fourth.
  sets.set_for("X.RVO", 2, std::nullopt, std::nullopt);
  EXPECT_EQ(sets.all().size(), 4u);

  PartSet& set = sets.all()[0];
  // The record carries the checksum of "the body" while the file holds "the bady", so only reading
  // the file shows the damage.
  sets.add_part(set, 1, copy("C:/BAD", checksum));
  sets.add_part(set, 1, copy("C:/GOOD", checksum));
  EXPECT_EQ(set.parts.at(1).path, "C:/GOOD");
  // The damaged copy comes after the good one this time: it must neither replace it nor count as a
  // duplicate.
  sets.add_part(set, 1, copy("C:/BAD", checksum));
  EXPECT_EQ(set.parts.at(1).path, "C:/GOOD");
  EXPECT_FALSE(set.duplicate);
  const uint32_t other = crc32_update(0, reinterpret_cast<const uint8_t*>("another!"), 8);
  sets.add_part(set, 2, copy("C:/GOOD", checksum));
  // Both copies match their own checksums but differ from each other, so duplicate takes the
  // part's number, 2.
  sets.add_part(set, 2, copy("C:/OTHER", other));
  EXPECT_EQ(set.duplicate, 2);
  EXPECT_EQ(platform.open_handles(), 0u);
}

}  // namespace
}  // namespace ruvo
