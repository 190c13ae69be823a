// The high-quality BC1 encoder: sixteen pixels into one 8-byte block, aimed at the least RGB error for its time.
//
// It orders the pixels along their principal axis and tries a fixed list of ways to split that order into the
// palette's clusters (four-colour and three-colour mode), solving each for its least-squares endpoints and rounding
// them to 5:6:5; it also tries the best endpoints for the block's mean colour alone. The four-colour winner is refined
// (indices chosen again, endpoints solved again and rounded the better way per channel), and the best candidate then
// has each endpoint channel moved one level down and up, each move kept when it lowers the error. A block whose error
// is still large (summed squared error above 300, about a fifth of the blocks of a photograph) gets a second look:
// every four-colour split of the order is scored by the error of its unrounded endpoints, a cheap closed form, and
// the best one is solved, rounded, refined and nudged; it replaces the first result when its error is lower.
// Three-colour blocks never use the transparent index, so every pixel decodes opaque. Unlike encode_bc1_block it
// weighs the three channels alike.
//
// The palette it fits: endpoints expanded exactly (a 5-bit level l as l x 255 / 31, a 6-bit one as l x 255 / 63)
// and the interpolated entries at exactly a third, two thirds or half of the way, in single precision, the index of
// each pixel the entry nearest to it. This library's decoder computes that palette and rounds it to 8 bits; decoders
// that bit-replicate the endpoints and interpolate in integers, rounding ((2a + b + 1) / 3) or truncating
// ((2a + b) / 3, as D3D10-class hardware does), land within about one 8-bit step of it: on the benchmark photographs
// (bench/bc1_hq_measure.cpp) they measure 0.04 and 0.10 dB below this library's decoder.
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

// The exhaustive level of the same encoder: every solvable four-colour partition solved and rounded (the same
// three-colour ones), both candidates refined, no second look. About eight times slower than the default, for the
// last few hundredths of a decibel; the quality reference of the default level.
void encode_bc1_exhaustive_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch);
void encode_bc1_exhaustive_block(uint8_t* out, const Float4* pixels);

}  // namespace converter
