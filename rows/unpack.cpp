// Stored rows to Float4: one dispatch per row, one tight loop per format.
//
// Formats whose channels share one word of at most 32 bits go four lanes at a time: the word is copied into every
// lane, each lane masks out its own field in place and converts it, and the lane's scale carries both 1/N and
// 2^-position. Scaling by a power of two is exact (every folded constant is a normal float), so each lane gets the
// one rounding of (field x 1/N) that the per-channel rule asks for. Division rules fold the same power of two into
// the divisor: (field * 2^p) / (N * 2^p) is the same real quotient, rounded once.
#include "rows/rows.h"
#include "texture/bytes.h"

#include <emmintrin.h>

#include <cstring>
#include <limits>

#if !defined(__SSE2__)
#error "the row loops need SSE2 (the x86-64 baseline)"
#endif

namespace converter {
namespace {

constexpr float two_pow(int k) {
    float f = 1.0f;
    for (; k > 0; --k) f *= 2.0f;
    for (; k < 0; ++k) f *= 0.5f;
    return f;
}

inline void store(Float4* dst, __m128 v) { _mm_store_ps(&dst->r, v); }

// Per-lane constants of a word format. A lane's field, masked in place, is turned into its signed integer value
// times 2^position by (field ^ flip) - sub:
//   unsigned field below bit 31:  flip = sub = 0;
//   unsigned field ending at bit 31: flip = 2^31, sub = 0, and 2^31 (`bias`) is added back after the conversion,
//     which is exact because the field is at most 8 bits wide;
//   two's-complement field whose top bit is s: flip = sub = s (sign extension);
//   biased field (XR): flip = 0, sub = the bias times 2^position.
// The lane is then converted, `bias` added, and multiplied by `scale` (division rules divide by it instead);
// `floor` is the lower limit of SNORM lanes (-1) and -infinity elsewhere.
struct WordLanes {
    __m128i mask, flip, sub;
    __m128 bias, scale, floor;
};

inline __m128 word_lanes_raw(uint32_t word, const WordLanes& k) {
    __m128i v = _mm_and_si128(_mm_set1_epi32(static_cast<int>(word)), k.mask);
    v = _mm_sub_epi32(_mm_xor_si128(v, k.flip), k.sub);
    return _mm_add_ps(_mm_cvtepi32_ps(v), k.bias);
}

inline __m128 word_lanes_scaled(uint32_t word, const WordLanes& k) {
    return _mm_max_ps(_mm_mul_ps(word_lanes_raw(word, k), k.scale), k.floor);
}

inline __m128 word_lanes_divided(uint32_t word, const WordLanes& k) {
    return _mm_div_ps(word_lanes_raw(word, k), k.scale);
}

constexpr int bit31 = static_cast<int>(0x80000000u);
constexpr float two31 = 2147483648.0f;
constexpr float no_floor = -std::numeric_limits<float>::infinity();

template <size_t unit, __m128 (*lanes)(uint32_t, const WordLanes&)>
void word_loop(Float4* dst, size_t n, const uint8_t* src, const WordLanes& k) {
    for (size_t i = 0; i < n; ++i, src += unit) {
        const uint32_t w = unit == 4 ? load_u32(src) : load_u16(src);
        store(dst + i, lanes(w, k));
    }
}

// Lanes R, G, B, A of a word with fields at bits 0, 10, 20 (10 bits each) and 30 (2 bits).
WordLanes lanes_10_10_10_2(float rgb_scale, float a_scale) {
    return {_mm_setr_epi32(0x3FF, 0x3FF << 10, 0x3FF << 20, bit31 | 0x40000000),
            _mm_setr_epi32(0, 0, 0, bit31),
            _mm_setzero_si128(),
            _mm_setr_ps(0.0f, 0.0f, 0.0f, two31),
            _mm_setr_ps(rgb_scale, rgb_scale * two_pow(-10), rgb_scale * two_pow(-20), a_scale * two_pow(-30)),
            _mm_set1_ps(no_floor)};
}

// Lanes of a four-byte word whose R, G, B, A bytes sit at the given byte positions.
WordLanes lanes_bytes(int r_byte, int g_byte, int b_byte, int a_byte, float scale) {
    const int rs = 8 * r_byte, gs = 8 * g_byte, bs = 8 * b_byte, as = 8 * a_byte;
    auto flip = [](int shift) { return shift == 24 ? bit31 : 0; };
    return {_mm_setr_epi32(static_cast<int>(0xFFu << rs), static_cast<int>(0xFFu << gs),
                           static_cast<int>(0xFFu << bs), static_cast<int>(0xFFu << as)),
            _mm_setr_epi32(flip(rs), flip(gs), flip(bs), flip(as)),
            _mm_setzero_si128(),
            _mm_setr_ps(flip(rs) ? two31 : 0.0f, flip(gs) ? two31 : 0.0f, flip(bs) ? two31 : 0.0f,
                        flip(as) ? two31 : 0.0f),
            _mm_setr_ps(scale * two_pow(-rs), scale * two_pow(-gs), scale * two_pow(-bs), scale * two_pow(-as)),
            _mm_set1_ps(no_floor)};
}

// Signed bytes R, G, B, A in memory order: sign-extended in place, so every lane works alike.
WordLanes lanes_signed_bytes(float scale, float floor) {
    const __m128i sign = _mm_setr_epi32(0x80, 0x8000, 0x800000, bit31);
    return {_mm_setr_epi32(0xFF, 0xFF00, 0xFF0000, static_cast<int>(0xFF000000u)),
            sign,
            sign,
            _mm_setzero_ps(),
            _mm_setr_ps(scale, scale * two_pow(-8), scale * two_pow(-16), scale * two_pow(-24)),
            _mm_set1_ps(floor)};
}

// Sixteen-bit words: fields (mask, first bit) for R, G, B, A, every lane scaled by its own 1/N.
WordLanes lanes_16(int r_bits, int r_pos, int g_bits, int g_pos, int b_bits, int b_pos, int a_bits, int a_pos,
                   float rgb_scale, float a_scale) {
    auto mask = [](int bits, int pos) { return ((1 << bits) - 1) << pos; };
    return {_mm_setr_epi32(mask(r_bits, r_pos), mask(g_bits, g_pos), mask(b_bits, b_pos), mask(a_bits, a_pos)),
            _mm_setzero_si128(),
            _mm_setzero_si128(),
            _mm_setzero_ps(),
            _mm_setr_ps(rgb_scale * two_pow(-r_pos), rgb_scale * two_pow(-g_pos), rgb_scale * two_pow(-b_pos),
                        a_scale * two_pow(-a_pos)),
            _mm_set1_ps(no_floor)};
}

// Four 16-bit channels of an 8-byte pixel, zero- or sign-extended to 32-bit lanes.
inline __m128i load_u16x4(const uint8_t* p) {
    uint64_t q;
    std::memcpy(&q, p, sizeof q);
    return _mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(q)), _mm_setzero_si128());
}

