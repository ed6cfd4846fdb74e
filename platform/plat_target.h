// Code built for a processor level above the build's baseline (the SIMD
// levels a caller picks at run time): every function defined between
// PLAT_TARGET_BEGIN("avx2") and PLAT_TARGET_END carries the target. GCC and
// clang spell that differently.
#pragma once

#define PLAT_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define PLAT_TARGET_BEGIN(t) PLAT_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define PLAT_TARGET_END PLAT_PRAGMA(clang attribute pop)
#else
#define PLAT_TARGET_BEGIN(t) PLAT_PRAGMA(GCC push_options) PLAT_PRAGMA(GCC target(t))
#define PLAT_TARGET_END PLAT_PRAGMA(GCC pop_options)
#endif

// Whether the processor has AVX-512 F, BW, VL and DQ and the system runs
// them: the compiler's feature check also asks that the system saves the
// opmask and ZMM state across context switches.
inline bool plat_cpu_has_avx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}
