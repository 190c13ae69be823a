// The decoder and block size for a block-compressed format, shared by the texture walks.
#pragma once

#include "bc/decoders.h"
#include "texture/format.h"

namespace texconv {

// The codec of a block format after typed_block_format; decode is null for a code that is not block-compressed.
BlockCodec block_codec(PixelFormat format);

}  // namespace texconv
