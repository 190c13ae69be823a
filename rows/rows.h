// Pixel rows: stored rows to Float4 and back, and the range and colour-encoding step between two formats.
#pragma once

#include "texture/float4.h"
#include "texture/format.h"

#include <cstddef>
#include <cstdint>

namespace converter {

// Reads min(count, src_size / unit) pixels of `format` into `dst` (16-byte aligned). False, writing nothing, for a
// null dst, a format without a row rule, or a source shorter than one pixel.
bool unpack_row(Float4* dst, size_t count, const uint8_t* src, size_t src_size, PixelFormat format);

// Stores min(count, dst_size / 4) pixels as DXGI_FORMAT_R8G8B8A8_UNORM, saturated and rounded half up. False for a
// null src or a destination shorter than one pixel.
bool pack_row(uint8_t* dst, size_t dst_size, PixelFormat format, const Float4* src, size_t count);

// Brings one block of sixteen pixels from the range and encoding of in_format into those of out_format, in place.
void convert_row(Float4* pixels, PixelFormat out_format, PixelFormat in_format);

// The sRGB decoding curve on R, G and B of one pixel; alpha unchanged.
Float4 srgb_to_linear(Float4 pixel);

// Unsigned 10-bit floats (low 10 bits of v): 3 exponent and 7 mantissa bits, or 4 and 6.
float e3m7_to_float(uint32_t v);
float e4m6_to_float(uint32_t v);

}  // namespace converter
