// Lossless transcoding of BC2 and BC3 textures to BC1: the colour blocks are taken over, not re-encoded.
//
// A BC2 or BC3 colour block always decodes with the four-colour palette, and a BC1 block whose first endpoint is the
// larger one decodes with the same palette. So each BC1 block is the source's colour block (bytes 8-15), rewritten
// only where BC1 would read it otherwise:
//   c0 > c1   copied unchanged;
//   c0 < c1   endpoints swapped and every index remapped 0<->1, 2<->3 (the palette read from the other end);
//   c0 = c1   every index set to 0 (all four palette entries equal the endpoint, and BC1 index 3 would be
//             transparent black).
// The result decodes to the source's colours; the swapped case may differ in the last bit of an interpolated entry,
// because the palette arithmetic then runs from the other endpoint. Alpha is dropped: the caller decides first that it
// carries no information. sRGB sources are refused: the normal job stores their linearised values, which a copy of
// the blocks cannot give.
#pragma once

#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// True for the formats transcode_to_bc1 takes: BC2 and BC3, UNORM or typeless.
bool can_transcode_to_bc1(PixelFormat format);

// Rewrites one 8-byte colour block (of a BC2 or BC3 block, at its byte 8) as an 8-byte four-colour BC1 block.
// `out` and `color_block` may be the same bytes.
void transcode_color_block(uint8_t* out, const uint8_t* color_block);

// Builds `result` as a DXGI_FORMAT_BC1_UNORM texture of the same shape, one block per source block. Checks, in order:
// no surfaces (E_INVALIDARG), a format other than BC2/BC3 UNORM or typeless (E_INVALIDARG); `result` is not touched
// by these. After them `result` is released and rebuilt, and on any later failure released again: a surface count
// that disagrees or a surface of another size or format (E_FAIL), a missing surface array or pixels (E_POINTER).
HRESULT transcode_to_bc1(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                         SurfaceSet& result);

// One surface: `target` is a BC1 surface of the same width and height, pixels allocated.
HRESULT transcode_surface(const Surface& source, const Surface& target);

}  // namespace converter
