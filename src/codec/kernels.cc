#include "codec/kernels.h"

#include <algorithm>
#include <atomic>

#include "codec/crc32.h"
#include "codec/group_kernels.h"
#include "codec/marker_search.h"
#include "codec/run_scan.h"

namespace ruvo {

namespace {

constexpr Kernels PORTABLE{KernelLevel::portable,
                           crc32_portable,
                           find_marker_candidate_portable,
                           scan_runs_portable,
                           nullptr,
                           join_lines_portable,
                           false,
                           find_bytes_portable};

#ifdef RUVO_X86_KERNELS
// SSE2 is part of every x86-64 processor: the searches need nothing more.
constexpr Kernels SSSE3{KernelLevel::ssse3,
                        crc32_clmul,
                        find_marker_candidate_sse2,
                        scan_runs_popcnt,
                        decode_triples_ssse3,
                        join_lines_sse2,
                        true,
                        find_bytes_sse2};
constexpr Kernels AVX2{KernelLevel::avx2,
                       crc32_clmul,
                       find_marker_candidate_avx2,
                       scan_runs_popcnt,
                       decode_triples_avx2,
                       join_lines_sse2,
                       true,
                       find_bytes_avx2};

bool runs_ssse3_level() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
}
#endif

const Kernels& table(KernelLevel level) {
#ifdef RUVO_X86_KERNELS
  switch (level) {
    case KernelLevel::portable:
      break;
    case KernelLevel::ssse3:
      return SSSE3;
    case KernelLevel::avx2:
      return AVX2;
  }
#else
  (void)level;
#endif
  return PORTABLE;
}

// Set by force_kernel_level alone.
const Kernels* forced = nullptr;

// A bit for each kernel and form that has run.
std::atomic<uint32_t> kernel_runs{0};

uint32_t run_bit(Kernel kernel, KernelLevel form) {
  return uint32_t{1} << (static_cast<int>(kernel) * KERNEL_LEVELS + static_cast<int>(form));
}

}  // namespace

KernelLevel best_kernel_level() {
  static const KernelLevel best = [] {
#ifdef RUVO_X86_KERNELS
    if (runs_ssse3_level()) {
      return __builtin_cpu_supports("avx2") ? KernelLevel::avx2 : KernelLevel::ssse3;
    }
#endif
    return KernelLevel::portable;
  }();
  return best;
}

const Kernels& kernels() {
  if (forced != nullptr) return *forced;
  static const Kernels& best = table(best_kernel_level());
  return best;
}

KernelLevel force_kernel_level(KernelLevel level) {
  level = std::min(level, best_kernel_level());
  forced = &table(level);
  return level;
}

void note_kernel_run(Kernel kernel, KernelLevel form) {
  // Noted once: after the first call a load that finds the bit set is all
  // it costs, and the threads of the parallel encoder never contend for it.
  uint32_t bit = run_bit(kernel, form);
  if ((kernel_runs.load(std::memory_order_relaxed) & bit) == 0) {
    kernel_runs.fetch_or(bit, std::memory_order_relaxed);
  }
}

bool kernel_ran(Kernel kernel, KernelLevel form) {
  return (kernel_runs.load(std::memory_order_relaxed) & run_bit(kernel, form)) != 0;
}

void forget_kernel_runs() { kernel_runs.store(0, std::memory_order_relaxed); }

}  // namespace ruvo
