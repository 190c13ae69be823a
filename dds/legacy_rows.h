// Row operations for legacy DDS pixel layouts: widening narrow stored rows into the chosen format, and the in-place
// fix-ups (alpha forced opaque, channels swapped) of rows read directly. Pure functions of the bytes they are given:
// they touch nothing outside the sizes passed, allocate nothing and report only success or refusal.
#pragma once

#include "dds/header.h"
#include "texture/format.h"

#include <cstddef>
#include <cstdint>

namespace converter {

// How a stored row is widened.
//   rgb888   3 bytes: blue, green, red                      -> DXGI_FORMAT_R8G8B8A8_UNORM
//   rgb332   1 byte: red 7..5, green 4..2, blue 1..0         -> DXGI_FORMAT_B5G6R5_UNORM
//   argb8332 2 bytes: low byte as rgb332, high byte alpha    -> DXGI_FORMAT_R8G8B8A8_UNORM
//   p8       1 byte: palette index                           -> DXGI_FORMAT_R8G8B8A8_UNORM
//   a8p8     2 bytes: low byte index, high byte alpha        -> DXGI_FORMAT_R8G8B8A8_UNORM
//   a4l4     1 byte: luminance 3..0, alpha 7..4              -> DXGI_FORMAT_B4G4R4A4_UNORM
enum class LegacyExpansion { none, rgb888, rgb332, argb8332, p8, a8p8, a4l4 };

// The widening a conversion asks for: palette first (a8p8 with it, else p8), then rgb888, rgb332, argb8332, a4l4.
LegacyExpansion legacy_expansion_kind(LegacyConversion conversion);

// Widens the stored row `src` (src_size bytes) into `dst` (dst_size bytes, format target_format), pixel by pixel
// while a whole source and a whole destination pixel remain; bytes beyond are left untouched. `palette` is 256
// entries of four bytes R, G, B, A (1024 bytes), needed by p8 and a8p8. Returns false, writing nothing, for kind
// none, a target that does not belong to the kind, a palette kind without palette, or a row shorter than a pixel.
bool expand_legacy_row(uint8_t* dst, size_t dst_size, PixelFormat target_format, const uint8_t* src, size_t src_size,
                       LegacyExpansion kind, const uint8_t* palette);

// Sets every alpha of the whole pixels of a row opaque: DXGI_FORMAT_R8G8B8A8_UNORM, B5G5R5A1_UNORM and
// B4G4R4A4_UNORM. False, leaving the row alone, for any other format.
bool force_row_opaque(uint8_t* row, size_t row_size, PixelFormat format);

// Reorders every whole 32-bit word of a row: DXGI_FORMAT_R10G10B10A2_UNORM swaps its red and blue fields,
// DXGI_FORMAT_YUY2 swaps the bytes of each 16-bit half (U Y0 V Y1 becomes Y0 U Y1 V). False, leaving the row alone,
// for any other format.
bool swizzle_row(uint8_t* row, size_t row_size, PixelFormat format);

}  // namespace converter
