// The eight-lane vector layer (AVX2) under the block kernels of bc/simd_kernels.h; the same interface as
// bc/simd_sse2.h, which describes the lane semantics.
//
// Only bc/simd_avx2.cpp includes it, and only that file is compiled with -mavx2 (never -mfma: no fused
// multiply-add anywhere). Everything has internal linkage so that no AVX2 code can stand in for the SSE2 copy.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if !defined(__AVX2__)
#error "bc/simd_avx2.h belongs to a file compiled with -mavx2"
#endif
#if defined(__FMA__)
#error "fused multiply-add must stay off: results are defined by separate roundings"
#endif

namespace converter {
namespace {

// Wraps AVX2 intrinsics in two value types and overloads, so that one vector carries the same
// quantity for eight blocks. Comparisons yield lanes of all ones or all zeros, which select,
// and_not, any and swap_where take as masks in place of branches. load_pixel_group transposes
// image rows so that vector i holds pixel i of every block; store_pixel_group undoes this, and
// store_block_pairs writes 8-byte results in block order.
constexpr int kLanes = 8;

// Holds either eight floats or a lane mask, whose all-ones pattern is a NaN when read as a number.
struct VecF {
    __m256 v;
};
// Eight 32-bit integers; being a separate type from VecF lets overloads choose the integer
// instruction.
struct VecI {
    __m256i v;
};

inline VecF splat(float f) { return {_mm256_set1_ps(f)}; }
inline VecI splat_i(int32_t i) { return {_mm256_set1_epi32(i)}; }
// The pointer needs no alignment, but eight elements must be readable.
inline VecF load_f(const float* p) { return {_mm256_loadu_ps(p)}; }
inline VecI load_i(const uint32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline void store_i(uint32_t* p, VecI a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }

inline VecF operator+(VecF a, VecF b) { return {_mm256_add_ps(a.v, b.v)}; }
inline VecF operator-(VecF a, VecF b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline VecF operator*(VecF a, VecF b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline VecF operator/(VecF a, VecF b) { return {_mm256_div_ps(a.v, b.v)}; }
// When a lane holds a NaN, or zeros of both signs, the second operand is returned, so argument
// order matters: max(x, 0) turns a NaN x into 0.
inline VecF min(VecF a, VecF b) { return {_mm256_min_ps(a.v, b.v)}; }
inline VecF max(VecF a, VecF b) { return {_mm256_max_ps(a.v, b.v)}; }

// Ordered comparison: a NaN on either side gives false.
inline VecF less(VecF a, VecF b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline VecF greater(VecF a, VecF b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
// True for a NaN operand, unlike a plain >= test.
inline VecF not_less(VecF a, VecF b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NLT_UQ)}; }

inline VecF operator&(VecF a, VecF b) { return {_mm256_and_ps(a.v, b.v)}; }
inline VecF operator|(VecF a, VecF b) { return {_mm256_or_ps(a.v, b.v)}; }
// The first operand is the one inverted: ~mask & a.
inline VecF and_not(VecF mask, VecF a) { return {_mm256_andnot_ps(mask.v, a.v)}; }
// Takes a where the mask's sign bit is set, else b; the intrinsic wants the fallback first, hence
// the reversed operands.
inline VecF select(VecF mask, VecF a, VecF b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }
inline bool any(VecF mask) { return _mm256_movemask_ps(mask.v) != 0; }

// Drops the fraction, so 2.9 gives 2 and -2.9 gives -2. NaN and values outside int32 give
// 0x80000000.
inline VecI truncate(VecF a) { return {_mm256_cvttps_epi32(a.v)}; }
// Exact up to a magnitude of 2^24; larger integers may be rounded.
inline VecF to_float(VecI a) { return {_mm256_cvtepi32_ps(a.v)}; }
// Rounded toward zero, kept as a float (for lanes of magnitude below 2^31).
inline VecF truncate_to_float(VecF a) { return {_mm256_round_ps(a.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)}; }
// Reinterprets the bits without converting: 1.0f becomes 0x3F800000.
inline VecI as_int(VecF a) { return {_mm256_castps_si256(a.v)}; }
inline VecF as_float(VecI a) { return {_mm256_castsi256_ps(a.v)}; }

inline VecI operator+(VecI a, VecI b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline VecI operator&(VecI a, VecI b) { return {_mm256_and_si256(a.v, b.v)}; }
inline VecI operator|(VecI a, VecI b) { return {_mm256_or_si256(a.v, b.v)}; }
inline VecI operator^(VecI a, VecI b) { return {_mm256_xor_si256(a.v, b.v)}; }
// Low 16 bits of the products of the 16-bit halves (lanes whose values and products fit in 16 bits).
inline VecI mul_low16(VecI a, VecI b) { return {_mm256_mullo_epi16(a.v, b.v)}; }
inline VecI and_not(VecI mask, VecI a) { return {_mm256_andnot_si256(mask.v, a.v)}; }
template <int n>
inline VecI shift_left(VecI a) {
    return {_mm256_slli_epi32(a.v, n)};
}
// A logical shift: zeros enter at the top, so a negative lane does not keep its sign.
template <int n>
inline VecI shift_right(VecI a) {
    return {_mm256_srli_epi32(a.v, n)};
}
inline VecI equal(VecI a, VecI b) { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
// Compares as signed, so a lane with bit 31 set counts as negative.
inline VecI greater(VecI a, VecI b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
// Blends byte by byte on each byte's top bit, so the mask must be all ones or all zeros across a
// lane.
inline VecI select(VecI mask, VecI a, VecI b) { return {_mm256_blendv_epi8(b.v, a.v, mask.v)}; }
// Only bit 31 of each sign lane decides, so its other bits may hold anything; the casts change no
// bits.
inline VecI select_by_sign(VecI sign, VecI a, VecI b) {
    return as_int(VecF{_mm256_blendv_ps(_mm256_castsi256_ps(b.v), _mm256_castsi256_ps(a.v),
                                        _mm256_castsi256_ps(sign.v))});
}
// a and b exchanged where mask is set (all-ones lanes).
inline void swap_where(VecI mask, VecI& a, VecI& b) {
    // The new a waits in low because the next line still needs the old a.
    const __m256i low = _mm256_blendv_epi8(a.v, b.v, mask.v);
    b.v = _mm256_blendv_epi8(b.v, a.v, mask.v);
    a.v = low;
}
inline void swap_where(VecF mask, VecF& a, VecF& b) {
    const __m256 low = _mm256_blendv_ps(a.v, b.v, mask.v);
    b.v = _mm256_blendv_ps(b.v, a.v, mask.v);
    a.v = low;
}

// Blocks b and b + 4 share a row vector (low and high half), so the in-half transpose leaves lane b on block b.
inline __m256i load_row_pair(const uint8_t* row, int b) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * b));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * (b + 4)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Reads 128 bytes from each of four rows, so all eight blocks must be present.
inline void load_pixel_group(const uint8_t* base, size_t pitch, VecI (&px)[16]) {
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = base + r * pitch;
        const __m256i b0 = load_row_pair(row, 0), b1 = load_row_pair(row, 1);
        const __m256i b2 = load_row_pair(row, 2), b3 = load_row_pair(row, 3);
        // In the low half t0 is b0p0 b1p0 b0p1 b1p1 and t1 the same for blocks 2 and 3; joining
        // their low 64 bits gives pixel 0 of blocks 0 to 3. The high half does blocks 4 to 7
        // alike.
        const __m256i t0 = _mm256_unpacklo_epi32(b0, b1), t1 = _mm256_unpacklo_epi32(b2, b3);
        const __m256i t2 = _mm256_unpackhi_epi32(b0, b1), t3 = _mm256_unpackhi_epi32(b2, b3);
        px[4 * r + 0].v = _mm256_unpacklo_epi64(t0, t1);
        px[4 * r + 1].v = _mm256_unpackhi_epi64(t0, t1);
        px[4 * r + 2].v = _mm256_unpacklo_epi64(t2, t3);
        px[4 * r + 3].v = _mm256_unpackhi_epi64(t2, t3);
    }
}

inline void store_row_pair(uint8_t* row, int b, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * b), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * (b + 4)), _mm256_extracti128_si256(v, 1));
}

// A 4x4 transpose is its own inverse, so the unpack steps of load_pixel_group turn pixel vectors
// back into block rows. Writes 128 bytes per row.
inline void store_pixel_group(uint8_t* base, size_t pitch, const VecI (&px)[16]) {
    for (int r = 0; r < 4; ++r) {
        const __m256i p0 = px[4 * r].v, p1 = px[4 * r + 1].v, p2 = px[4 * r + 2].v, p3 = px[4 * r + 3].v;
        const __m256i t0 = _mm256_unpacklo_epi32(p0, p1), t1 = _mm256_unpacklo_epi32(p2, p3);
        const __m256i t2 = _mm256_unpackhi_epi32(p0, p1), t3 = _mm256_unpackhi_epi32(p2, p3);
        uint8_t* row = base + r * pitch;
        store_row_pair(row, 0, _mm256_unpacklo_epi64(t0, t1));
        store_row_pair(row, 1, _mm256_unpackhi_epi64(t0, t1));
        store_row_pair(row, 2, _mm256_unpacklo_epi64(t2, t3));
        store_row_pair(row, 3, _mm256_unpackhi_epi64(t2, t3));
    }
}

// Writes 64 bytes: for each block its lane of lo, then its lane of hi.
inline void store_block_pairs(uint8_t* out, VecI lo, VecI hi) {
    const __m256i u0 = _mm256_unpacklo_epi32(lo.v, hi.v);  // blocks 0, 1 | 4, 5
    const __m256i u1 = _mm256_unpackhi_epi32(lo.v, hi.v);  // blocks 2, 3 | 6, 7
    // Unpacking stays within 128-bit halves, so storing u0 directly would put blocks 4 and 5 after
    // 1. 0x20 joins the low halves (blocks 0 to 3), 0x31 the high ones (4 to 7).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(u0, u1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(u0, u1, 0x31));
}

}  // namespace
}  // namespace converter
