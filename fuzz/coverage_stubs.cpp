// The replay programs run the fuzz targets without libFuzzer, over code built
// with its coverage instrumentation: these do-nothing callbacks stand in for
// libFuzzer's, so that a build without a sanitizer runtime links. Weak, so
// that a sanitizer runtime's own definitions win where there is one.
#include <cstddef>
#include <cstdint>

#define PNGFILTER_WEAK extern "C" __attribute__((weak, visibility("default")))

PNGFILTER_WEAK void __sanitizer_cov_8bit_counters_init(uint8_t *, uint8_t *) {}
PNGFILTER_WEAK void __sanitizer_cov_bool_flag_init(bool *, bool *) {}
PNGFILTER_WEAK void __sanitizer_cov_pcs_init(const uintptr_t *, const uintptr_t *) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_pc_guard_init(uint32_t *, uint32_t *) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_pc_guard(uint32_t *) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_pc_indir(uintptr_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_cmp1(uint8_t, uint8_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_cmp2(uint16_t, uint16_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_cmp4(uint32_t, uint32_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_cmp8(uint64_t, uint64_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_const_cmp1(uint8_t, uint8_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_const_cmp2(uint16_t, uint16_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_const_cmp4(uint32_t, uint32_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_const_cmp8(uint64_t, uint64_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_switch(uint64_t, uint64_t *) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_div4(uint32_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_div8(uint64_t) {}
PNGFILTER_WEAK void __sanitizer_cov_trace_gep(uintptr_t) {}
// The deepest stack seen, which the instrumented functions update.
PNGFILTER_WEAK thread_local uintptr_t __sancov_lowest_stack = 0;
