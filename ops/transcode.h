// Lossless transcoding of BC2 and BC3 textures to BC1: the colour blocks are taken over, not re-encoded.
//
// A BC2 or BC3 colour block always decodes with the four-colour palette, and a BC1 block whose first endpoint is the
// larger one decodes with the same palette. So each BC1 block is the source's colour block (bytes 8-15), rewritten
// only where BC1 would read it otherwise:
//   c0 > c1   copied unchanged;
//   c0 < c1   endpoints swapped and every index remapped 0<->1, 2<->3 (the palette read from the other end);
//   c0 = c1   every index set to 0 (all four palette entries equal the endpoint, and BC1 index 3 would be
//             transparent black).
// The swapped palette holds the same colours: its two interpolated entries are the source's, (2 E0 + E1) / 3 and
// (E0 + 2 E1) / 3, with their places exchanged, so any decoder that forms them as mirror images of each other (GPUs
// and integer decoders do) shows exactly the source's colours. This library's float decoder interpolates from the
// first endpoint, so there an interpolated entry of a swapped block may differ in its last bit; once quantised to
// 8 bits (as decompression stores it, with or without the sRGB curve) it is the same for every pair of endpoint
// values. (A four-colour BC1 block interpolates from its larger endpoint, and other endpoints hold other values.)
//
// Alpha is dropped: the caller decides first that it carries no information. An sRGB source becomes
// DXGI_FORMAT_BC1_UNORM_SRGB, so the same stored values are read through the same curve.
#pragma once

#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// True for the formats transcode_to_bc1 takes: BC2 and BC3, UNORM, typeless or sRGB.
bool can_transcode_to_bc1(PixelFormat format);

// Rewrites one 8-byte colour block (of a BC2 or BC3 block, at its byte 8) as an 8-byte four-colour BC1 block.
// `out` and `color_block` may be the same bytes.
void transcode_color_block(uint8_t* out, const uint8_t* color_block);

// The BC1 format of the transcoded texture: DXGI_FORMAT_BC1_UNORM_SRGB for an sRGB source, else BC1_UNORM.
PixelFormat transcoded_format(PixelFormat source);

// Builds `result` as a BC1 texture (transcoded_format) of the same shape, one block per source block. Checks, in order:
// no surfaces (E_INVALIDARG), a format other than BC2/BC3 UNORM, typeless or sRGB (E_INVALIDARG); `result` is not touched
// by these. After them `result` is released and rebuilt, and on any later failure released again: a surface count
// that disagrees or a surface of another size or format (E_FAIL), a missing surface array or pixels (E_POINTER).
HRESULT transcode_to_bc1(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                         SurfaceSet& result);

// One surface: `target` is a BC1 surface (UNORM or sRGB) of the same width and height, pixels allocated.
HRESULT transcode_surface(const Surface& source, const Surface& target);

}  // namespace converter
