// A systematic erasure code over GF(2^16): N data shards are kept as they
// are, and R recovery shards are computed from them, so that any N of the
// N + R shards give back every data shard.
//
// Recovery shard r holds, symbol by symbol, the sum over the data shards j
// of coefficient(r, j) * data[j], with coefficient(r, j) = 1 / (x_r + y_j),
// x_r = FFFFh - r and y_j = j: a Cauchy matrix. Every square submatrix of a
// Cauchy matrix with distinct points is invertible, so every choice of N
// shards out of N + R can be solved; there are no unlucky loss patterns.
//
// Shards are byte strings of one even length, read as 16-bit symbols, low
// byte first. Every symbol position is coded on its own, so a caller works
// on one stripe at a time, a slice of the same byte range in every shard,
// with buffers of its own: a large file streams through in stripes, and the
// code itself holds only its factors (prepared for the kernels while they
// take at most 4 MiB: 192 bytes for each of the R x N, or missing x N, and
// prepared tile by tile beyond). Neither class keeps state between calls,
// so one code or plan may serve several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recovery/gf16_kernels.h"

namespace ruvo::recovery {

// The points x_r and y_j must all differ, which holds while N + R is at
// most the size of the field.
inline constexpr int MAX_SHARDS = 65536;

class ReedSolomon {
 public:
  // N at least 1, R at least 0, N + R at most MAX_SHARDS; none otherwise.
  // The code, and every repair planned for it, works with the kernels given.
  static std::optional<ReedSolomon> make(int data_shards, int recovery_shards,
                                         const gf16::Kernels& kernels = gf16::kernels());
  // The code's recovery shards from first_recovery on: its recovery shard r
  // is shard first_recovery + r of the whole code, as written later for
  // the same data. N + first_recovery + R at most MAX_SHARDS.
  static std::optional<ReedSolomon> make_from(int data_shards, int first_recovery,
                                              int recovery_shards,
                                              const gf16::Kernels& kernels = gf16::kernels());

  int data_shards() const { return data_shards_; }
  int recovery_shards() const { return recovery_shards_; }
  int first_recovery() const { return first_recovery_; }
  const gf16::Kernels& kernels() const { return *kernels_; }

  // 1 / ((FFFFh - r) xor j), the factor of data shard j in recovery shard r.
  static uint16_t coefficient(int recovery, int data);

  // One stripe: recovery[r] = sum of coefficient(r, j) * data[j], for the
  // `bytes` bytes at each pointer (even; the same range of every shard).
  // data has N pointers, recovery R; the recovery slices are overwritten
  // and must not overlap each other or any data slice.
  void encode(std::span<const uint8_t* const> data, std::span<uint8_t* const> recovery,
              size_t bytes) const;

 private:
  ReedSolomon(int data_shards, int first_recovery, int recovery_shards,
              const gf16::Kernels& kernels);

  int data_shards_;
  int first_recovery_;
  int recovery_shards_;
  const gf16::Kernels* kernels_;
  // R x N, row by row; empty when they would take more memory than is
  // worth keeping, and prepared for each stripe instead.
  std::vector<gf16::Multiplier> prepared_;
};

// How to rebuild the missing data shards from those at hand, worked out once
// for a loss pattern and then applied to every stripe. Shards are numbered
// 0 to N - 1 for the data shards and N to N + R - 1 for the recovery shards.
class Repair {
 public:
  // present lists the shards at hand, in any order. None when an index is
  // out of range or repeated, or when fewer than N distinct shards are
  // present. When more than N are present, all present data shards are used
  // and the recovery shards of lowest index after them.
  static std::optional<Repair> plan(const ReedSolomon& code, std::span<const int> present);

  // The data shards to rebuild, in ascending order; empty when none is
  // missing.
  const std::vector<int>& missing() const { return missing_; }
  // The shards rebuild reads, in the order it takes them: the present data
  // shards in ascending order, then the recovery shards used. Empty when
  // nothing is missing.
  const std::vector<int>& inputs() const { return inputs_; }

  // The factor of input k in missing shard i.
  uint16_t factor(int i, int k) const {
    return factors_[static_cast<size_t>(i) * inputs_.size() + static_cast<size_t>(k)];
  }

  // One stripe: inputs[k] is the slice of shard inputs()[k], outputs[i]
  // receives the slice of shard missing()[i]; `bytes` bytes at each pointer
  // (even). The output slices are overwritten and must not overlap each
  // other or any input slice.
  void rebuild(std::span<const uint8_t* const> inputs, std::span<uint8_t* const> outputs,
               size_t bytes) const;

 private:
  Repair() = default;

  const gf16::Kernels* kernels_ = nullptr;
  std::vector<int> missing_;
  std::vector<int> inputs_;
  std::vector<uint16_t> factors_;           // missing x inputs, row by row
  std::vector<gf16::Multiplier> prepared_;  // the same, prepared, or empty
};

}  // namespace ruvo::recovery