inline __m128i load_s16x4(const uint8_t* p) {
    uint64_t q;
    std::memcpy(&q, p, sizeof q);
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(q));
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// half_to_float on four zero-extended halves. Normal numbers, infinities and NaNs (payload kept) are rebuilt in
// integers by moving the exponent and mantissa into place and rebiasing; subnormals are m x 2^-24, converted and
// scaled exactly, so no float operation ever sees a subnormal operand (immune to flush-to-zero modes).
inline __m128 halves_to_floats(__m128i h) {
    const __m128i magnitude = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
    const __m128i exponent = _mm_srli_epi32(magnitude, 10);
    const __m128i rebias = _mm_set1_epi32(112 << 23);
    __m128i normal = _mm_add_epi32(_mm_slli_epi32(magnitude, 13), rebias);
    normal = _mm_add_epi32(normal, _mm_and_si128(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(31)), rebias));
    const __m128i subnormal = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(magnitude), _mm_set1_ps(two_pow(-24))));
    const __m128i is_subnormal = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    const __m128i bits = _mm_or_si128(_mm_and_si128(is_subnormal, subnormal), _mm_andnot_si128(is_subnormal, normal));
    return _mm_castsi128_ps(_mm_or_si128(bits, sign));
}

inline __m128i load_i32x4(const uint8_t* p) {
    __m128i v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The luma-chroma rule: integer arithmetic with flooring shifts, each result clamped to [0, max].
inline int clamp_to(int64_t v, int max) { return v < 0 ? 0 : v > max ? max : static_cast<int>(v); }

struct Rgb {
    int r, g, b;
};

inline Rgb yuv_8(int y, int u, int v) {
    y -= 16;
    u -= 128;
    v -= 128;
    return {clamp_to((298 * y + 409 * v + 128) >> 8, 255), clamp_to((298 * y - 100 * u - 208 * v + 128) >> 8, 255),
            clamp_to((298 * y + 516 * u + 128) >> 8, 255)};
}

inline Rgb yuv_10(int y, int u, int v) {
    y -= 64;
    u -= 512;
    v -= 512;
    return {clamp_to((76533 * y + 104905 * v + 32768) >> 16, 1023),
            clamp_to((76533 * y - 25747 * u - 53425 * v + 32768) >> 16, 1023),
            clamp_to((76533 * y + 132590 * u + 32768) >> 16, 1023)};
}

inline Rgb yuv_16(int64_t y, int64_t u, int64_t v) {
    y -= 4096;
    u -= 32768;
    v -= 32768;
    return {clamp_to((76607 * y + 105006 * v + 32768) >> 16, 65535),
            clamp_to((76607 * y - 25772 * u - 53477 * v + 32768) >> 16, 65535),
            clamp_to((76607 * y + 132718 * u + 32768) >> 16, 65535)};
}

inline __m128 divide_lanes(int r, int g, int b, int a, __m128 divisors) {
    return _mm_div_ps(_mm_cvtepi32_ps(_mm_setr_epi32(r, g, b, a)), divisors);
}

// Bytes of each format's stored pixel; 0 for codes without a row rule.
size_t unit_size(PixelFormat format) {
    switch (format) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
        case DXGI_FORMAT_R32G32B32A32_UINT:
        case DXGI_FORMAT_R32G32B32A32_SINT:
            return 16;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
        case DXGI_FORMAT_R16G16B16A16_UNORM:
        case DXGI_FORMAT_R16G16B16A16_UINT:
        case DXGI_FORMAT_R16G16B16A16_SNORM:
        case DXGI_FORMAT_R16G16B16A16_SINT:
        case DXGI_FORMAT_Y416:
            return 8;
        case DXGI_FORMAT_R10G10B10A2_UNORM:
        case DXGI_FORMAT_R10G10B10A2_UINT:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        case DXGI_FORMAT_R8G8B8A8_UINT:
        case DXGI_FORMAT_R8G8B8A8_SNORM:
        case DXGI_FORMAT_R8G8B8A8_SINT:
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
        case DXGI_FORMAT_AYUV:
        case DXGI_FORMAT_Y410:
        case R10G10B10_FLOAT_E3M7_A2_UNORM:
        case R10G10B10_FLOAT_E4M6_A2_UNORM:
        case R10G10B10_SNORM_A2_UNORM:
            return 4;
        case DXGI_FORMAT_B5G5R5A1_UNORM:
        case DXGI_FORMAT_B4G4R4A4_UNORM:
            return 2;
        case DXGI_FORMAT_A8_UNORM:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

float e3m7_to_float(uint32_t v) {
    const uint32_t e = (v >> 7) & 0x7u, m = v & 0x7Fu;
    if (e == 0) return static_cast<float>(m) * two_pow(-9);  // 0, or m x 2^-9 exactly
    const uint32_t bits = ((e + 124) << 23) | (m << 16);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float e4m6_to_float(uint32_t v) {
    const uint32_t e = (v >> 6) & 0xFu, m = v & 0x3Fu;
    if (e == 0) return static_cast<float>(m) * two_pow(-12);
    const uint32_t bits = ((e + 120) << 23) | (m << 17);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool unpack_row(Float4* dst, size_t count, const uint8_t* src, size_t src_size, PixelFormat format) {
    if (dst == nullptr) return false;
    if (src == nullptr) src_size = 0;  // nothing can be read from no buffer
    const size_t unit = unit_size(format);
    if (unit == 0) return false;

    if (format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        // Already in working form: the bytes are copied as they stand, a trailing partial pixel included.
        const size_t bytes = count > src_size / sizeof(Float4) ? src_size : count * sizeof(Float4);
        if (bytes != 0) std::memcpy(dst, src, bytes);
        return true;
    }
    if (src_size < unit) return false;
    const size_t n = count < src_size / unit ? count : src_size / unit;

    switch (format) {
        case DXGI_FORMAT_R32G32B32A32_UINT: {
            // Bit 31 is cleared before the signed conversion and 2^31 added back after it when it was set.
            const __m128i low = _mm_set1_epi32(0x7FFFFFFF);
            const __m128 top = _mm_set1_ps(two31);
            for (size_t i = 0; i < n; ++i, src += 16) {
                const __m128i v = load_i32x4(src);
                const __m128 high = _mm_and_ps(_mm_castsi128_ps(_mm_srai_epi32(v, 31)), top);
                store(dst + i, _mm_add_ps(_mm_cvtepi32_ps(_mm_and_si128(v, low)), high));
            }
            return true;
        }
        case DXGI_FORMAT_R32G32B32A32_SINT:
            for (size_t i = 0; i < n; ++i, src += 16) store(dst + i, _mm_cvtepi32_ps(load_i32x4(src)));
            return true;

        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            for (size_t i = 0; i < n; ++i, src += 8) store(dst + i, halves_to_floats(load_u16x4(src)));
            return true;
        case DXGI_FORMAT_R16G16B16A16_UNORM: {
            const __m128 scale = _mm_set1_ps(1.0f / 65535.0f);
            for (size_t i = 0; i < n; ++i, src += 8)
                store(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(load_u16x4(src)), scale));
            return true;
        }
        case DXGI_FORMAT_R16G16B16A16_UINT:
            for (size_t i = 0; i < n; ++i, src += 8) store(dst + i, _mm_cvtepi32_ps(load_u16x4(src)));
            return true;
        case DXGI_FORMAT_R16G16B16A16_SNORM: {
            const __m128 scale = _mm_set1_ps(1.0f / 32767.0f), floor = _mm_set1_ps(-1.0f);
            for (size_t i = 0; i < n; ++i, src += 8)
                store(dst + i, _mm_max_ps(_mm_mul_ps(_mm_cvtepi32_ps(load_s16x4(src)), scale), floor));
            return true;
        }
        case DXGI_FORMAT_R16G16B16A16_SINT:
            for (size_t i = 0; i < n; ++i, src += 8) store(dst + i, _mm_cvtepi32_ps(load_s16x4(src)));
            return true;

        case DXGI_FORMAT_R10G10B10A2_UNORM:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_10_10_10_2(1.0f / 1023.0f, 1.0f / 3.0f));
            return true;
        case DXGI_FORMAT_R10G10B10A2_UINT:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_10_10_10_2(1.0f, 1.0f));
            return true;
        case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM: {
            // (field - 384) / 510, the subtraction in integers; alpha / 3.
            WordLanes k = lanes_10_10_10_2(510.0f, 3.0f);
            k.sub = _mm_setr_epi32(384, 384 << 10, 384 << 20, 0);
            k.scale = _mm_setr_ps(510.0f, 510.0f * two_pow(10), 510.0f * two_pow(20), 3.0f * two_pow(30));
            word_loop<4, word_lanes_divided>(dst, n, src, k);
            return true;
        }
        case R10G10B10_SNORM_A2_UNORM: {
            WordLanes k = lanes_10_10_10_2(1.0f / 511.0f, 1.0f / 3.0f);
            const __m128i sign = _mm_setr_epi32(0x200, 0x200 << 10, 0x200 << 20, 0);
            k.flip = _mm_or_si128(k.flip, sign);
            k.sub = sign;
            k.floor = _mm_set1_ps(-1.0f);  // alpha is never negative, so the floor does not touch it
            word_loop<4, word_lanes_scaled>(dst, n, src, k);
            return true;
        }

        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_bytes(0, 1, 2, 3, 1.0f / 255.0f));
            return true;
        case DXGI_FORMAT_R8G8B8A8_UINT:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_bytes(0, 1, 2, 3, 1.0f));
            return true;
        case DXGI_FORMAT_R8G8B8A8_SNORM:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_signed_bytes(1.0f / 127.0f, -1.0f));
            return true;
        case DXGI_FORMAT_R8G8B8A8_SINT:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_signed_bytes(1.0f, no_floor));
            return true;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            word_loop<4, word_lanes_scaled>(dst, n, src, lanes_bytes(2, 1, 0, 3, 1.0f / 255.0f));
            return true;

        case DXGI_FORMAT_B5G5R5A1_UNORM:
            // Alpha is the bit itself: scale 1 at bit 15.
            word_loop<2, word_lanes_scaled>(dst, n, src, lanes_16(5, 10, 5, 5, 5, 0, 1, 15, 1.0f / 31.0f, 1.0f));
            return true;
        case DXGI_FORMAT_B4G4R4A4_UNORM:
            word_loop<2, word_lanes_scaled>(dst, n, src,
                                            lanes_16(4, 8, 4, 4, 4, 0, 4, 12, 1.0f / 15.0f, 1.0f / 15.0f));
            return true;

        case DXGI_FORMAT_A8_UNORM:
            for (size_t i = 0; i < n; ++i) dst[i] = {0.0f, 0.0f, 0.0f, static_cast<float>(src[i]) / 255.0f};
            return true;

        case R10G10B10_FLOAT_E3M7_A2_UNORM:
        case R10G10B10_FLOAT_E4M6_A2_UNORM: {
            float (*const channel)(uint32_t) =
                format == R10G10B10_FLOAT_E3M7_A2_UNORM ? e3m7_to_float : e4m6_to_float;
            for (size_t i = 0; i < n; ++i, src += 4) {
                const uint32_t w = load_u32(src);
                dst[i] = {channel(w), channel(w >> 10), channel(w >> 20), static_cast<float>(w >> 30) / 3.0f};
            }
            return true;
        }

        case DXGI_FORMAT_AYUV: {
            const __m128 divisors = _mm_set1_ps(255.0f);
            for (size_t i = 0; i < n; ++i, src += 4) {  // bytes V, U, Y, A
                const Rgb c = yuv_8(src[2], src[1], src[0]);
                store(dst + i, divide_lanes(c.r, c.g, c.b, src[3], divisors));
            }
            return true;
        }
        case DXGI_FORMAT_Y410: {
            const __m128 divisors = _mm_setr_ps(1023.0f, 1023.0f, 1023.0f, 3.0f);
            for (size_t i = 0; i < n; ++i, src += 4) {  // U bits 0-9, Y 10-19, V 20-29, A 30-31
                const uint32_t w = load_u32(src);
                const Rgb c = yuv_10((w >> 10) & 0x3FF, w & 0x3FF, (w >> 20) & 0x3FF);
                store(dst + i, divide_lanes(c.r, c.g, c.b, static_cast<int>(w >> 30), divisors));
            }
            return true;
        }
        case DXGI_FORMAT_Y416: {
            const __m128 divisors = _mm_set1_ps(65535.0f);
            for (size_t i = 0; i < n; ++i, src += 8) {  // words U, Y, V, A
                const Rgb c = yuv_16(load_u16(src + 2), load_u16(src), load_u16(src + 4));
                store(dst + i, divide_lanes(c.r, c.g, c.b, load_u16(src + 6), divisors));
            }
            return true;
        }
        default:
            return false;  // not reached: unit_size knows exactly the formats above
    }
}

}  // namespace converter
