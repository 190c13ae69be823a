// The BC1 encoder: sixteen Float4 pixels (R, G, B in [0, 1]; alpha ignored) into one four-colour 8-byte block.
#pragma once

#include "texture/float4.h"

#include <cstdint>

namespace converter {

// Writes 8 bytes at `out`: c0, c1 (5:6:5, little-endian) and the 32-bit index word. Cannot fail; keeps no state.
void encode_bc1_block(uint8_t* out, const Float4* pixels);

// The endpoint fit on the 16 snapped, weighted working colours (three floats each); endpoints x and y, weighted.
void fit_bc1_endpoints(const float (*colors)[3], float* x, float* y);

}  // namespace converter
