// Pieces the texture walks share: the decoder of a block format, and building the result set of an operation.
#pragma once

#include "bc/decoders.h"
#include "texture/surface_set.h"

namespace texconv {

// The codec of a block format after typed_block_format; decode is null for a code that is not block-compressed.
BlockCodec block_codec(PixelFormat format);

// Releases `result` and builds it with the shape of `info` in `format`, checking that it holds `surface_count`
// surfaces: the result of initialise on its failure; E_FAIL for another count and E_POINTER for no surfaces array,
// both with `result` released.
HRESULT initialise_result(const TextureInfo& info, PixelFormat format, uint64_t surface_count, SurfaceSet& result);

}  // namespace texconv
