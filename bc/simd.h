// Vector forms of the BC1 encoders and of the BC1 to BC3 decoders, working across blocks: four blocks in the lanes of
// SSE2 (the x86-64 baseline) or eight in those of AVX2, chosen at run time by a CPU check.
//
// Every kernel gives exactly the bytes of the scalar path it replaces: each lane performs the scalar operations in
// the same order, with real divisions, truncating conversions and no fused multiply-add. The scalar codecs stay the
// reference; building with CONVERTER_SCALAR_ONLY makes best_block_kernels() null, so every caller takes the plain
// scalar path.
#pragma once

#include "texture/float4.h"

#include <cstddef>
#include <cstdint>

namespace converter {

enum class SimdLevel : uint32_t { scalar, sse2, avx2 };

// The instruction sets that may be used: the processor's (AVX2 only when the processor and the system support it)
// limited by the build.
bool cpu_supports_avx2();
SimdLevel best_simd_level();

// Images of 32-bit pixels here are DXGI_FORMAT_R8G8B8A8_UNORM: bytes R, G, B, A, a channel byte k standing for the
// value k x (1/255) as row unpacking reads it. A "run" of n blocks is n full 4x4 blocks side by side in such an
// image: block b's row r is the 16 bytes at base + r * row_pitch + 16 * b.
struct BlockKernels {
    SimdLevel level;
    int lanes;
    // encode_bc1_block on each block of a run, the 8-byte results one after the other at `out`.
    void (*encode_bc1_run)(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count);
    // encode_bc1_block on `count` blocks of sixteen Float4 (block b at pixels + 16 b).
    void (*encode_bc1_blocks)(uint8_t* out, const Float4* pixels, size_t count);
    // `count` consecutive BC1, BC2 or BC3 (UNORM) blocks decoded and stored as a run: the same bytes as the block
    // decoder followed by pack_row. BC1 allows three-colour blocks.
    void (*decode_bc1_run)(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count);
    void (*decode_bc2_run)(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count);
    void (*decode_bc3_run)(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count);
    // `count` consecutive blocks, `stride` bytes apart, whose colour block lies at `offset` (BC1: 8, 0 and three
    // colours allowed; BC2, BC3: 16, 8, not allowed), decoded to 8-bit RGBA and encoded again as BC1 at `out`: the
    // bytes of the block decoder, pack_row, unpack_row and encode_bc1_block in turn.
    void (*reencode_color_run)(uint8_t* out, const uint8_t* blocks, size_t stride, size_t offset,
                               bool allow_three_color, size_t count);
    // encode_bc1_hq_rgba on each block of a run and encode_bc1_hq_block on `count` blocks of sixteen Float4, as the
    // two encode_bc1 kernels above; then the same for the encoder's exhaustive level.
    void (*encode_bc1_hq_run)(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count);
    void (*encode_bc1_hq_blocks)(uint8_t* out, const Float4* pixels, size_t count);
    void (*encode_bc1_exhaustive_run)(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count);
    void (*encode_bc1_exhaustive_blocks)(uint8_t* out, const Float4* pixels, size_t count);
    // encode_bc1_hq_four_color_rgba and encode_bc1_hq_four_color_block in the same two forms: the colour blocks of
    // BC2 and BC3 (bc/bc3_encoder.h has the BC3 run built on them).
    void (*encode_bc1_hq_four_color_run)(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count);
    void (*encode_bc1_hq_four_color_blocks)(uint8_t* out, const Float4* pixels, size_t count);
};

// The kernels of one level: null for SimdLevel::scalar and for AVX2 on a processor without it.
const BlockKernels* block_kernels(SimdLevel level);
// The kernels of best_simd_level(), or null when the vector paths are off.
const BlockKernels* best_block_kernels();

}  // namespace converter
