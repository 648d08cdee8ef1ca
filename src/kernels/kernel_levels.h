// The levels of the vector kernels and the one choice among them. Each
// family of kernels (the codec's, the field arithmetic's) is a table of
// routines for each level. Production code takes the table of the best
// level this processor runs, chosen once; a test or a benchmark asks for the
// table of a level and hands it to what it drives, so that nothing it does
// changes what the rest of the program runs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The vector forms exist for x86-64 and, for the field arithmetic, for
// AArch64 (whose NEON every processor has); everywhere else the portable
// forms are all there is, and no vector header is included.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_X86_KERNELS 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_NEON_KERNELS 1
#endif

namespace ruvo {

// The forms of the kernels, each level with those below it.
enum class KernelLevel : uint8_t {
  portable,  // plain C++, on any processor
  ssse3,     // x86-64 with SSSE3, SSE4.1, the bit count and carry-less multiplication
  avx2,      // and AVX2
  avx512,    // and AVX-512 (F, BW, VL, VBMI) with its carry-less multiply and GFNI
  // AArch64's one vector level stands where SSSE3 stands on x86-64: its
  // 128-bit table lookups do what SSSE3's byte shuffles do. A family with
  // no NEON forms holds its portable table there.
  neon = ssse3,
};
inline constexpr int KERNEL_LEVELS = 4;

// The level's name in test and benchmark output.
const char* level_name(KernelLevel level);

// The highest level this processor runs, found on first use.
KernelLevel best_kernel_level();

// Every level this processor runs, lowest first.
std::span<const KernelLevel> runnable_levels();

// A family of kernels: its table for each level, lowest first. Where this
// build has no forms of a level, that level holds the table below it.
template <typename Table>
class KernelFamily {
 public:
  constexpr explicit KernelFamily(const std::array<Table, KERNEL_LEVELS>& tables)
      : tables_(tables) {}

  // The table of level, or of the best level this processor runs if that
  // is lower.
  const Table& at(KernelLevel level) const {
    return tables_[static_cast<size_t>(std::min(level, best_kernel_level()))];
  }
  const Table& best() const { return at(best_kernel_level()); }

 private:
  std::array<Table, KERNEL_LEVELS> tables_;
};

}  // namespace ruvo
