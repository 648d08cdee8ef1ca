// The codec's routines that vector instructions speed up, one table of them
// for each kernel level: the checksum, the marker search, the run staging
// and scans of the encoders and the group decoding. Each is called through the
// table once per block (or per piece of the parallel encoder), never per
// byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_levels.h"

namespace ruvo {

struct SymbolSpan;
struct Stretch;
struct LineLayout;
struct StagingCursor;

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
  // Whether the runs are found by vector comparisons at this level (the
  // staging of runs below and the scan).
  bool vector_runs;
  // The staging of short runs by the Encoder and the piece writers
  // (codec/run_staging.h).
  const uint8_t* (*stage_runs)(const uint8_t* p, const uint8_t* end, StagingCursor& at,
                               const uint8_t* room_end);
  // The first place of a needle in [p, e), or nullptr (the part markers).
  const uint8_t* (*find_bytes)(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                               size_t length);
  // The chunked decoder's copy of clean lines and its count of count
  // characters (codec/group_kernels.h).
  int64_t (*copy_clean_lines)(const uint8_t* p, int64_t lines, LineLayout layout, uint8_t* out);
  int64_t (*count_characters)(const uint8_t* p, int64_t n);
  // Its run of groups of the usual form, or nullptr for none.
  int64_t (*decode_groups)(const uint8_t* p, int64_t groups, uint8_t* out);
};

// The table of the best level this processor runs, chosen on first use.
const Kernels& kernels();

// The table of level, or of the best level this processor runs if that is
// lower: for tests and benchmarks, which hand it to what they drive.
const Kernels& kernels_at(KernelLevel level);

}  // namespace ruvo
