// Every kernel this processor can run, of the codec and of the field
// arithmetic, against the portable one: at sizes across the vector widths
// and the block boundaries, and on one block of 64 KiB, each through the
// table of its level handed to what runs it. On a processor without vector
// forms (or another architecture) only the portable ones run, and these
// tests check the tables themselves.
#include "codec/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/group_decoder.h"
#include "codec/group_kernels.h"
#include "codec/marker_search.h"
#include "codec/piece_writer.h"
#include "codec/progress.h"
#include "codec/run_scan.h"
#include "codec/run_staging.h"
#include "fake_platform.h"
#include "interactive/screen_reporter.h"
#include "recovery/gf16.h"
#include "recovery/gf16_kernels.h"

namespace ruvo {
namespace {

using test::FakePlatform;

constexpr int64_t BLOCK_64K = 64 * 1024;

// Sizes on both sides of every vector width and of the unrolled strides.
std::vector<size_t> edge_sizes() {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 73; ++n) sizes.push_back(n);
  for (size_t n : {95, 96, 97, 127, 128, 129, 135, 136, 255, 256, 257, 1023, 1024, 1025}) {
    sizes.push_back(n);
  }
  return sizes;
}

// Runs of random lengths, mostly single bytes, so that every path of the
// walks and of the group decoder is taken.
std::vector<uint8_t> runs_data(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> v;
  while (v.size() < size) {
    size_t length = rng() % 4 == 0 ? 1 + rng() % 20 : 1;
    v.insert(v.end(), length, static_cast<uint8_t>(rng() % (rng() % 2 == 0 ? 4 : 256)));
  }
  v.resize(size);
  return v;
}

// Each family has a table for every level this processor runs, and the
// best of them is what the program takes. At a vector level every routine
// is a vector form; at AVX2 the searches and the group decoding have forms
// of their own, at AVX-512 the checksum. A level above the processor's
// gives its best.
TEST(Kernels, EachLevelHasItsTable) {
  const KernelLevel best = best_kernel_level();
  EXPECT_EQ(&kernels(), &kernels_at(best));
  EXPECT_EQ(&gf16::kernels(), &gf16::kernels_at(best));
  EXPECT_EQ(&kernels_at(KernelLevel::avx512), &kernels_at(best));
  EXPECT_EQ(&gf16::kernels_at(KernelLevel::avx512), &gf16::kernels_at(best));
  if (best <= KernelLevel::avx2) {
    EXPECT_EQ(&kernels_at(KernelLevel::avx2), &kernels_at(best));
    EXPECT_EQ(&gf16::kernels_at(KernelLevel::avx2), &gf16::kernels_at(best));
  }
  EXPECT_EQ(runnable_levels().front(), KernelLevel::portable);
  EXPECT_EQ(runnable_levels().back(), best);

  const Kernels& portable = kernels_at(KernelLevel::portable);
  EXPECT_EQ(portable.crc32, &crc32_portable);
  EXPECT_EQ(portable.find_marker_candidate, &find_marker_candidate_portable);
  EXPECT_EQ(portable.scan_runs, &scan_runs_portable);
  EXPECT_EQ(portable.stage_runs, &stage_runs_portable);
  EXPECT_EQ(portable.find_bytes, &find_bytes_portable);
  EXPECT_EQ(portable.copy_clean_lines, &copy_clean_lines_portable);
  EXPECT_EQ(portable.count_characters, &count_characters_portable);
  const gf16::Kernels& field_portable = gf16::kernels_at(KernelLevel::portable);
  // The codec has vector forms on x86-64 only: on AArch64 its NEON level
  // holds the portable table.
#ifdef RUVO_X86_KERNELS
  constexpr bool codec_vectors = true;
#else
  constexpr bool codec_vectors = false;
#endif
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(level_name(level));
    const Kernels& k = kernels_at(level);
    const gf16::Kernels& f = gf16::kernels_at(level);
    EXPECT_EQ(f.level, level);
    EXPECT_EQ(f.planes != nullptr, level >= KernelLevel::avx2);
    if (level != KernelLevel::portable) {
      EXPECT_NE(f.mul_add, field_portable.mul_add);
    }
    if (!codec_vectors) {
      EXPECT_EQ(k.level, KernelLevel::portable);
      EXPECT_EQ(k.crc32, portable.crc32);
      EXPECT_EQ(k.find_bytes, portable.find_bytes);
      continue;
    }
    EXPECT_EQ(k.level, level);
    EXPECT_EQ(k.vector_runs, level != KernelLevel::portable);
    EXPECT_EQ(k.decode_triples == nullptr, level == KernelLevel::portable);
    EXPECT_EQ(k.decode_groups == nullptr, level == KernelLevel::portable);
    if (level == KernelLevel::portable) continue;
    EXPECT_NE(k.crc32, portable.crc32);
    EXPECT_NE(k.find_marker_candidate, portable.find_marker_candidate);
    EXPECT_NE(k.scan_runs, portable.scan_runs);
    EXPECT_NE(k.stage_runs, portable.stage_runs);
    EXPECT_NE(k.join_lines, portable.join_lines);
    EXPECT_NE(k.find_bytes, portable.find_bytes);
    EXPECT_NE(k.copy_clean_lines, portable.copy_clean_lines);
    EXPECT_NE(k.count_characters, portable.count_characters);
    if (level == KernelLevel::avx2) {
      const Kernels& ssse3 = kernels_at(KernelLevel::ssse3);
      EXPECT_NE(k.copy_clean_lines, ssse3.copy_clean_lines);
      EXPECT_NE(k.count_characters, ssse3.count_characters);
      EXPECT_NE(k.find_marker_candidate, ssse3.find_marker_candidate);
      EXPECT_NE(k.decode_triples, ssse3.decode_triples);
      EXPECT_NE(k.decode_groups, ssse3.decode_groups);
      EXPECT_NE(k.find_bytes, ssse3.find_bytes);
      EXPECT_NE(f.mul_add, gf16::kernels_at(KernelLevel::ssse3).mul_add);
    }
    if (level == KernelLevel::avx512) {
      EXPECT_NE(k.crc32, kernels_at(KernelLevel::avx2).crc32);
      EXPECT_NE(k.decode_groups, kernels_at(KernelLevel::avx2).decode_groups);
    }
  }
}

