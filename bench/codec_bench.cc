// The encoder's and the checksum's inner loops on in-memory data.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codec/crc32.h"
#include "codec/encoder.h"
#include "codec/kernels.h"
#include "codec/parallel_encoder.h"
#include "codec/piece_writer.h"
#include "fake_platform.h"
#include "interactive/screen_reporter.h"

namespace ruvo {
namespace {

// Writes go nowhere, so that only the encoder is measured.
class SinkPlatform : public test::FakePlatform {
 public:
  int64_t write(int, const uint8_t*, int64_t n) override { return n; }
};

std::vector<uint8_t> make_input(bool runs) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v;
  v.reserve(16 << 20);
  while (v.size() < (16u << 20)) {
    size_t length = runs ? 1 + rng() % 12 : 1;
    v.insert(v.end(), length, static_cast<uint8_t>(rng()));
  }
  return v;
}

void encode(benchmark::State& state, bool runs) {
  std::vector<uint8_t> input = make_input(runs);
  SinkPlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  int output = platform.create_output("OUT");
  for (auto _ : state) {
    Progress progress(reporter, static_cast<int64_t>(input.size()));
    FileWriter writer(platform, output);
    Encoder encoder(writer, progress);
    for (size_t at = 0; at < input.size(); at += STREAM_BLOCK_SIZE) {
      encoder.feed(input.data() + at, std::min<size_t>(STREAM_BLOCK_SIZE, input.size() - at));
    }
    encoder.finish();
    writer.flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_EncodeRandom(benchmark::State& state) { encode(state, false); }
void BM_EncodeRuns(benchmark::State& state) { encode(state, true); }

// The whole of encode_file on an in-memory input, with the parallel
// encoder of this machine (state.range(0) helpers, 0 for the Encoder alone).
void encode_file_in_memory(benchmark::State& state, bool runs) {
  std::vector<uint8_t> input = make_input(runs);
  SinkPlatform platform;
  platform.add_file("C:/IN.BIN", input);
  Screen screen(platform);
  ScreenReporter reporter(screen);
  EncodeOptions options;
  options.encoder = EncoderChoice::single;
  if (state.range(0) > 0) {
    options.encoder = EncoderChoice::parallel;
    options.parallel = default_parallel_options();
    options.parallel.workers = static_cast<int>(state.range(0));
  }
  for (auto _ : state) {
    int handle = platform.open_read("C:/IN.BIN");
    encode_file(platform, reporter, handle, derive_names("C:/IN.BIN"),
                static_cast<int64_t>(input.size()), options);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_EncodeFileRandom(benchmark::State& state) { encode_file_in_memory(state, false); }
void BM_EncodeFileRuns(benchmark::State& state) { encode_file_in_memory(state, true); }

// The parallel encoder's second pass alone, on one thread: the text of
// the runs of the input, piece after piece.
void pieces(benchmark::State& state, bool runs) {
  std::vector<uint8_t> input = make_input(runs);
  constexpr int64_t PIECE = 128 * 1024;
  std::vector<uint8_t> staging(PIECE_STAGING_SIZE);
  std::vector<uint8_t> out(static_cast<size_t>(PIECE) * 2);
  for (auto _ : state) {
    for (size_t at = 0; at + PIECE <= input.size(); at += PIECE) {
      PieceWriter writer(staging.data(), TextState{}, out.data());
      const uint8_t* p = input.data() + at;
      writer.runs(p, p + PIECE - run_ending_at(p, 0, PIECE));
      benchmark::DoNotOptimize(writer.flush());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// The parallel encoder's first pass alone, on one thread: the figures of
// the runs of the input, piece after piece.
void scans(benchmark::State& state, bool runs) {
  std::vector<uint8_t> input = make_input(runs);
  constexpr int64_t PIECE = 128 * 1024;
  for (auto _ : state) {
    for (size_t at = 0; at + PIECE <= input.size(); at += PIECE) {
      const uint8_t* p = input.data() + at;
      benchmark::DoNotOptimize(
          scan_runs(p, leading_run(p, PIECE), PIECE - run_ending_at(p, 0, PIECE)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ScansRandom(benchmark::State& state) { scans(state, false); }
void BM_ScansRuns(benchmark::State& state) { scans(state, true); }
void BM_PiecesRandom(benchmark::State& state) { pieces(state, false); }
void BM_PiecesRuns(benchmark::State& state) { pieces(state, true); }

// The checksum's fold of each level, over a block that stays in the
// first-level cache and over 16 MiB from memory. A level this processor
// lacks measures its best.
void BM_Crc32(benchmark::State& state, KernelLevel level) {
  std::vector<uint8_t> input = make_input(false);
  input.resize(static_cast<size_t>(state.range(0)));
  const Kernels& k = kernels_at(level);
  uint32_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = k.crc32(crc, input.data(), input.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_EncodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScansRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScansRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PiecesRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PiecesRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Crc32, portable, KernelLevel::portable)->Arg(16 << 10)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_Crc32, ssse3, KernelLevel::ssse3)->Arg(16 << 10)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_Crc32, avx512, KernelLevel::avx512)->Arg(16 << 10)->Arg(16 << 20);
// The whole encode with 0 (the one-thread encoder), 2, 4 and 12 helpers.
void helper_counts(benchmark::internal::Benchmark* b) {
  for (int helpers : {0, 2, 4, 12}) b->Arg(helpers);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_EncodeFileRandom)->Apply(helper_counts);
BENCHMARK(BM_EncodeFileRuns)->Apply(helper_counts);

}  // namespace
}  // namespace ruvo

BENCHMARK_MAIN();
