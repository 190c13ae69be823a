// The BC3 encoder: sixteen RGBA pixels into one 16-byte block, the alpha block (bytes 0-7) by an exact alpha encoder
// and the colour block (bytes 8-15) by the high-quality BC1 encoder in its four-colour mode.
//
// The alpha encoder finds, among all 65536 endpoint pairs of both modes (a0 > a1: eight interpolated levels;
// a0 <= a1: six and the fixed 0 and 255), a pair of least squared error of the alpha as the library decodes it and
// decompression packs it to 8 bits, every pixel taking its best code: never worse than trying them all. Those 8-bit
// levels are exactly lo + floor((k R + 3) / 7), k = 0..7, and lo + floor((k R + 2) / 5), k = 0..5, with lo the lower
// endpoint and R the endpoints' distance (checked against the decoder on every pair), so the search is in integers.
// It proves its answer by bounds instead of visiting every pair (bc/bc3_alpha_encoder.cpp says how).
//
// Ties are broken by a fixed rule, so equal pixels give equal bytes everywhere: of pairs of equal error the first
// the search reaches is kept (its order is fixed and depends on the pixel values alone), and each pixel takes the
// lowest code of least error.
#pragma once

#include "texture/float4.h"

#include <cstddef>
#include <cstdint>

namespace converter {

// Sixteen 8-bit alphas (pixel i at alpha[i], rows of four) into the 8 bytes of a BC3 alpha block at `out`: a0, a1,
// then sixteen 3-bit codes, pixel i at bit 3i of the 48-bit field. Returns the block's squared error, the sum over
// the pixels of (decoded 8-bit alpha - alpha)^2. Cannot fail; keeps no state.
uint32_t encode_bc3_alpha_block(uint8_t* out, const uint8_t* alpha);

// Sixteen pixels of 8-bit RGBA, row r of the block at rgba + r * pitch, into one 16-byte BC3 block: the alpha block
// of encode_bc3_alpha_block on the A bytes, then encode_bc1_hq_four_color_rgba on the colours.
void encode_bc3_hq_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch);

// A run of `count` blocks side by side, row r of block b at rgba + r * pitch + 16 b, into the 16-byte blocks at
// out + 16 b: the bytes of encode_bc3_hq_rgba on each block. The alpha halves block by block, then the colour halves
// in one call of encode_bc3_color_run.
void encode_bc3_hq_run(uint8_t* out, const uint8_t* rgba, size_t pitch, size_t count);

// The colour halves of such a run (bytes 8 to 15 of each 16-byte block at out + 16 b), each the bytes of
// encode_bc1_hq_four_color_rgba on its block. Today it calls that block by block; a kernel that encodes a run of
// four-colour blocks at once belongs here.
void encode_bc3_color_run(uint8_t* out, const uint8_t* rgba, size_t pitch, size_t count);

// Sixteen Float4 pixels in [0, 1], every channel first rounded to 8 bits as trunc(v x 255 + 0.5), v clamped to
// [0, 1] (not-a-number as 0), as the BC1 encoders round them. Pixels unpacked from 8-bit RGBA give the bytes of
// encode_bc3_hq_rgba on those bytes.
void encode_bc3_hq_block(uint8_t* out, const Float4* pixels);

}  // namespace converter
