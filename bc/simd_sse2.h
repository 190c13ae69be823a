// The four-lane vector layer (SSE2, the x86-64 baseline) under the block kernels of bc/simd_kernels.h.
//
// Include this header, then the kernels, in exactly one source file. Everything here has internal linkage, so the
// SSE2 and AVX2 translation units each keep their own copy and no inline function compiled for AVX2 can be picked
// by the linker for a processor without it.
//
// Lane semantics are the instructions' own: min(a, b) is a < b ? a : b and max(a, b) is a > b ? a : b (so the
// second operand wins when either is NaN), conversions to integers truncate toward zero, and comparisons give
// all-ones or all-zero lanes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace converter {
namespace {

constexpr int kLanes = 4;

struct VecF {
    __m128 v;
};
struct VecI {
    __m128i v;
};

inline VecF splat(float f) { return {_mm_set1_ps(f)}; }
inline VecI splat_i(int32_t i) { return {_mm_set1_epi32(i)}; }
inline VecF load_f(const float* p) { return {_mm_load_ps(p)}; }
inline VecI load_i(const uint32_t* p) { return {_mm_load_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void store_i(uint32_t* p, VecI a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a.v); }

inline VecF operator+(VecF a, VecF b) { return {_mm_add_ps(a.v, b.v)}; }
inline VecF operator-(VecF a, VecF b) { return {_mm_sub_ps(a.v, b.v)}; }
inline VecF operator*(VecF a, VecF b) { return {_mm_mul_ps(a.v, b.v)}; }
inline VecF operator/(VecF a, VecF b) { return {_mm_div_ps(a.v, b.v)}; }
inline VecF min(VecF a, VecF b) { return {_mm_min_ps(a.v, b.v)}; }
inline VecF max(VecF a, VecF b) { return {_mm_max_ps(a.v, b.v)}; }

// Float comparisons, as float masks.
inline VecF less(VecF a, VecF b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline VecF greater(VecF a, VecF b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline VecF not_less(VecF a, VecF b) { return {_mm_cmpnlt_ps(a.v, b.v)}; }  // true for NaN, like !(a < b)

inline VecF operator&(VecF a, VecF b) { return {_mm_and_ps(a.v, b.v)}; }
inline VecF operator|(VecF a, VecF b) { return {_mm_or_ps(a.v, b.v)}; }
inline VecF and_not(VecF mask, VecF a) { return {_mm_andnot_ps(mask.v, a.v)}; }  // a where mask is clear
inline VecF select(VecF mask, VecF a, VecF b) {  // a where mask, else b
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}
inline bool any(VecF mask) { return _mm_movemask_ps(mask.v) != 0; }

inline VecI truncate(VecF a) { return {_mm_cvttps_epi32(a.v)}; }
inline VecF to_float(VecI a) { return {_mm_cvtepi32_ps(a.v)}; }
// Rounded toward zero, kept as a float (for lanes of magnitude below 2^31).
inline VecF truncate_to_float(VecF a) { return to_float(truncate(a)); }
inline VecI as_int(VecF a) { return {_mm_castps_si128(a.v)}; }
inline VecF as_float(VecI a) { return {_mm_castsi128_ps(a.v)}; }

inline VecI operator+(VecI a, VecI b) { return {_mm_add_epi32(a.v, b.v)}; }
inline VecI operator&(VecI a, VecI b) { return {_mm_and_si128(a.v, b.v)}; }
inline VecI operator|(VecI a, VecI b) { return {_mm_or_si128(a.v, b.v)}; }
inline VecI operator^(VecI a, VecI b) { return {_mm_xor_si128(a.v, b.v)}; }
// Low 16 bits of the products of the 16-bit halves (lanes whose values and products fit in 16 bits).
inline VecI mul_low16(VecI a, VecI b) { return {_mm_mullo_epi16(a.v, b.v)}; }
inline VecI and_not(VecI mask, VecI a) { return {_mm_andnot_si128(mask.v, a.v)}; }
template <int n>
inline VecI shift_left(VecI a) {
    return {_mm_slli_epi32(a.v, n)};
}
template <int n>
inline VecI shift_right(VecI a) {
    return {_mm_srli_epi32(a.v, n)};
}
inline VecI equal(VecI a, VecI b) { return {_mm_cmpeq_epi32(a.v, b.v)}; }
inline VecI greater(VecI a, VecI b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }  // signed
inline VecI select(VecI mask, VecI a, VecI b) {
    return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
// a where bit 31 of `sign` is set, else b.
inline VecI select_by_sign(VecI sign, VecI a, VecI b) { return select(VecI{_mm_srai_epi32(sign.v, 31)}, a, b); }
// a and b exchanged where mask is set (all-ones lanes), in four operations where two selects take six.
inline void swap_where(VecI mask, VecI& a, VecI& b) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(a.v, b.v), mask.v);
    a.v = _mm_xor_si128(a.v, t);
    b.v = _mm_xor_si128(b.v, t);
}
inline void swap_where(VecF mask, VecF& a, VecF& b) {
    const __m128 t = _mm_and_ps(_mm_xor_ps(a.v, b.v), mask.v);
    a.v = _mm_xor_ps(a.v, t);
    b.v = _mm_xor_ps(b.v, t);
}

// Sixteen pixels of kLanes 4x4 blocks of 32-bit pixels that lie side by side in an image: block b's row r is the
// 16 bytes at base + r * pitch + 16 * b. Lane b of px[4r + c] is pixel (c, r) of block b.
inline void load_pixel_group(const uint8_t* base, size_t pitch, VecI (&px)[16]) {
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = base + r * pitch;
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 48));
        const __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpacklo_epi32(b2, b3);
        const __m128i t2 = _mm_unpackhi_epi32(b0, b1), t3 = _mm_unpackhi_epi32(b2, b3);
        px[4 * r + 0].v = _mm_unpacklo_epi64(t0, t1);
        px[4 * r + 1].v = _mm_unpackhi_epi64(t0, t1);
        px[4 * r + 2].v = _mm_unpacklo_epi64(t2, t3);
        px[4 * r + 3].v = _mm_unpackhi_epi64(t2, t3);
    }
}

// The inverse of load_pixel_group.
inline void store_pixel_group(uint8_t* base, size_t pitch, const VecI (&px)[16]) {
    for (int r = 0; r < 4; ++r) {
        const __m128i p0 = px[4 * r].v, p1 = px[4 * r + 1].v, p2 = px[4 * r + 2].v, p3 = px[4 * r + 3].v;
        const __m128i t0 = _mm_unpacklo_epi32(p0, p1), t1 = _mm_unpacklo_epi32(p2, p3);
        const __m128i t2 = _mm_unpackhi_epi32(p0, p1), t3 = _mm_unpackhi_epi32(p2, p3);
        uint8_t* row = base + r * pitch;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 32), _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 48), _mm_unpackhi_epi64(t2, t3));
    }
}

// kLanes 8-byte blocks, lane b at out + 8b: the low word of `lo` then `hi`.
inline void store_block_pairs(uint8_t* out, VecI lo, VecI hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(lo.v, hi.v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi32(lo.v, hi.v));
}

}  // namespace
}  // namespace converter
