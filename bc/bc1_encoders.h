// The BC1 encoders a compression can choose from, each as its per-block function and the vector kernel that gives
// its bytes on runs of blocks.
#pragma once

#include "bc/simd.h"
#include "texture/float4.h"

#include <cstddef>
#include <cstdint>

namespace converter {

enum class Bc1Encoder : uint32_t {
    library,       // encode_bc1_block: the library's own luminance-weighted fit, reconvert_dxt3's bytes
    high_quality,  // encode_bc1_hq_block: least RGB error for its time
    exhaustive,    // encode_bc1_exhaustive_block: the same encoder trying every partition
};

using Bc1BlockEncoder = void (*)(uint8_t* out, const Float4* pixels);
using Bc1RunEncoder = void (*)(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count);

Bc1BlockEncoder bc1_block_encoder(Bc1Encoder encoder);
// The kernel of `kernels` for the encoder's runs of RGBA8 blocks (BlockKernels::encode_bc1_run and its twins).
Bc1RunEncoder bc1_run_encoder(const BlockKernels& kernels, Bc1Encoder encoder);

}  // namespace converter
