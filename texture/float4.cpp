#include "texture/float4.h"

#include <cstring>

namespace converter {

float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t e = (h >> 10) & 0x1Fu;
    uint32_t m = h & 0x3FFu;
    uint32_t bits;
    if (e == 31) {
        bits = 0x7F800000u | (m << 13);  // infinity, or NaN with its payload
    } else if (e != 0) {
        bits = ((e + 112) << 23) | (m << 13);
    } else if (m != 0) {
        // Subnormal: shift until the hidden bit (bit 10) appears, counting the shifts.
        uint32_t k = 0;
        while ((m & 0x400u) == 0) {
            m <<= 1;
            ++k;
        }
        bits = ((113 - k) << 23) | ((m & 0x3FFu) << 13);
    } else {
        bits = 0;
    }
    bits |= sign;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace converter
