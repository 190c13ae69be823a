// Float4 rows to DXGI_FORMAT_R8G8B8A8_UNORM, the one stored format that decompression writes.
//
// All four channels go through one vector: bias by half a step, clamp, scale, truncate. The lanes are scaled by
// 255 x 2^(0, 7, 16, 23) so that each truncated lane already sits near its byte position; masking keeps exactly
// the truncated byte (scaling by a power of two is exact, and the bits below the byte are the fraction's), and
// lanes 1 and 3 are shifted one more bit when the word is joined. Alpha stops at 2^23 so that 255 x 2^23 < 2^31
// keeps the signed conversion in range. The bytes equal those of the per-channel rule.
#include "rows/rows.h"

#include <emmintrin.h>

#include <cstring>

namespace converter {

bool pack_row(uint8_t* dst, size_t dst_size, PixelFormat format, const Float4* src, size_t count) {
    (void)format;  // always DXGI_FORMAT_R8G8B8A8_UNORM here
    if (src == nullptr) return false;
    if (dst == nullptr || dst_size < 4) return false;
    const size_t n = count < dst_size / 4 ? count : dst_size / 4;

    const __m128 half_step = _mm_set1_ps(1.0f / 510.0f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_setr_ps(255.0f, 255.0f * 128.0f, 255.0f * 65536.0f, 255.0f * 8388608.0f);
    const __m128i bytes = _mm_setr_epi32(0xFF, 0xFF << 7, 0xFF << 16, 0xFF << 23);
    const __m128i odd_lanes = _mm_setr_epi32(0, -1, 0, -1);
    for (size_t i = 0; i < n; ++i) {
        __m128 v = _mm_add_ps(_mm_load_ps(&src[i].r), half_step);
        v = _mm_max_ps(v, zero);  // the second operand wins when v is NaN
        v = _mm_min_ps(v, one);
        __m128i q = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(v, scale)), bytes);
        q = _mm_add_epi32(q, _mm_and_si128(q, odd_lanes));  // lanes 1 and 3 doubled: one bit further left
        q = _mm_or_si128(q, _mm_shuffle_epi32(q, _MM_SHUFFLE(1, 0, 3, 2)));
        q = _mm_or_si128(q, _mm_shuffle_epi32(q, _MM_SHUFFLE(2, 3, 0, 1)));
        const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(q));
        std::memcpy(dst + 4 * i, &word, sizeof word);  // bytes R, G, B, A on a little-endian machine
    }
    return true;
}

}  // namespace converter