// Every length up to several KiB, so that the wide folds run every number
// of their 256- and 64-byte steps with every tail of 16-byte lanes and of
// single bytes, from starts off every alignment the loads could assume.
TEST(Kernels, ChecksumAgreesWithThePortableFold) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(BLOCK_64K + 64);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(level_name(level));
    const Kernels& k = kernels_at(level);
    for (size_t n = 0; n <= 4700; ++n) {
      for (size_t offset : {0, 1, 7, 40}) {
        const uint8_t* p = data.data() + offset;
        ASSERT_EQ(k.crc32(0x5EED, p, n), crc32_portable(0x5EED, p, n)) << n << "+" << offset;
      }
    }
    EXPECT_EQ(k.crc32(0, data.data(), BLOCK_64K), crc32_portable(0, data.data(), BLOCK_64K));
  }
}

// Lines of characters from 33 to 126, each ended by CR LF or LF alone, of
// widths about the vector sizes, in buffers of their exact size, with one
// character or line end spoiled at every place of the third line: each
// level copies the same lines and stops before the same one.
TEST(Kernels, CleanLinesAndCountsAgreeWithThePortableForms) {
  std::mt19937 rng(7);
  constexpr int64_t LINES = 5;
  for (int64_t width : {32, 33, 40, 47, 64, 72, 76, 100, 132}) {
    for (int64_t end : {1, 2}) {
      const LineLayout layout{width, end};
      SCOPED_TRACE(std::to_string(width) + "+" + std::to_string(end));
      std::vector<uint8_t> text(static_cast<size_t>(layout.stride() * LINES));
      for (int64_t i = 0; i < layout.stride() * LINES; ++i) {
        const int64_t column = i % layout.stride();
        text[static_cast<size_t>(i)] = column == layout.stride() - 1 ? '\n'
                                       : column == width             ? '\r'
                                                         : static_cast<uint8_t>(33 + rng() % 94);
      }
      for (int64_t at = -1; at < layout.stride(); ++at) {
        for (uint8_t c : {uint8_t{32}, uint8_t{0}, uint8_t{'\n'}, uint8_t{127}, uint8_t{200}}) {
          std::vector<uint8_t> lines = text;
          const int64_t place = layout.stride() * 2 + at;
          if (at >= 0) lines[static_cast<size_t>(place)] = c;
          const bool spoiled = at >= 0 && text[static_cast<size_t>(place)] != c;
          std::vector<uint8_t> want(static_cast<size_t>(width * LINES));
          ASSERT_EQ(copy_clean_lines_portable(lines.data(), LINES, layout, want.data()),
                    spoiled ? 2 : LINES);
          for (KernelLevel level : runnable_levels()) {
            const Kernels& k = kernels_at(level);
            std::vector<uint8_t> got(want.size());
            const int64_t copied = k.copy_clean_lines(lines.data(), LINES, layout, got.data());
            ASSERT_EQ(copied, spoiled ? 2 : LINES) << level_name(level) << " at " << at;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + width * copied, want.begin()));
            for (size_t n : {size_t{0}, size_t{31}, size_t{33}, lines.size()}) {
              n = std::min(n, lines.size());
              const uint8_t* from = lines.data() + lines.size() - n;
              ASSERT_EQ(k.count_characters(from, static_cast<int64_t>(n)),
                        count_characters_portable(from, static_cast<int64_t>(n)));
            }
          }
        }
      }
    }
  }
  // Long stretches of count characters, past what a byte lane holds.
  std::vector<uint8_t> counted(BLOCK_64K, 126);
  for (KernelLevel level : runnable_levels()) {
    EXPECT_EQ(kernels_at(level).count_characters(counted.data(), BLOCK_64K), BLOCK_64K);
  }
}

