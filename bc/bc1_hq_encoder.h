// The high-quality BC1 encoder: sixteen pixels into one 8-byte block, aimed at the least RGB error for its time.
//
// It orders the pixels along their principal axis and tries a fixed list of ways to split that order into the
// palette's clusters (four-colour and three-colour mode), solving each for its least-squares endpoints and rounding
// them to 5:6:5; it also tries the best endpoints for the block's mean colour alone. The four-colour winner is refined
// (indices chosen again, endpoints solved again and rounded the better way per channel), and the best candidate then
// has each endpoint channel moved one level down and up, each move kept when it lowers the error. Three-colour blocks never use the transparent index, so every pixel
// decodes opaque. Unlike encode_bc1_block it weighs the three channels alike.
//
// Pixels are read as 8-bit values; every step is single precision in a fixed order without fused multiply-add, so
// the bytes are the same on every compiler and system, and the vector kernels (bc/simd.h) reproduce them.
#pragma once

#include "texture/float4.h"

#include <cstddef>
#include <cstdint>

namespace converter {

// Sixteen pixels of 8-bit RGBA (alpha ignored), row r of the block at rgba + r * pitch, four pixels of 4 bytes.
void encode_bc1_hq_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch);

// Sixteen Float4 pixels (R, G, B in [0, 1]; alpha ignored), each channel first rounded to 8 bits as
// trunc(v x 255 + 0.5), v clamped to [0, 1] (not-a-number as 0). Pixels unpacked from 8-bit RGBA give the bytes of
// encode_bc1_hq_rgba on those bytes.
void encode_bc1_hq_block(uint8_t* out, const Float4* pixels);

// The same encoder in four-colour mode only, for the colour block of BC2 and BC3, which is decoded with four colours
// whatever the endpoints' order: c0 > c1, or c0 == c1 with every code 0. Same input forms as above.
void encode_bc1_hq_four_color_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch);
void encode_bc1_hq_four_color_block(uint8_t* out, const Float4* pixels);

// The exhaustive level of the same encoder: every solvable four-colour partition (the same three-colour ones), both
// candidates refined. About twelve times slower, for the last few tenths of a decibel on detailed blocks.
void encode_bc1_exhaustive_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch);
void encode_bc1_exhaustive_block(uint8_t* out, const Float4* pixels);

}  // namespace converter
