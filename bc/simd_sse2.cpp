// The block kernels in SSE2 lanes: four blocks at a time, on every x86-64 processor.
#include "bc/simd.h"
#include "bc/simd_sse2.h"
#include "bc/simd_kernels.h"
#include "bc/simd_bc1_hq_kernels.h"

namespace converter {

extern const BlockKernels sse2_block_kernels;
const BlockKernels sse2_block_kernels = {
    SimdLevel::sse2,       kLanes,
    encode_bc1_run_kernel, encode_bc1_blocks_kernel,
    decode_bc1_run_kernel, decode_bc2_run_kernel,
    decode_bc3_run_kernel, reencode_color_run_kernel,
    encode_bc1_hq_run_kernel, encode_bc1_hq_blocks_kernel,
    encode_bc1_exhaustive_run_kernel, encode_bc1_exhaustive_blocks_kernel,
    encode_bc1_hq_four_color_run_kernel, encode_bc1_hq_four_color_blocks_kernel,
};

}  // namespace converter