TEST(Kernels, MarkerSearchAgreesWithThePortableSearch) {
  // Texts made of the marker's letters, so that its 's' and its 'v' stand
  // seven apart often, with a marker at every place or none.
  std::mt19937 rng(2);
  auto text_of = [&rng](size_t size, size_t marker_at) {
    static const char letters[] = "stvruao sv";
    std::string text;
    for (size_t i = 0; i < size; ++i) text += letters[rng() % 10];
    // A marker cut by the end of the text keeps the letters that fit.
    if (marker_at < size) {
      size_t fits = std::min(START_MARKER.size(), size - marker_at);
      text.replace(marker_at, fits, START_MARKER.substr(0, fits));
    }
    return text;
  };
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(level_name(level));
    const Kernels& k = kernels_at(level);
    for (size_t n : edge_sizes()) {
      for (size_t at : {size_t{0}, n / 3, n > 9 ? n - 9 : 0, n > 8 ? n - 8 : 0, n}) {
        std::string text = text_of(n, at);
        // Exactly as long as the text, so that a read past its end shows.
        std::vector<uint8_t> bytes(text.begin(), text.end());
        const uint8_t* p = bytes.data();
        ASSERT_EQ(k.find_marker_candidate(p, p + n), find_marker_candidate_portable(p, p + n))
            << text;
      }
    }
    std::string block = text_of(BLOCK_64K, BLOCK_64K - 20);
    auto p = reinterpret_cast<const uint8_t*>(block.data());
    const uint8_t* found = k.find_marker_candidate(p, p + BLOCK_64K);
    EXPECT_EQ(found, find_marker_candidate_portable(p, p + BLOCK_64K));
    EXPECT_NE(found, nullptr);
  }
}

