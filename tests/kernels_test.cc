// Every kernel this processor can run, against the portable one: at sizes
// across the vector widths and the block boundaries, and on one block of
// 64 KiB, asserting which form actually did the work. On a processor
// without vector forms (or another architecture) only the portable ones
// run, and these tests check the table itself.
#include "codec/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/marker_search.h"
#include "codec/piece_writer.h"
#include "codec/run_scan.h"
#include "fake_platform.h"
#include "interactive/screen_reporter.h"

namespace ruvo {
namespace {

using test::FakePlatform;

constexpr int64_t BLOCK_64K = 64 * 1024;

std::vector<KernelLevel> runnable_levels() {
  std::vector<KernelLevel> levels;
  for (int l = 0; l <= static_cast<int>(best_kernel_level()); ++l) {
    levels.push_back(static_cast<KernelLevel>(l));
  }
  return levels;
}

const char* name_of(KernelLevel level) {
  switch (level) {
    case KernelLevel::portable:
      return "portable";
    case KernelLevel::ssse3:
      return "ssse3";
    case KernelLevel::avx2:
      return "avx2";
  }
  return "?";
}

// The form each kernel takes at a level: only the group decoder and the
// searches have one of their own for AVX2.
KernelLevel form_at(Kernel kernel, KernelLevel level) {
  if (kernel == Kernel::decode_groups || kernel == Kernel::marker_search ||
      kernel == Kernel::find_bytes) {
    return level;
  }
  return std::min(level, KernelLevel::ssse3);
}

// Puts a level in force for the scope, with no run noted yet, and the best
// back afterwards.
class ForcedLevel {
 public:
  explicit ForcedLevel(KernelLevel level) : level_(level) {
    EXPECT_EQ(force_kernel_level(level), level);
    forget_kernel_runs();
  }
  ~ForcedLevel() { force_kernel_level(best_kernel_level()); }
  ForcedLevel(const ForcedLevel&) = delete;
  ForcedLevel& operator=(const ForcedLevel&) = delete;

  // The form of kernel at this level ran, and no other vector form.
  void expect_ran(Kernel kernel) const {
    KernelLevel form = form_at(kernel, level_);
    EXPECT_TRUE(kernel_ran(kernel, form)) << name_of(form);
    for (KernelLevel other : {KernelLevel::ssse3, KernelLevel::avx2}) {
      if (other != form) {
        EXPECT_FALSE(kernel_ran(kernel, other)) << name_of(other);
      }
    }
  }

 private:
  KernelLevel level_;
};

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

TEST(Kernels, EachLevelHasItsTable) {
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(name_of(level));
    ForcedLevel forced(level);
    const Kernels& k = kernels();
    EXPECT_EQ(k.level, level);
    EXPECT_EQ(k.vector_runs, level != KernelLevel::portable);
    EXPECT_EQ(k.decode_triples == nullptr, level == KernelLevel::portable);
    if (level == KernelLevel::portable) {
      EXPECT_EQ(k.crc32, &crc32_portable);
      EXPECT_EQ(k.find_marker_candidate, &find_marker_candidate_portable);
      EXPECT_EQ(k.scan_runs, &scan_runs_portable);
    }
  }
  // A level above the processor's gives its best.
  EXPECT_EQ(force_kernel_level(KernelLevel::avx2), best_kernel_level());
  EXPECT_EQ(kernels().level, best_kernel_level());
}

TEST(Kernels, ChecksumAgreesWithThePortableFold) {
  std::mt19937 rng(1);
  std::vector<uint8_t> data(BLOCK_64K + 16);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(name_of(level));
    ForcedLevel forced(level);
    for (size_t n : edge_sizes()) {
      for (size_t offset : {0, 1, 7}) {
        const uint8_t* p = data.data() + offset;
        ASSERT_EQ(crc32_update(0x5EED, p, n), crc32_portable(0x5EED, p, n)) << n << "+" << offset;
      }
    }
    forget_kernel_runs();
    EXPECT_EQ(crc32_update(0, data.data(), BLOCK_64K), crc32_portable(0, data.data(), BLOCK_64K));
    forced.expect_ran(Kernel::crc32);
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
    SCOPED_TRACE(name_of(level));
    ForcedLevel forced(level);
    for (size_t n : edge_sizes()) {
      for (size_t at : {size_t{0}, n / 3, n > 9 ? n - 9 : 0, n > 8 ? n - 8 : 0, n}) {
        std::string text = text_of(n, at);
        // Exactly as long as the text, so that a read past its end shows.
        std::vector<uint8_t> bytes(text.begin(), text.end());
        const uint8_t* p = bytes.data();
        ASSERT_EQ(kernels().find_marker_candidate(p, p + n),
                  find_marker_candidate_portable(p, p + n))
            << text;
      }
    }
    forget_kernel_runs();
    std::string block = text_of(BLOCK_64K, BLOCK_64K - 20);
    auto p = reinterpret_cast<const uint8_t*>(block.data());
    const uint8_t* found = kernels().find_marker_candidate(p, p + BLOCK_64K);
    EXPECT_EQ(found, find_marker_candidate_portable(p, p + BLOCK_64K));
    EXPECT_NE(found, nullptr);
    forced.expect_ran(Kernel::marker_search);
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
      SCOPED_TRACE(::testing::Message() << name_of(level) << " " << marker);
      ForcedLevel forced(level);
      for (size_t n : edge_sizes()) {
        for (size_t at :
             {size_t{0}, n / 3, n > marker.size() ? n - marker.size() : 0, n > 8 ? n - 8 : 0, n}) {
          // Exactly as long as the text, so that a read past its end shows.
          std::vector<uint8_t> text = text_of(n, at);
          const uint8_t* p = text.data();
          ASSERT_EQ(kernels().find_bytes(p, p + n, needle, marker.size()),
                    find_bytes_portable(p, p + n, needle, marker.size()))
              << std::string(text.begin(), text.end());
        }
      }
      forget_kernel_runs();
      std::vector<uint8_t> block = text_of(BLOCK_64K, BLOCK_64K - 40);
      const uint8_t* p = block.data();
      const uint8_t* found = kernels().find_bytes(p, p + BLOCK_64K, needle, marker.size());
      EXPECT_EQ(found, find_bytes_portable(p, p + BLOCK_64K, needle, marker.size()));
      EXPECT_NE(found, nullptr);
      forced.expect_ran(Kernel::find_bytes);
    }
  }
}

