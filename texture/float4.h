// Float4, the working form of a pixel, and the half-precision conversion that row unpacking and BC6H share.
#pragma once

#include <cstdint>

namespace converter {

// Four IEEE single-precision channels R, G, B, A; 16-byte aligned so a pixel is one aligned vector.
// Between the row, block and texture code pixels travel as blocks of sixteen, pixel (column c, row r) at r * 4 + c.
struct alignas(16) Float4 {
    float r, g, b, a;
};
static_assert(sizeof(Float4) == 16 && alignof(Float4) == 16);

// Exact IEEE 754 half to single conversion: infinities and NaN payloads kept, subnormals normalised.
float half_to_float(uint16_t h);

}  // namespace converter