TEST(Kernels, PartMarkerSearchAgreesWithThePortableSearch) {
  // Texts of underscores and the markers' letters, so that places with the
  // first and the last letter of a marker abound, with the marker whole at
  // a place, cut by the end, or nowhere.
  std::mt19937 rng(4);
  for (std::string_view marker : {std::string_view("_begin_of_part_"), std::string_view("_x")}) {
    auto text_of = [&](size_t size, size_t marker_at) {
      static const char letters[] = "_begin_of_part_end_";
      std::vector<uint8_t> text(size);
      for (uint8_t& c : text) c = static_cast<uint8_t>(letters[rng() % (sizeof letters - 1)]);
      for (size_t i = 0; i < marker.size() && marker_at + i < size; ++i) {
        text[marker_at + i] = static_cast<uint8_t>(marker[i]);
      }
      return text;
    };
    auto needle = reinterpret_cast<const uint8_t*>(marker.data());
    for (KernelLevel level : runnable_levels()) {
      SCOPED_TRACE(::testing::Message() << level_name(level) << " " << marker);
      const Kernels& k = kernels_at(level);
      for (size_t n : edge_sizes()) {
        for (size_t at :
             {size_t{0}, n / 3, n > marker.size() ? n - marker.size() : 0, n > 8 ? n - 8 : 0, n}) {
          // Exactly as long as the text, so that a read past its end shows.
          std::vector<uint8_t> text = text_of(n, at);
          const uint8_t* p = text.data();
          ASSERT_EQ(k.find_bytes(p, p + n, needle, marker.size()),
                    find_bytes_portable(p, p + n, needle, marker.size()))
              << std::string(text.begin(), text.end());
        }
      }
      std::vector<uint8_t> block = text_of(BLOCK_64K, BLOCK_64K - 40);
      const uint8_t* p = block.data();
      const uint8_t* found = k.find_bytes(p, p + BLOCK_64K, needle, marker.size());
      EXPECT_EQ(found, find_bytes_portable(p, p + BLOCK_64K, needle, marker.size()));
      EXPECT_NE(found, nullptr);
    }
  }
}

// The Encoder's text for data, fed in one chunk, with the kernels of a
// level.
std::string encoder_text(const std::vector<uint8_t>& data, KernelLevel level) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  Progress progress(reporter, static_cast<int64_t>(data.size()));
  int output = platform.create_output("OUT");
  {
    FileWriter writer(platform, output);
    Encoder encoder(writer, progress, kernels_at(level));
    encoder.feed(data.data(), data.size());
    encoder.finish();
    writer.flush();
  }
  platform.close(output);
  return platform.file_text("OUT");
}

TEST(Kernels, EncoderRunWalkGivesThePortableText) {
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n : edge_sizes()) inputs.push_back(runs_data(rng, n));
  std::vector<std::string> expected;
  for (const auto& input : inputs) expected.push_back(encoder_text(input, KernelLevel::portable));
  std::vector<uint8_t> block = runs_data(rng, BLOCK_64K);
  const std::string block_text = encoder_text(block, KernelLevel::portable);
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(level_name(level));
    for (size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(encoder_text(inputs[i], level), expected[i]) << "size " << inputs[i].size();
    }
    EXPECT_EQ(encoder_text(block, level), block_text);
  }
}

// Where the Encoder's progress stands at each redraw: the symbols counted
// past the threshold that the redraw passes.
class RedrawPlaces final : public Reporter {
 public:
  const Progress* progress = nullptr;
  std::vector<int64_t> past;
  void progress_begun(Activity) override {}
  void progress_line(std::string_view, std::string_view) override {}
  void progress_figure(int64_t) override {
    past.push_back(progress->counter() - progress->threshold());
  }
  void progress_done() override {}
  void progress_ended() override {}
  void warning(const Message&) override {}
  bool ask(const Message&) override { return false; }
};

// A redraw comes at the symbol that first passes the threshold, as one
// symbol at a time brings it, however many symbols a kernel stages at once
// and wherever the chunks end.
TEST(Kernels, EncoderRedrawsAtTheSymbolThatPassesTheThreshold) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data = runs_data(rng, 300000);
  for (KernelLevel level : runnable_levels()) {
    for (size_t chunk : {size_t{777}, size_t{65536}, data.size()}) {
      SCOPED_TRACE(std::string(level_name(level)) + " chunk " + std::to_string(chunk));
      FakePlatform platform;
      RedrawPlaces places;
      // A small total, for many redraws.
      Progress progress(places, static_cast<int64_t>(data.size() / 8));
      places.progress = &progress;
      int output = platform.create_output("OUT");
      FileWriter writer(platform, output);
      Encoder encoder(writer, progress, kernels_at(level));
      for (size_t at = 0; at < data.size(); at += chunk) {
        encoder.feed(data.data() + at, std::min(chunk, data.size() - at));
      }
      encoder.finish();
      ASSERT_GT(places.past.size(), 80u);
      for (int64_t p : places.past) EXPECT_EQ(p, 2);
    }
  }
}

