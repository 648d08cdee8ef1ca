/*
 * Builds one constant table of routine pointers per kernel level and hands out references to them.
 * With RUVO_X86_KERNELS defined the four tables differ; otherwise the portable one fills every
 * place. kernels() settles on one table for the whole process, while kernels_at() looks one up at
 * each call.
 */
#include "codec/kernels.h"

#include "codec/crc32.h"
#include "codec/group_kernels.h"
#include "codec/marker_search.h"
#include "codec/run_scan.h"
#include "codec/run_staging.h"

namespace ruvo {

namespace {

// The entries are matched to the members of Kernels by position alone. decode_triples and
// decode_groups share a signature, so swapping them would still compile. Both are null here, so
// callers must test them before a call.
constexpr Kernels PORTABLE{KernelLevel::portable,
                           crc32_portable,
                           find_marker_candidate_portable,
                           scan_runs_portable,
                           nullptr,
                           join_lines_portable,
                           false,
                           stage_runs_portable,
                           find_bytes_portable,
                           copy_clean_lines_portable,
                           count_characters_portable,
                           nullptr};

#ifdef RUVO_X86_KERNELS
// SSE2 is part of every x86-64 processor: the searches need nothing more.
constexpr Kernels SSSE3{KernelLevel::ssse3,
                        crc32_clmul,
                        find_marker_candidate_sse2,
                        scan_runs_popcnt,
                        decode_triples_ssse3,
                        join_lines_sse2,
                        true,
                        stage_runs_ssse3,
                        find_bytes_sse2,
                        copy_clean_lines_sse2,
                        count_characters_sse2,
                        decode_groups_ssse3};
constexpr Kernels AVX2{KernelLevel::avx2,
                       crc32_clmul,
                       find_marker_candidate_avx2,
                       scan_runs_popcnt,
                       decode_triples_avx2,
                       join_lines_sse2,
                       true,
                       stage_runs_ssse3,
                       find_bytes_avx2,
                       copy_clean_lines_avx2,
                       count_characters_avx2,
                       decode_groups_avx2};
// AVX-512 adds the checksum's fold of 512-bit registers and the groups
// twelve at a time; the other routines are AVX2's.
constexpr Kernels AVX512 = [] {
  // Starting from a copy, a member set in AVX2 carries over here unless overridden; level must be,
  // or the table would report avx2.
  Kernels avx512 = AVX2;
  avx512.level = KernelLevel::avx512;
  avx512.crc32 = crc32_wide_clmul;
  avx512.decode_groups = decode_groups_avx512;
  return avx512;
}();
constexpr KernelFamily<Kernels> CODEC_KERNELS({PORTABLE, SSSE3, AVX2, AVX512});
#else
// Asking for avx2 here yields a table whose level reads portable.
constexpr KernelFamily<Kernels> CODEC_KERNELS({PORTABLE, PORTABLE, PORTABLE, PORTABLE});
#endif

}  // namespace

const Kernels& kernels() {
  // The static is initialised once, even when threads race to the first call.
  static const Kernels& best = CODEC_KERNELS.best();
  return best;
}

const Kernels& kernels_at(KernelLevel level) { return CODEC_KERNELS.at(level); }

}  // namespace ruvo