// The Encoder's text for data, fed in one chunk.
std::string encoder_text(const std::vector<uint8_t>& data) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  Progress progress(reporter, static_cast<int64_t>(data.size()));
  int output = platform.create_output("OUT");
  {
    FileWriter writer(platform, output);
    Encoder encoder(writer, progress);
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
  {
    ForcedLevel forced(KernelLevel::portable);
    for (const auto& input : inputs) expected.push_back(encoder_text(input));
  }
  std::vector<uint8_t> block = runs_data(rng, BLOCK_64K);
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(name_of(level));
    std::string block_text;
    {
      ForcedLevel portable(KernelLevel::portable);
      block_text = encoder_text(block);
    }
    ForcedLevel forced(level);
    for (size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(encoder_text(inputs[i]), expected[i]) << "size " << inputs[i].size();
    }
    forget_kernel_runs();
    EXPECT_EQ(encoder_text(block), block_text);
    forced.expect_ran(Kernel::encode_runs);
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
PiecePasses piece_passes(std::vector<uint8_t> data) {
  PiecePasses passes;
  const int64_t n = static_cast<int64_t>(data.size());
  if (n == 0) return passes;
  int64_t leading = leading_run(data.data(), n);
  int64_t trailing = leading == n ? 0 : run_ending_at(data.data(), 0, n);
  if (leading < n) passes.span = scan_runs(data.data(), leading, n - trailing);
  std::vector<uint8_t> staging(PIECE_STAGING_SIZE);
  std::vector<uint8_t> out(static_cast<size_t>(2 * n + 256));
  PieceWriter writer(staging.data(), TextState{}, out.data());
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
  {
    ForcedLevel forced(KernelLevel::portable);
    for (const auto& input : inputs) expected.push_back(piece_passes(input));
  }
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(name_of(level));
    ForcedLevel forced(level);
    for (size_t i = 0; i + 1 < inputs.size(); ++i) {
      expect_same(piece_passes(inputs[i]), expected[i], inputs[i].size());
    }
    forget_kernel_runs();
    expect_same(piece_passes(inputs.back()), expected.back(), inputs.back().size());
    forced.expect_ran(Kernel::scan_runs);
    forced.expect_ran(Kernel::write_runs);
  }
}

// A decode of text in blocks of the given size: the bytes, the details
// and how often the screen was shown.
struct Decoded {
  std::vector<uint8_t> bytes;
  DecodeDetails details;
  int presents = 0;
  std::string batch_text;
};
Decoded decode(const std::string& text, int64_t block) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  platform.add_file("C:/IN.TXT", text);
  Decoded d;
  d.batch_text = decode_file(platform, reporter, platform.open_read("C:/IN.TXT"),
                             DecodeOptions{block}, d.details)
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
  std::vector<Decoded> expected;
  Decoded block_expected;
  {
    ForcedLevel forced(KernelLevel::portable);
    for (const std::string& text : texts) {
      for (int64_t block : blocks) expected.push_back(decode(text, block));
    }
    block_expected = decode(block_text, STREAM_BLOCK_SIZE);
  }
  for (KernelLevel level : runnable_levels()) {
    SCOPED_TRACE(name_of(level));
    ForcedLevel forced(level);
    size_t i = 0;
    for (const std::string& text : texts) {
      for (int64_t block : blocks) {
        expect_same(decode(text, block), expected[i++],
                    std::to_string(text.size()) + " chars, block " + std::to_string(block));
      }
    }
    forget_kernel_runs();
    expect_same(decode(block_text, STREAM_BLOCK_SIZE), block_expected, "64 KiB");
    forced.expect_ran(Kernel::decode_groups);
  }
}

}  // namespace
}  // namespace ruvo