// What the parallel encoder's two passes make of data as one piece: the
// scan's figures and the writer's text of the runs inside it. The data is
// in a buffer of its own size, as at the end of a mapped input, so that a
// read past it shows under the sanitizer.
struct PiecePasses {
  SymbolSpan span;
  std::string text;
};
PiecePasses piece_passes(std::vector<uint8_t> data, KernelLevel level,
                         const TextState& start = TextState{}) {
  const Kernels& k = kernels_at(level);
  PiecePasses passes;
  const int64_t n = static_cast<int64_t>(data.size());
  if (n == 0) return passes;
  int64_t leading = leading_run(data.data(), n);
  int64_t trailing = leading == n ? 0 : run_ending_at(data.data(), 0, n);
  if (leading < n) passes.span = k.scan_runs(data.data(), leading, n - trailing);
  std::vector<uint8_t> staging(PIECE_STAGING_SIZE);
  std::vector<uint8_t> out(static_cast<size_t>(2 * n + 256));
  PieceWriter writer(staging.data(), start, out.data(), k);
  if (leading < n) writer.runs(data.data() + leading, data.data() + n - trailing);
  uint8_t* end = writer.flush();
  passes.text.assign(out.data(), end);
  return passes;
}

void expect_same(const PiecePasses& a, const PiecePasses& b, size_t size) {
  EXPECT_EQ(a.span.symbols, b.span.symbols) << size;
  EXPECT_EQ(a.span.counted, b.span.counted) << size;
  EXPECT_TRUE(std::equal(a.span.first, a.span.first + 3, b.span.first)) << size;
  EXPECT_TRUE(std::equal(a.span.last, a.span.last + 3, b.span.last)) << size;
  EXPECT_EQ(a.text, b.text) << size;
}

TEST(Kernels, RunScanAndPieceWriterGiveThePortableResults) {
  std::mt19937 rng(4);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n : edge_sizes()) inputs.push_back(runs_data(rng, n));
  inputs.push_back(runs_data(rng, BLOCK_64K));
  std::vector<PiecePasses> expected;
  for (const auto& input : inputs) expected.push_back(piece_passes(input, KernelLevel::portable));
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(level_name(level));
    for (size_t i = 0; i < inputs.size(); ++i) {
      expect_same(piece_passes(inputs[i], level), expected[i], inputs[i].size());
    }
  }
}

// Runs of 10 to 18 bytes (two symbols, the first of nine) at every place
// about the borders of the vector words, alone and after a run too long for
// the vector staging whose end lies in a later word than its first symbol
// of nine; from a group start and from inside a group, at a column near a
// line's end.
TEST(Kernels, PieceWriterSplitsRunsAtEveryPlace) {
  std::vector<std::vector<uint8_t>> inputs;
  for (int long_at : {0, 44, 50, 56}) {
    for (int long_length : {19, 26}) {
      for (int length = 9; length <= 19; ++length) {
        for (int at = 60; at < 200; ++at) {
          std::vector<uint8_t> v = {0, 1};
          for (int i = 0; static_cast<int>(v.size()) < long_at; ++i) {
            v.push_back(static_cast<uint8_t>(10 + i % 2));
          }
          if (long_at > 0) v.insert(v.end(), static_cast<size_t>(long_length), 7);
          for (int i = 0; static_cast<int>(v.size()) < at; ++i) {
            v.push_back(static_cast<uint8_t>(100 + i % 3));
          }
          v.insert(v.end(), static_cast<size_t>(length), 200);
          v.insert(v.end(), {1, 2, 3, 4, 5});
          inputs.push_back(std::move(v));
        }
      }
    }
  }
  for (const TextState& start : {TextState{0, REMAINDER_BASE, 70, 0},
                                 TextState{3, REMAINDER_BASE + 2 * DIGIT_WEIGHT[1], 75, 0}}) {
    std::vector<PiecePasses> expected;
    for (const auto& input : inputs) {
      expected.push_back(piece_passes(input, KernelLevel::portable, start));
    }
    for (KernelLevel level : runnable_levels()) {
      SCOPED_TRACE(std::string(level_name(level)) + " from position " +
                   std::to_string(start.position));
      for (size_t i = 0; i < inputs.size(); ++i) {
        expect_same(piece_passes(inputs[i], level, start), expected[i], inputs[i].size());
      }
    }
  }
}

