// Pieces the texture walks share: the decoder of a block format, and building the result set of an operation.
#pragma once

#include "bc/decoders.h"
#include "texture/surface_set.h"

namespace converter {

// The codec of a block format after typed_block_format; decode is null for a code that is not block-compressed.
BlockCodec block_codec(PixelFormat format);

// Padding of a partial edge block: a missing column (or row) k is a copy of column (row) edge_source_index[k] of
// the same block, filled upwards from the first missing one, so 1, 2 and 3 valid give the patterns 0000, 0101 and
// 0121.
constexpr uint32_t edge_source_index[4] = {0, 0, 0, 1};

// Pads a block of sixteen pixels of which `cols` columns and `rows` rows lie inside the surface.
void pad_edge_block(Float4* pixels, uint64_t cols, uint64_t rows);

// Releases `result` and builds it with the shape of `info` in `format`, checking that it holds `surface_count`
// surfaces: the result of initialise on its failure; E_FAIL for another count and E_POINTER for no surfaces array,
// both with `result` released.
HRESULT initialise_result(const TextureInfo& info, PixelFormat format, uint64_t surface_count, SurfaceSet& result);

}  // namespace converter
