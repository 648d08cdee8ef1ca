// The codec's routines that vector instructions speed up, chosen once from
// one table for the processor the program runs on: the checksum, the
// marker search, the run walks and scans of the encoders and the group
// decoding. Each is called through the table once per block (or per piece
// of the parallel encoder), never per byte.
#pragma once

#include <cstddef>
#include <cstdint>

// The vector forms exist for x86-64 only; everywhere else the portable
// forms are all there is, and no x86 header is included.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_X86_KERNELS 1
#endif

namespace ruvo {

struct SymbolSpan;
struct Stretch;

// The forms of the kernels, each level with those below it.
enum class KernelLevel : uint8_t {
  portable,  // plain C++, on any processor
  ssse3,     // x86-64 with SSSE3, SSE4.1, the bit count and carry-less multiplication
  avx2,      // and AVX2
};
constexpr int KERNEL_LEVELS = 3;

struct Kernels {
  KernelLevel level;
  // The checksum's fold over a block (crc32_update).
  uint32_t (*crc32)(uint32_t accumulator, const uint8_t* data, size_t n);
  // The first complete marker in [p, e), or nullptr (find_marker).
  const uint8_t* (*find_marker_candidate)(const uint8_t* p, const uint8_t* e);
  // The parallel encoder's first pass over a piece (scan_runs).
  SymbolSpan (*scan_runs)(const uint8_t* p, int64_t s, int64_t e);
  // Whole triples of groups (the group decoder), or nullptr for none.
  int64_t (*decode_triples)(const uint8_t* p, int64_t triples, uint8_t* out);
  // The group decoder's data characters side by side, without line ends.
  int64_t (*join_lines)(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                        Stretch* stretches, int* count);
  // The run walks of the Encoder and of the parallel encoder's piece
  // writers are inlined into each writer with its state: they take their
  // vector form when this is set.
  bool vector_runs;
  // The first place of a needle in [p, e), or nullptr (the part markers).
  const uint8_t* (*find_bytes)(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                               size_t length);
};

// The table in force: the best this processor runs, unless a test forced
// another.
const Kernels& kernels();

// The highest level this processor runs.
KernelLevel best_kernel_level();

// For tests: puts the table of `level` in force, or of the best level this
// processor runs if that is lower; returns the level put in force. Only
// between operations, while no helper thread runs.
KernelLevel force_kernel_level(KernelLevel level);

// Which forms have run, so that tests can tell which kernel actually did
// the work. The kernels note it themselves, once per call.
enum class Kernel : uint8_t {
  crc32,
  marker_search,
  encode_runs,  // the Encoder's run walk
  scan_runs,
  write_runs,  // the piece writers' run walk
  decode_groups,
  find_bytes,
};
void note_kernel_run(Kernel kernel, KernelLevel form);
bool kernel_ran(Kernel kernel, KernelLevel form);
void forget_kernel_runs();

}  // namespace ruvo