// A decode of text in blocks of the given size with the kernels given: the
// bytes, the details and how often the screen was shown.
struct Decoded {
  std::vector<uint8_t> bytes;
  DecodeDetails details;
  int presents = 0;
  std::string batch_text;
};
Decoded decode(const std::string& text, int64_t block, const Kernels& kernels) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  platform.add_file("C:/IN.TXT", text);
  Decoded d;
  d.batch_text = decode_file(platform, reporter, platform.open_read("C:/IN.TXT"),
                             DecodeOptions{block, &kernels, {}, nullptr}, d.details)
                     .batch_text();
  if (platform.exists("C:/OUT.BIN")) d.bytes = platform.file_data("C:/OUT.BIN");
  d.presents = platform.presents;
  return d;
}

void expect_same(const Decoded& a, const Decoded& b, const std::string& what) {
  EXPECT_EQ(a.batch_text, b.batch_text) << what;
  EXPECT_TRUE(a.bytes == b.bytes) << what;
  EXPECT_EQ(a.details.checksum, b.details.checksum) << what;
  EXPECT_EQ(a.details.bytes_counted, b.details.bytes_counted) << what;
  EXPECT_EQ(a.presents, b.presents) << what;
}

TEST(Kernels, GroupDecoderGivesThePortableBytes) {
  // Texts of random bytes, whose groups are nearly all of the usual form,
  // and of runs; read in blocks that cut the lines and the triples.
  std::mt19937 rng(5);
  auto text_of = [&rng](size_t size, bool runs) {
    std::vector<uint8_t> data = runs ? runs_data(rng, size) : std::vector<uint8_t>(size);
    if (!runs) {
      for (auto& b : data) b = static_cast<uint8_t>(rng());
    }
    FakePlatform platform;
    Screen screen(platform);
    ScreenReporter reporter(screen);
    platform.add_file("C:/OUT.BIN", data);
    encode_file(platform, reporter, platform.open_read("C:/OUT.BIN"), derive_names("OUT.BIN"),
                static_cast<int64_t>(size));
    return platform.exists("C:/OUT.RVO") ? platform.file_text("C:/OUT.RVO") : std::string();
  };
  std::vector<std::string> texts;
  for (size_t n : {size_t{1}, size_t{12}, size_t{36}, size_t{48}, size_t{100}, size_t{1000}}) {
    texts.push_back(text_of(n, false));
    texts.push_back(text_of(n, true));
  }
  const std::string block_text = text_of(BLOCK_64K, false);
  const int64_t blocks[] = {11, 64, 77, 100, 4096, STREAM_BLOCK_SIZE};
  const Kernels& portable = kernels_at(KernelLevel::portable);
  std::vector<Decoded> expected;
  for (const std::string& text : texts) {
    for (int64_t block : blocks) expected.push_back(decode(text, block, portable));
  }
  const Decoded block_expected = decode(block_text, STREAM_BLOCK_SIZE, portable);
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(level_name(level));
    size_t i = 0;
    for (const std::string& text : texts) {
      for (int64_t block : blocks) {
        expect_same(decode(text, block, kernels_at(level)), expected[i++],
                    std::to_string(text.size()) + " chars, block " + std::to_string(block));
      }
    }
    expect_same(decode(block_text, STREAM_BLOCK_SIZE, kernels_at(level)), block_expected, "64 KiB");
  }
}

