// Test support: the vector kernel tables this processor can run, each to be checked against the scalar code.
#pragma once

#include "bc/simd.h"

#include <string>
#include <vector>

namespace converter::test {

inline std::vector<const BlockKernels*> kernels_to_test() {
    std::vector<const BlockKernels*> all;
    for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2})
        if (const BlockKernels* k = block_kernels(level)) all.push_back(k);
    return all;
}

inline std::string level_name(const BlockKernels* k) { return k->level == SimdLevel::avx2 ? "AVX2" : "SSE2"; }

}  // namespace converter::test
