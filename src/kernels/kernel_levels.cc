#include "kernels/kernel_levels.h"

namespace ruvo {

namespace {

constexpr std::array<KernelLevel, KERNEL_LEVELS> LEVELS = {
    KernelLevel::portable, KernelLevel::ssse3, KernelLevel::avx2, KernelLevel::avx512};

#ifdef RUVO_X86_KERNELS
// Everything the 512-bit kernels use: the wide registers with byte and
// word forms and masks on 128- and 256-bit registers too, byte permutes,
// and the carry-less and field multiplies on the wide registers.
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("gfni");
}
#endif

KernelLevel find_best_level() {
#ifdef RUVO_X86_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul")) {
    if (!__builtin_cpu_supports("avx2")) return KernelLevel::ssse3;
    return has_avx512() ? KernelLevel::avx512 : KernelLevel::avx2;
  }
#endif
#ifdef RUVO_NEON_KERNELS
  return KernelLevel::neon;
#else
  return KernelLevel::portable;
#endif
}

}  // namespace

const char* level_name(KernelLevel level) {
  switch (level) {
    case KernelLevel::portable:
      return "portable";
    case KernelLevel::ssse3:
#ifdef RUVO_NEON_KERNELS
      return "neon";
#else
      return "ssse3";
#endif
    case KernelLevel::avx2:
      return "avx2";
    case KernelLevel::avx512:
      return "avx512";
  }
  return "?";
}

KernelLevel best_kernel_level() {
  static const KernelLevel best = find_best_level();
  return best;
}

std::span<const KernelLevel> runnable_levels() {
  return std::span(LEVELS).first(static_cast<size_t>(best_kernel_level()) + 1);
}

}  // namespace ruvo
