// The run-time choice of vector kernels.
#include "bc/simd.h"

namespace converter {

extern const BlockKernels sse2_block_kernels;
extern const BlockKernels avx2_block_kernels;

bool cpu_supports_avx2() {
    // The compiler's check also asks the system whether it saves the 256-bit registers (XGETBV). Its table is
    // normally filled by a start-up constructor; filling it again is harmless and covers callers that run first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

SimdLevel best_simd_level() {
#if defined(CONVERTER_SCALAR_ONLY)
    return SimdLevel::scalar;
#else
    return cpu_supports_avx2() ? SimdLevel::avx2 : SimdLevel::sse2;
#endif
}

const BlockKernels* block_kernels(SimdLevel level) {
    switch (level) {
    case SimdLevel::sse2: return &sse2_block_kernels;
    case SimdLevel::avx2: return cpu_supports_avx2() ? &avx2_block_kernels : nullptr;
    case SimdLevel::scalar: break;
    }
    return nullptr;
}

const BlockKernels* best_block_kernels() { return block_kernels(best_simd_level()); }

}  // namespace converter
