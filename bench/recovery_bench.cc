// Recovery data for a 100 MB file in 200 data shards and 20 recovery
// shards (and 20 more, asked for later), made and used stripe by stripe as
// a streaming caller would, once with each multiply-add kernel this
// processor runs (the portable level forced as the others are):
//   recovery_bench [--benchmark_filter=...]
// The MB/s counter is of the file's bytes (10^6 bytes a second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/file_stream.h"
#include "recovery/gf16_kernels.h"
#include "recovery/record_text.h"
#include "recovery/reed_solomon.h"
#include "report/reporter.h"

namespace ruvo::recovery {
namespace {

constexpr size_t FILE_BYTES = 100'000'000;
constexpr int DATA_SHARDS = 200;
constexpr int RECOVERY_SHARDS = 20;
constexpr size_t SHARD_BYTES = FILE_BYTES / DATA_SHARDS;
// The slice of each shard in one stripe: 220 slices of 32 KiB, about 7 MiB
// of stripe buffers for a caller that reads them from files.
constexpr size_t SLICE_BYTES = 32 << 10;

const std::vector<uint8_t>& file() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(FILE_BYTES);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < v.size(); i += 8) {
      uint64_t x = rng();
      std::copy_n(reinterpret_cast<const uint8_t*>(&x), 8, v.data() + i);
    }
    return v;
  }();
  return bytes;
}

// All recovery shards of the file, as the repair benchmark reads them.
const std::vector<uint8_t>& recovery_data(const ReedSolomon& code) {
  static const std::vector<uint8_t> bytes = [&] {
    std::vector<uint8_t> v(SHARD_BYTES * RECOVERY_SHARDS);
    std::vector<const uint8_t*> in(DATA_SHARDS);
    std::vector<uint8_t*> out(RECOVERY_SHARDS);
    for (int j = 0; j < DATA_SHARDS; ++j) in[j] = file().data() + j * SHARD_BYTES;
    for (int r = 0; r < RECOVERY_SHARDS; ++r) out[r] = v.data() + r * SHARD_BYTES;
    code.encode(in, out, SHARD_BYTES);
    return v;
  }();
  return bytes;
}