// Groups of the usual form with one character changed at every place of
// them (to a count character, a remainder out of range, a space or a byte
// above 126), taken up to each count of groups, from buffers of their
// exact size and the room the kernels may read: each level's groups
// kernel stops before the group changed, and writes the bytes the span
// decoder writes and nothing past its room.
TEST(Kernels, GroupsKernelStopsAtTheFirstGroupOfAnotherForm) {
  std::mt19937 rng(5);
  constexpr int64_t GROUPS = 26;  // two steps of the widest kernel and some
  constexpr int64_t PLAIN = 5;    // characters of such a group
  std::vector<uint8_t> plain(static_cast<size_t>(PLAIN * GROUPS));
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<uint8_t>(i % 5 == 4 ? 33 + rng() % 81 : 33 + rng() % 86);
  }
  // The edges of the ranges among them.
  plain[0] = 118;
  plain[4] = 113;
  plain[5] = 33;
  plain[9] = 33;
  for (KernelLevel level : runnable_levels()) {
    const GroupsKernel groups_kernel = kernels_at(level).decode_groups;
    if (groups_kernel == nullptr) continue;
    SCOPED_TRACE(level_name(level));
    for (int64_t at = -1; at < static_cast<int64_t>(plain.size()); ++at) {
      for (uint8_t c : {uint8_t{119}, uint8_t{126}, uint8_t{114}, uint8_t{32}, uint8_t{200}}) {
        std::vector<uint8_t> text = plain;
        if (at >= 0 && (c != 114 || at % 5 == 4)) text[static_cast<size_t>(at)] = c;
        const int64_t changed = text == plain ? GROUPS : at / 5;
        for (int64_t groups = 0; groups <= GROUPS; ++groups) {
          const int64_t length = PLAIN * groups;
          std::vector<uint8_t> in(text.begin(), text.begin() + length);
          in.resize(static_cast<size_t>(length + GROUPS_ROOM), '!');
          const int64_t want_groups = std::min(groups, changed);
          std::vector<uint8_t> want(static_cast<size_t>(4 * GROUPS + GROUP_OUTPUT_ROOM));
          const SpanGroups span = decode_group_span(in.data(), PLAIN * want_groups, 4 * want_groups,
                                                    want.data(), nullptr);
          ASSERT_EQ(span.written, 4 * want_groups);
          std::vector<uint8_t> got(static_cast<size_t>(4 * GROUPS + GROUPS_ROOM + 8), 0xEE);
          ASSERT_EQ(groups_kernel(in.data(), groups, got.data()), want_groups)
              << "at " << at << ", " << groups << " groups";
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + span.written, want.begin()));
          ASSERT_TRUE(std::all_of(got.begin() + 4 * want_groups + GROUPS_ROOM, got.end(),
                                  [](uint8_t b) { return b == 0xEE; }));
        }
      }
    }
  }
}

// The best triples decoder with the first byte it writes turned over.
int64_t spoiled_triples(const uint8_t* p, int64_t triples, uint8_t* out) {
  int64_t done = kernels().decode_triples(p, triples, out);
  if (done > 0) out[0] ^= 1;
  return done;
}

// The decoder takes its triples from the table it is handed, and on a
// block of 64 KiB of random bytes the triples do the work: with a spoiled
// triples decoder the bytes come out wrong.
TEST(Kernels, GroupDecoderTakesTriplesFromTheTableGiven) {
  if (kernels().decode_triples == nullptr) GTEST_SKIP() << "no triples decoder on this processor";
  std::mt19937 rng(6);
  std::vector<uint8_t> data(BLOCK_64K);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  platform.add_file("C:/OUT.BIN", data);
  encode_file(platform, reporter, platform.open_read("C:/OUT.BIN"), derive_names("OUT.BIN"),
              BLOCK_64K);
  const std::string text = platform.file_text("C:/OUT.RVO");
  Kernels spoiled = kernels();
  spoiled.decode_triples = spoiled_triples;
  EXPECT_TRUE(decode(text, STREAM_BLOCK_SIZE, kernels()).bytes == data);
  EXPECT_FALSE(decode(text, STREAM_BLOCK_SIZE, spoiled).bytes == data);
}

