// Block decoders for BC1 to BC7: one 4x4 block in, sixteen Float4 pixels out (pixel (c, r) at r * 4 + c).
//
// Every decoder has the same shape, output first and block second, no result and no failure, so callers hold a
// decoder together with its block size. They allocate nothing, keep no state and read only their block's bytes.
#pragma once

#include "texture/float4.h"

#include <cstddef>
#include <cstdint>

namespace converter {

using BlockDecoder = void (*)(Float4* out, const uint8_t* block);

// A decoder paired with its block size in bytes (8 for BC1 and BC4, 16 for the others).
struct BlockCodec {
    BlockDecoder decode;
    size_t block_bytes;
};

// BC1 to BC3 (8, 16 and 16 bytes). BC1 allows three-colour mode; BC2 and BC3 always decode four colours.
void decode_bc1_block(Float4* out, const uint8_t* block);
void decode_bc2_block(Float4* out, const uint8_t* block);
void decode_bc3_block(Float4* out, const uint8_t* block);
// The shared colour-block decoder; fills all four channels (alpha 1, or 0 for the transparent entry).
void decode_color_block(Float4* out, const uint8_t* block, bool allow_three_color);

// BC4 (8 bytes) and BC5 (16 bytes), unsigned and signed.
void decode_bc4u_block(Float4* out, const uint8_t* block);
void decode_bc4s_block(Float4* out, const uint8_t* block);
void decode_bc5u_block(Float4* out, const uint8_t* block);
void decode_bc5s_block(Float4* out, const uint8_t* block);
// Value of one 3-bit code of an 8-byte channel block.
float decode_unorm_channel(const uint8_t* channel_block, unsigned code);
float decode_snorm_channel(const uint8_t* channel_block, unsigned code);

// BC6H (16 bytes), unsigned and signed half-float variants.
void decode_bc6h_uf16_block(Float4* out, const uint8_t* block);
void decode_bc6h_sf16_block(Float4* out, const uint8_t* block);
void decode_bc6h_block(Float4* out, const uint8_t* block, bool is_signed);

// BC7 (16 bytes).
void decode_bc7_block(Float4* out, const uint8_t* block);

}  // namespace converter
