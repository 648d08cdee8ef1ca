// The recovery-part format: the begin and end lines, the names, the layout
// of records that a header's fields give (and the fields a reader refuses),
// the writer's slice length, and the byte fields of the records.
#include "recovery/recovery_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace ruvo::recovery {
namespace {

// Every data slice's check is carried by two recovery parts (one when
// there is a single part), and the records of each part hold each of its
// checks once.
TEST(RecoveryLayout, EveryCheckIsCarriedByItsTwoParts) {
  struct Case {
    int n;
    int r;
    int64_t longest;
    int64_t slice;
  };
  const Case cases[] = {{1, 1, 10, 2},       {3, 1, 5000, 1024},      {2, 5, 100, 100},
                        {10, 3, 9999, 1024}, {200, 20, 500000, 4096}, {999, 7, 3000, 1024}};
  for (const Case& c : cases) {
    RecoveryHeader header;
    header.index = 1;
    header.count = c.r;
    header.data_parts = c.n;
    header.longest = c.longest;
    header.file_length = c.longest;
    header.slice = c.slice;
    std::optional<RecoveryLayout> layout = RecoveryLayout::make(header);
    ASSERT_TRUE(layout) << c.n << " " << c.r;
    std::vector<int> carried(static_cast<size_t>(layout->checks()), 0);
    for (int index = 1; index <= c.r; ++index) {
      int64_t slices = 0;
      for (int64_t number = 0; number < layout->record_count(index); ++number) {
        std::optional<RecordInfo> info = layout->record(index, number);
        ASSERT_TRUE(info);
        if (info->kind == RecordKind::slice) {
          EXPECT_EQ(info->first, slices++);
        } else if (info->kind == RecordKind::checks) {
          for (int64_t t = info->first; t < info->first + info->count; ++t) {
            ++carried[static_cast<size_t>(t)];
            std::vector<int> carriers = layout->carriers(layout->chunk_of(t));
            EXPECT_NE(std::find(carriers.begin(), carriers.end(), index), carriers.end());
          }
        }
      }
      EXPECT_EQ(slices, layout->slices());
      EXPECT_FALSE(layout->record(index, layout->record_count(index)));
    }
    for (int count : carried) ASSERT_EQ(count, std::min(c.r, 2)) << c.n << " " << c.r;
  }
}

// Parts written later on request (indexes past the first split's count)
// keep its layout and carry its checks once more: each further round of R
// parts carries every check twice again, and carriers() names them all.
TEST(RecoveryLayout, LaterPartsCarryTheChecksAgain) {
  for (int r : {1, 2, 5}) {
    RecoveryHeader header;
    header.index = 1;
    header.count = r;
    header.data_parts = 30;
    header.longest = 40000;
    header.file_length = 1000000;
    header.slice = 1024;
    std::optional<RecoveryLayout> layout = RecoveryLayout::make(header);
    ASSERT_TRUE(layout);
    std::vector<int> carried(static_cast<size_t>(layout->checks()), 0);
    for (int index = r + 1; index <= 2 * r; ++index) {
      header.index = index;
      ASSERT_TRUE(RecoveryLayout::make(header)) << index;
      for (int64_t number = layout->first_check_record(); number < layout->record_count(index);
           ++number) {
        std::optional<RecordInfo> info = layout->record(index, number);
        ASSERT_TRUE(info && info->kind == RecordKind::checks);
        for (int64_t t = info->first; t < info->first + info->count; ++t) {
          ++carried[static_cast<size_t>(t)];
          std::vector<int> carriers = layout->carriers(layout->chunk_of(t));
          EXPECT_NE(std::find(carriers.begin(), carriers.end(), index), carriers.end());
        }
      }
    }
    for (int count : carried) ASSERT_EQ(count, std::min(r, 2)) << r;
  }
}

TEST(RecoveryLayout, RecordNumbersLeaveNoNeighbouringBytesEqual) {
  for (uint32_t number : {0u, 1u, 127u, 128u, 0x3FFFu, 0x123456u, MAX_RECORD_NUMBER}) {
    uint8_t bytes[4];
    put_record_number(bytes, number);
    for (int k = 0; k < 3; ++k) EXPECT_NE(bytes[k], bytes[k + 1]) << number;
    EXPECT_EQ(get_record_number(bytes), number);
  }
  const uint8_t wrong[4] = {0x80, 0x80, 0, 0x80};
  EXPECT_FALSE(get_record_number(wrong));
}

RecoveryHeader valid_header() {
  RecoveryHeader header;
  header.index = 2;
  header.count = 3;
  header.data_parts = 10;
  header.name = "DATA.BIN";
  header.file_length = 95000;
  header.file_checksum = 0xDEADBEEF;
  header.longest = 10000;
  header.slice = 1024;
  header.set_id = 77;
  header.date_time = 380592128;
  return header;
}

TEST(RecoveryFormat, LinesAndNamesAreWrittenByteForByte) {
  const RecoveryHeader header = valid_header();
  EXPECT_EQ(recovery_lines(RECOVERY_BEGIN_MARKER, header),
            "_begin_of_recovery_ 2 of 3 for 10 parts of file DATA.BIN\r\n"
            "1 95000 3735928559 10000 1024 77 380592128\r\n");
  EXPECT_EQ(recovery_lines(RECOVERY_END_MARKER, header).substr(0, 18), "_end_of_recovery_ ");
  EXPECT_EQ(recovery_file_name("DATA.TAR.GZ", 7), "DATA.R07");
  EXPECT_EQ(recovery_file_name("PROG", 99), "PROG.R99");
  // Parts written later on request widen the name past 99.
  EXPECT_EQ(recovery_file_name("PROG", 100), "PROG.R100");
  EXPECT_EQ(recovery_file_name("PROG", MAX_SET_RECOVERY_PARTS), "PROG.R999");
}

// A reader lays out what a header asks for only within the format and the
// memory it gives: each field out of range is refused on its own.
TEST(RecoveryLayout, FieldsOutOfRangeAreRefused) {
  ASSERT_TRUE(RecoveryLayout::make(valid_header()));
  struct Case {
    const char* what;
    std::function<void(RecoveryHeader&)> change;
  };
  const Case cases[] = {
      {"another version", [](RecoveryHeader& h) { h.version = 2; }},
      {"no data parts", [](RecoveryHeader& h) { h.data_parts = 0; }},
      {"too many data parts", [](RecoveryHeader& h) { h.data_parts = MAX_DATA_PARTS + 1; }},
      {"no recovery parts", [](RecoveryHeader& h) { h.count = 0; }},
      {"too many recovery parts",
       [](RecoveryHeader& h) { h.count = h.index = MAX_READ_RECOVERY_PARTS + 1; }},
      {"index 0", [](RecoveryHeader& h) { h.index = 0; }},
      {"index past the last a set may have",
       [](RecoveryHeader& h) { h.index = MAX_SET_RECOVERY_PARTS + 1; }},
      {"empty bodies", [](RecoveryHeader& h) { h.longest = 0; }},
      {"bodies beyond any split", [](RecoveryHeader& h) { h.longest = int64_t{1} << 41; }},
      {"negative length", [](RecoveryHeader& h) { h.file_length = -1; }},
      {"longer than the bodies", [](RecoveryHeader& h) { h.file_length = 100001; }},
      {"odd slice", [](RecoveryHeader& h) { h.slice = 1023; }},
      {"slice of nothing", [](RecoveryHeader& h) { h.slice = 0; }},
      {"slice past the shard", [](RecoveryHeader& h) { h.slice = 10002; }},
      {"too many slices",
       [](RecoveryHeader& h) {
         h.longest = int64_t{1} << 20;
         h.file_length = h.longest;
         h.slice = 2;
       }},
      {"a stripe beyond memory",
       [](RecoveryHeader& h) {
         h.longest = int64_t{1} << 30;
         h.file_length = h.longest;
         h.slice = h.longest;
       }},
  };
  for (const Case& c : cases) {
    RecoveryHeader header = valid_header();
    c.change(header);
    EXPECT_FALSE(RecoveryLayout::make(header)) << c.what;
  }
}

// The slice length the writer chooses is one every reader lays out, and
// it keeps the slices of a shard within 1024: for bodies up to 64 MiB in
// any set. (Far larger bodies in sets of many parts ask more of a reader's
// memory than it gives; the writer lays its header out as a reader would
// and refuses those.)
TEST(RecoveryFormat, TheWritersSliceLengthIsOneAReaderAccepts) {
  for (int n : {1, 2, 10, 999}) {
    for (int r : {1, 3, 99}) {
      for (int64_t longest :
           {int64_t{1}, int64_t{999}, int64_t{4096}, int64_t{1} << 20, int64_t{64} << 20}) {
        RecoveryHeader header;
        header.index = r;
        header.count = r;
        header.data_parts = n;
        header.longest = longest;
        header.file_length = longest;
        const int64_t shard = (longest + 1) & ~int64_t{1};
        header.slice = choose_slice_length(n, r, shard);
        std::optional<RecoveryLayout> layout = RecoveryLayout::make(header);
        ASSERT_TRUE(layout) << n << " " << r << " " << longest << " slice " << header.slice;
        EXPECT_LE(layout->slices(), 1024) << n << " " << r << " " << longest;
        EXPECT_EQ(layout->shard_bytes(), shard);
      }
    }
  }
}

TEST(RecoveryFormat, TableFieldsAreLowByteFirst) {
  uint8_t bytes[8];
  put_le(bytes, 0x0102030405060708u, 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(get_le(bytes, 8), 0x0102030405060708u);
  put_le(bytes, 0xFFFFFFFFu, 4);
  EXPECT_EQ(get_le(bytes, 4), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace ruvo::recovery
