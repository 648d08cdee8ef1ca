#include "recovery/slice_locator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/crc32.h"
#include "fake_platform.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// A part file holding body between its header and trailer lines, and the
// record of the part as combine found it there.
PartRecord part_with_body(FakePlatform& platform, const std::string& body) {
  platform.add_file("C:/X.001", "HDR\r\n" + body + "TRAILER");
  PartRecord record;
  record.path = "C:/X.001";
  record.data_start = 5;
  record.data_length = static_cast<int64_t>(body.size());
  return record;
}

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
    PartRecord record = part_with_body(platform, c.found);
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
  PartRecord record = part_with_body(platform, body);
  record.header_line_end = 2;
  SliceLocator locator(*layout, 20, checks, known);
  ASSERT_TRUE(locator.locate(platform, record));
  EXPECT_EQ(locator.best().form, BodyForm::cr_restored);
  EXPECT_TRUE(locator.best().earlier);
  EXPECT_EQ(locator.best().good, (std::vector<bool>{1, 1, 0, 1, 1}));
  EXPECT_EQ(platform.open_handles(), 0u);
}

// Twenty lines of 32 bytes and a last of 11 in slices of 64 bytes: slice s
// holds lines 2s and 2s + 1, slice 10 the last line and a zero of padding.
// Lines lost, sent twice, cut or put between shift the rest of the body:
// each change costs the slices it touches, and every slice found is put in
// its place in the scratch file, whatever form the body came in.
TEST(SliceLocator, FindsSlicesThatMovedAndPutsThemInPlace) {
  std::vector<std::string> lines;
  for (int k = 0; k < 20; ++k) {
    std::string line(30, static_cast<char>('A' + k));
    line[0] = static_cast<char>('a' + k % 7);
    lines.push_back(line + "\r\n");
  }
  lines.push_back("tail-line\r\n");
  auto joined = [](const std::vector<std::string>& text) {
    std::string all;
    for (const std::string& line : text) all += line;
    return all;
  };
  const std::string sent = joined(lines);
  ASSERT_EQ(sent.size(), 651u);
  recovery::RecoveryHeader header;
  header.index = 1;
  header.count = 1;
  header.data_parts = 1;
  header.name = "X";
  header.file_length = 651;
  header.longest = 651;
  header.slice = 64;
  const std::optional<recovery::RecoveryLayout> layout = recovery::RecoveryLayout::make(header);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->slices(), 11);
  const std::string shard = sent + std::string(1, '\0');
  std::vector<uint32_t> checks;
  for (int64_t s = 0; s < layout->slices(); ++s) {
    checks.push_back(crc32_update(0, reinterpret_cast<const uint8_t*>(shard.data() + s * 64),
                                  static_cast<size_t>(layout->slice_bytes(s))));
  }
  const std::vector<bool> known(11, true);
  auto changed = [&](auto change) {
    std::vector<std::string> text = lines;
    change(text);
    return joined(text);
  };
  auto lost = [](size_t k) { return [k](auto& text) { text.erase(text.begin() + k); }; };
  std::string lf_alone = changed(lost(3));
  lf_alone.erase(std::remove(lf_alone.begin(), lf_alone.end(), '\r'), lf_alone.end());
  const struct {
    const char* what;
    std::string found;
    std::vector<int> lost;
  } cases[] = {
      {"as sent", sent, {}},
      {"a line lost", changed(lost(3)), {1}},
      {"two lines lost far apart",
       changed([](auto& text) {
         text.erase(text.begin() + 14);
         text.erase(text.begin() + 3);
       }),
       {1, 7}},
      // A whole line sent twice leaves a whole copy of its slice.
      {"a line sent twice",
       changed([](auto& text) { text.insert(text.begin() + 5, text[4]); }),
       {}},
      {"part of a line sent twice",
       changed([](auto& text) { text.insert(text.begin() + 5, text[4].substr(10)); }),
       {2}},
      {"a line cut", changed([](auto& text) { text[6] = text[6].substr(0, 9) + "\r\n"; }), {3}},
      {"mail between two lines",
       changed([](auto& text) { text.insert(text.begin() + 9, "From: x\r\nTo: y\r\n\r\n"); }),
       {4}},
      {"the last line lost", changed(lost(20)), {10}},
      {"cut short, with mail after it",
       changed([](auto& text) {
         text.resize(12);
         text.push_back("From: x\r\n\r\n");
       }),
       {6, 7, 8, 9, 10}},
      {"LF alone, and a line lost", lf_alone, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    PartRecord record = part_with_body(platform, c.found);
    SliceLocator locator(*layout, 651, checks, known);
    ASSERT_TRUE(locator.locate(platform, record));
    FileSystem::Scratch scratch = platform.create_scratch();
    SlicePlacer placer(platform, scratch.handle, 100, 651, *layout);
    ASSERT_EQ(locator.place(platform, record, placer), SliceLocator::Placed::done);
    std::vector<bool> good(11, true);
    for (int s : c.lost) good[static_cast<size_t>(s)] = false;
    EXPECT_EQ(locator.placed(placer), good);
    std::string placed(800, '?');
    const int reader = platform.open_read(scratch.path);
    placed.resize(
        static_cast<size_t>(platform.read(reader, reinterpret_cast<uint8_t*>(placed.data()), 800)));
    platform.close(reader);
    ASSERT_EQ(placed.size(), 751u);
    for (int64_t s = 0; s < layout->slices(); ++s) {
      const size_t at = static_cast<size_t>(s) * 64;
      const size_t n = std::min<size_t>(64, 651 - at);
      if (good[static_cast<size_t>(s)]) {
        EXPECT_EQ(placed.substr(100 + at, n), sent.substr(at, n)) << s;
      }
    }
    platform.close(scratch.handle);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

// A body that a mail system changed in a way only checksums tell, and that
// lost a line besides: its slices are found in the reading its signs point
// to, and only those the lost line touched are lost. Dot-stuffing in
// three lines leaves most slices to be found as received, but in more
// places than one line's damage explains.
TEST(SliceLocator, ReadsABodyInTheReadingItsSignsPointTo) {
  std::vector<std::string> lines;
  std::string sent;
  for (int k = 0; k < 24; ++k) {
    // Of lengths that no re-wrap leaves.
    std::string line(static_cast<size_t>(20 + k * 7 % 13), static_cast<char>('A' + k));
    if (k % 7 == 2) line[0] = '.';
    lines.push_back(line + "\r\n");
    sent += lines.back();
  }
  const auto length = static_cast<int64_t>(sent.size());
  recovery::RecoveryHeader header;
  header.index = 1;
  header.count = 1;
  header.data_parts = 1;
  header.name = "X";
  header.file_length = length;
  header.longest = length;
  header.slice = 64;
  const std::optional<recovery::RecoveryLayout> layout = recovery::RecoveryLayout::make(header);
  ASSERT_TRUE(layout);
  const auto slices = static_cast<size_t>(layout->slices());
  const std::string shard = sent + std::string(slices * 64 - sent.size(), '\0');
  std::vector<uint32_t> checks;
  for (size_t s = 0; s < slices; ++s) {
    checks.push_back(
        crc32_update(0, reinterpret_cast<const uint8_t*>(shard.data() + s * 64),
                     static_cast<size_t>(layout->slice_bytes(static_cast<int64_t>(s)))));
  }
  const std::vector<bool> known(slices, true);
  // Every line changed, the 18th lost: the slices its bytes stood in are
  // lost.
  const size_t lost_from = sent.find(lines[17]);
  std::vector<bool> good(slices, true);
  for (size_t s = lost_from / 64; s <= (lost_from + lines[17].size() - 1) / 64; ++s)
    good[s] = false;
  auto delivered = [&](auto change) {
    std::string found;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k != 17) found += change(lines[k]);
    }
    return found;
  };
  const struct {
    const char* what;
    std::string found;
    int quote_depth;
  } cases[] = {
      {"dot-stuffed",
       delivered([](const std::string& line) { return line[0] == '.' ? "." + line : line; }), 0},
      {"quoted", delivered([](const std::string& line) { return "> " + line; }), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    PartRecord record = part_with_body(platform, c.found);
    record.quote_depth = c.quote_depth;
    record.quote_prefix = c.quote_depth > 0 ? "> " : "";
    SliceLocator locator(*layout, length, checks, known);
    ASSERT_TRUE(locator.locate(platform, record));
    FileSystem::Scratch scratch = platform.create_scratch();
    SlicePlacer placer(platform, scratch.handle, 0, length, *layout);
    ASSERT_EQ(locator.place(platform, record, placer), SliceLocator::Placed::done);
    EXPECT_EQ(locator.placed(placer), good);
    platform.close(scratch.handle);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

}  // namespace
}  // namespace ruvo
