// The block kernels in AVX2 lanes: eight blocks at a time. This file alone is compiled with -mavx2, and its
// kernels are reached only through block_kernels() after the CPU check, so the library still runs on processors
// without AVX2.
#include "bc/simd.h"
#include "bc/simd_avx2.h"
#include "bc/simd_kernels.h"
#include "bc/simd_bc1_hq_kernels.h"

namespace converter {

extern const BlockKernels avx2_block_kernels;
const BlockKernels avx2_block_kernels = {
    SimdLevel::avx2,       kLanes,
    encode_bc1_run_kernel, encode_bc1_blocks_kernel,
    decode_bc1_run_kernel, decode_bc2_run_kernel,
    decode_bc3_run_kernel, reencode_color_run_kernel,
    encode_bc1_hq_run_kernel, encode_bc1_hq_blocks_kernel,
    encode_bc1_exhaustive_run_kernel, encode_bc1_exhaustive_blocks_kernel,
    encode_bc1_hq_four_color_run_kernel, encode_bc1_hq_four_color_blocks_kernel,
};

}  // namespace converter