void count_file_bytes(benchmark::State& state) {
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(FILE_BYTES) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// Recovery shards first to first + 19 (0 for a first split; 20 for the
// parts STEM.R21 on, written later on request).
void BM_CreateRecovery(benchmark::State& state, KernelLevel level, int first) {
  std::optional<ReedSolomon> code =
      ReedSolomon::make_from(DATA_SHARDS, first, RECOVERY_SHARDS, gf16::kernels_at(level));
  const std::vector<uint8_t>& data = file();
  std::vector<uint8_t> slices(SLICE_BYTES * RECOVERY_SHARDS);
  std::vector<const uint8_t*> in(DATA_SHARDS);
  std::vector<uint8_t*> out(RECOVERY_SHARDS);
  for (int r = 0; r < RECOVERY_SHARDS; ++r) out[r] = slices.data() + r * SLICE_BYTES;
  for (auto _ : state) {
    for (size_t at = 0; at < SHARD_BYTES; at += SLICE_BYTES) {
      size_t n = std::min(SLICE_BYTES, SHARD_BYTES - at);
      for (int j = 0; j < DATA_SHARDS; ++j) in[j] = data.data() + j * SHARD_BYTES + at;
      code->encode(in, out, n);
      benchmark::DoNotOptimize(slices.data());
    }
  }
  count_file_bytes(state);
}

// Twenty data shards lost at random, rebuilt from the other 180 and the
// twenty recovery shards; the plan is made inside each round.
void BM_RepairLostShards(benchmark::State& state, KernelLevel level) {
  std::optional<ReedSolomon> code =
      ReedSolomon::make(DATA_SHARDS, RECOVERY_SHARDS, gf16::kernels_at(level));
  const std::vector<uint8_t>& data = file();
  const std::vector<uint8_t>& recovery = recovery_data(*code);
  std::vector<int> shards(DATA_SHARDS);
  std::iota(shards.begin(), shards.end(), 0);
  std::shuffle(shards.begin(), shards.end(), std::mt19937(2));
  std::vector<int> present(shards.begin() + RECOVERY_SHARDS, shards.end());
  for (int r = 0; r < RECOVERY_SHARDS; ++r) present.push_back(DATA_SHARDS + r);
  std::vector<uint8_t> slices(SLICE_BYTES * RECOVERY_SHARDS);
  std::vector<uint8_t*> out(RECOVERY_SHARDS);
  for (int i = 0; i < RECOVERY_SHARDS; ++i) out[i] = slices.data() + i * SLICE_BYTES;
  std::vector<const uint8_t*> in(DATA_SHARDS);
  for (auto _ : state) {
    std::optional<Repair> repair = Repair::plan(*code, present);
    for (size_t at = 0; at < SHARD_BYTES; at += SLICE_BYTES) {
      size_t n = std::min(SLICE_BYTES, SHARD_BYTES - at);
      for (size_t k = 0; k < repair->inputs().size(); ++k) {
        int shard = repair->inputs()[k];
        in[k] = shard < DATA_SHARDS
                    ? data.data() + static_cast<size_t>(shard) * SHARD_BYTES + at
                    : recovery.data() + static_cast<size_t>(shard - DATA_SHARDS) * SHARD_BYTES + at;
      }
      repair->rebuild(in, out, n);
      benchmark::DoNotOptimize(slices.data());
    }
  }
  count_file_bytes(state);
}

// The kernel alone, on regions that stay in the first-level cache.
void BM_MulAdd(benchmark::State& state, KernelLevel level) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> src(file().begin(), file().begin() + static_cast<std::ptrdiff_t>(bytes));
  std::vector<uint8_t> dst(bytes);
  const gf16::Multiplier m = gf16::make_multiplier(0x9A3B);
  const gf16::MulAddFunction mul_add = gf16::kernels_at(level).mul_add;
  for (auto _ : state) {
    mul_add(dst.data(), src.data(), bytes, m);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The records of recovery parts read back from their text: 4096 records of
// 4 KiB of random bytes, about 21 MB of text, from an in-memory file. The
// MB/s counter is of the payloads' bytes.
void BM_ReadRecords(benchmark::State& state) {
  constexpr size_t RECORDS = 4096;
  constexpr size_t PAYLOAD_BYTES = 4096;
  test::FakePlatform platform;
  SilentReporter reporter;
  const int handle = platform.create_output("R.TXT");
  {
    FileWriter out(platform, handle);
    RecordWriter writer(reporter);
    for (size_t i = 0; i < RECORDS; ++i) {
      writer.write(out, static_cast<uint32_t>(i), file().data() + i * PAYLOAD_BYTES, PAYLOAD_BYTES);
    }
    out.flush();
  }
  platform.close(handle);
  const auto end = static_cast<int64_t>(platform.file_text("C:/R.TXT").size());
  for (auto _ : state) {
    RecordReader reader(platform, "C:/R.TXT", 0, end, [](uint32_t number) {
      return number < RECORDS ? static_cast<int64_t>(PAYLOAD_BYTES) : int64_t{-1};
    });
    Record record;
    uint32_t least = 0;
    while (reader.next(least, record)) least = record.number + 1;
    if (least != RECORDS) state.SkipWithError("records lost");
  }
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(RECORDS * PAYLOAD_BYTES) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo::recovery

int main(int argc, char** argv) {
  using namespace ruvo;
  // The file is made before the clock runs, not in the first benchmark.
  recovery::file();
  for (KernelLevel level : runnable_levels()) {
    std::string name = level_name(level);
    benchmark::RegisterBenchmark(("BM_CreateRecovery/200+20/" + name).c_str(),
                                 recovery::BM_CreateRecovery, level, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_CreateRecovery/200+20_from_21/" + name).c_str(),
                                 recovery::BM_CreateRecovery, level, 20)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_RepairLostShards/20_of_200/" + name).c_str(),
                                 recovery::BM_RepairLostShards, level)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_MulAdd/" + name).c_str(), recovery::BM_MulAdd, level)
        ->Arg(1 << 10)
        ->Arg(8 << 10);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
