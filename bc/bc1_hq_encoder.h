// The high-quality BC1 encoder: sixteen pixels into one 8-byte block, aimed at the least RGB error for its time under
// the decoders a texture meets.
//
// It orders the pixels along their principal axis and tries a fixed list of ways to split that order into the palette's
// clusters (four-colour and three-colour mode), solving each for its least-squares endpoints and rounding them to 5:6:5
// (per channel the endpoint of the larger weight to its nearest level, the other to the level nearest its least-squares
// value given that one); it also tries the best endpoints for the block's mean colour alone. Of the four-colour
// partitions the two of least estimated error (for the partition's own weights) are both evaluated under the exact
// palette, each pixel at its nearest entry, and the one of lower error is refined (indices chosen again, endpoints
// solved again and rounded the better way per channel): once rounded, the runner-up fits better often enough to count.
// A block whose error is still large (summed squared error above 250, about 22 % of the blocks of a photograph) gets a
// second look: every four-colour split of the order whose two middle clusters both hold pixels is scored by the error
// of its unrounded endpoints, a cheap closed form; the splits sharing their first two cuts keep their best, the four
// best of those are solved with each channel rounded down or up, whichever pair fits the split better, and the best of
// them is refined; it replaces the first result when its error is lower. Three-colour blocks never use the transparent
// index, so every pixel decodes opaque. Unlike encode_bc1_block it weighs the three channels alike.
//
// The model it fits. The search above measures candidates against the exact palette (endpoints l x 255 / 31 and
// l x 255 / 63, entries at exactly a third, two thirds or half of the way, in single precision). The winner is then
// fitted to three decoders at once: its error is the sum of the squared errors under the rounding integer decoder
// (endpoints bit-replicated, (2a + b + 1) / 3 and (a + b + 1) / 2), the truncating one ((2a + b) / 3 and
// (a + b) / 2, as D3D10-class hardware decodes) and this library's decoder (the exact palette rounded to 8 bits);
// one-level moves of its endpoint channels are kept while that sum falls, and each pixel takes the code of least
// summed error. So no one decoder's rounding is fitted at the others' cost: on the benchmark photographs
// (bench/bc1_hq_measure.cpp) the three measure within 0.04 dB of each other. An encoder fitted to one decoder alone
// scores more under that one and less under the others; this one is held to the least of the three, since the GPU
// that decodes a texture is none of them exactly. A block of one colour keeps the
// endpoints whose exact palette lies nearest it, within one 8-bit step under this library's decoder.
//
// Pixels are read as 8-bit values; every step is single precision in a fixed order without fused multiply-add (the
// decoders' errors are sums of integers below 2^24, exact), so the bytes are the same on every compiler and system,
// and the vector kernels (bc/simd.h) reproduce them.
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
// three-colour ones), the best of each mode by estimated error (no runner-up), both candidates refined and the winner
// nudged under the exact palette, no second look; then all twelve one-level moves tried under the three decoders (the
// default level tries one per channel, the one that lowers their error most with the codes held). About seven times
// slower than the default, for the last hundredths of a decibel; the quality reference of the default level.
void encode_bc1_exhaustive_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch);
void encode_bc1_exhaustive_block(uint8_t* out, const Float4* pixels);

}  // namespace converter
