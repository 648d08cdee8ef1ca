// What the processor offers to the codec's vector routines, asked once.
#pragma once

namespace ruvo {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_X86_KERNELS 1

inline bool cpu_has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
// The bit count instruction with the shuffles of ssse3, for the run scans.
inline bool cpu_has_popcnt_ssse3() {
  static const bool supported = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("ssse3");
  return supported;
}
inline bool cpu_has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
inline bool cpu_has_clmul() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}
#else
inline bool cpu_has_ssse3() { return false; }
inline bool cpu_has_popcnt_ssse3() { return false; }
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_clmul() { return false; }
#endif

}  // namespace ruvo