// Every level's multiply-add gives the portable loop's bytes, at lengths
// around every vector width, from unaligned addresses, and writes nothing
// outside the region. The portable loop itself is checked symbol by symbol
// against multiplication without tables.
TEST(Kernels, FieldMultiplyAddAgreesWithThePortableLoop) {
  std::mt19937 rng(7);
  const size_t guard = 64;
  const gf16::MulAddFunction portable = gf16::kernels_at(KernelLevel::portable).mul_add;
  for (size_t bytes : {0, 2, 4, 30, 32, 34, 64, 66, 96, 126, 1000, 65536}) {
    for (uint16_t factor : {0x0000, 0x0001, 0x0002, 0x8000, 0xFFFF, 0x1234}) {
      std::vector<uint8_t> src(bytes + 2 * guard + 1);
      std::vector<uint8_t> dst(bytes + 2 * guard + 1);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      for (auto& b : dst) b = static_cast<uint8_t>(rng());
      // Some zero symbols, which have no logarithm.
      for (size_t i = 0; i + 1 < bytes; i += 14) src[guard + 1 + i] = src[guard + 2 + i] = 0;
      const gf16::Multiplier m = gf16::make_multiplier(factor);

      std::vector<uint8_t> expected = dst;
      portable(expected.data() + guard, src.data() + guard + 1, bytes, m);
      for (size_t i = 0; i < bytes; i += 2) {
        uint16_t x = static_cast<uint16_t>(src[guard + 1 + i] | src[guard + 2 + i] << 8);
        uint16_t d = static_cast<uint16_t>(dst[guard + i] | dst[guard + i + 1] << 8);
        uint16_t want = d ^ gf16::mul_slow(factor, x);
        ASSERT_EQ(expected[guard + i], want & 0xFF) << bytes << " " << factor << " " << i;
        ASSERT_EQ(expected[guard + i + 1], want >> 8) << bytes << " " << factor << " " << i;
      }

      for (KernelLevel level : runnable_levels()) {
        std::vector<uint8_t> got = dst;
        gf16::kernels_at(level).mul_add(got.data() + guard, src.data() + guard + 1, bytes, m);
        EXPECT_EQ(got, expected) << level_name(level) << " " << bytes << " bytes, factor "
                                 << factor;
      }
    }
  }
}

// Each level's plane kernels, one input and four inputs at a time, from
// unaligned addresses, give what the portable loop adds into zeros; no
// byte of the output beyond its blocks is touched.
TEST(Kernels, FieldPlanesAgreeWithThePortableLoop) {
  std::mt19937 rng(8);
  const gf16::MulAddFunction portable = gf16::kernels_at(KernelLevel::portable).mul_add;
  const uint16_t factors[4] = {0x0001, 0x8000, 0xFFFF, 0x1234};
  for (KernelLevel level : runnable_levels()) {
    const gf16::PlaneKernels* planes = gf16::kernels_at(level).planes;
    if (planes == nullptr) continue;
    for (size_t blocks : {1, 2, 7}) {
      SCOPED_TRACE(std::string(level_name(level)) + ", " + std::to_string(blocks) + " blocks");
      const size_t bytes = blocks * planes->block_bytes;
      std::vector<std::vector<uint8_t>> src(4, std::vector<uint8_t>(bytes + 1));
      std::vector<std::vector<uint8_t>> split(4,
                                              std::vector<uint8_t>(blocks * planes->split_bytes));
      std::vector<uint8_t> expected(bytes + 3, 0x5A);
      std::fill_n(expected.begin() + 1, bytes, 0);
      gf16::Multiplier m[4];
      const gf16::Multiplier* four[4];
      const uint8_t* splits[4];
      for (size_t k = 0; k < 4; ++k) {
        for (auto& b : src[k]) b = static_cast<uint8_t>(rng());
        m[k] = gf16::make_multiplier(factors[k]);
        four[k] = &m[k];
        planes->split(src[k].data() + 1, blocks, split[k].data());
        splits[k] = split[k].data();
        portable(expected.data() + 1, src[k].data() + 1, bytes, m[k]);
      }
      std::vector<uint8_t> one(bytes + 3, 0x5A);
      std::fill_n(one.begin() + 1, bytes, 0);
      std::vector<uint8_t> grouped = one;
      for (size_t k = 0; k < 4; ++k) planes->mul_add(one.data() + 1, split[k].data(), blocks, m[k]);
      planes->to_symbols(one.data() + 1, blocks);
      EXPECT_EQ(one, expected);
      if (planes->mul_add4 == nullptr) continue;
      planes->mul_add4(grouped.data() + 1, splits, blocks, four);
      planes->to_symbols(grouped.data() + 1, blocks);
      EXPECT_EQ(grouped, expected);
    }
  }
}

}  // namespace
}  // namespace ruvo
