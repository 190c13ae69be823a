// The block kernels, written once over the vector layer (VecF, VecI, kLanes and their operations) that the including
// file has put in place: bc/simd_sse2.h or bc/simd_avx2.h. Lane b of every vector belongs to block b of a group of
// kLanes blocks.
//
// Each kernel repeats its scalar counterpart step by step (bc/bc1_encoder.cpp, bc/bc1_bc3.cpp and row packing):
// the same constants, the same operands in the same order, one rounding per operation. Where the scalar code
// branches, every lane computes both sides and keeps its own; where the encoder's refinement stops at different
// passes, a lane mask freezes the lanes that are done. Multiplications by 1.0 are left out (they are exact).
#pragma once

#include "texture/float4.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace converter {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// Constants shared with the scalar codecs (bc/bc1_encoder.cpp, bc/bc1_bc3.cpp) and row packing.

constexpr float kWeightR = 0.297036648f;
constexpr float kWeightB = 0.100782782f;
constexpr float kInverseWeightR = 3.36658812f;
constexpr float kInverseWeightB = 9.9223299f;
constexpr float kOneThirtyFirst = 0.0322580636f;
constexpr float kOneSixtyThird = 0.0158730168f;
constexpr float kOneThird = 0.333333343f;
constexpr float kTwoThirds = 0.666666687f;
constexpr float kOne255th = 1.0f / 255.0f;  // row unpacking's and BC3's nearest single-precision 1/255
constexpr float kOneSeventh = 0.142857149f;
constexpr float kOneFifth = 0.200000003f;
constexpr float kHalfStep = 1.0f / 510.0f;  // row packing's bias of half an 8-bit step
constexpr float kDegenerateLimit = 1.17549435e-38f;
constexpr float kShortLineLimit = 0.000244140625f;
constexpr float kConvergenceLimit = 1.52587891e-05f;
constexpr float kGradientScale = 0.125f;
constexpr int kMaxPasses = 8;

static_assert(kOne255th == 0.00392156886f && kHalfStep == 0.0019607844f);
// A palette step s in 0..3 weighs endpoint y by s x (1/3) and endpoint x by (3 - s) x (1/3): these products are
// exactly the encoder's tables {0, 1/3, 2/3, 1} and {1, 2/3, 1/3, 0}, so a lane can compute its weights from its
// step instead of looking them up.
static_assert(3.0f * kOneThird == 1.0f && 2.0f * kOneThird == kTwoThirds && 1.0f * kOneThird == kOneThird);

// Row packing of one channel: bias by half a step, clamp to [0, 1] (a NaN lane gives 0), scale, truncate.
inline VecI pack_channel(VecF v) {
    return truncate(min(max(v + splat(kHalfStep), splat(0.0f)), splat(1.0f)) * splat(255.0f));
}

// BC2 stores alpha n / 15; packed to 8 bits that is n x 17, which the decoder below uses directly.
constexpr bool bc2_alpha_packs_to_17n() {
    for (int n = 0; n < 16; ++n) {
        float v = static_cast<float>(n) * 0.0666666701f + kHalfStep;
        v = v > 0.0f ? v : 0.0f;
        v = v < 1.0f ? v : 1.0f;
        if (static_cast<int>(v * 255.0f) != 17 * n) return false;
    }
    return true;
}
static_assert(bc2_alpha_packs_to_17n());

inline VecF dot3(VecF ar, VecF ag, VecF ab, VecF br, VecF bg, VecF bb) { return (ar * br + ag * bg) + ab * bb; }

// The step of a projection t along the line: 0 for t <= 0, 3 for t >= 3, else trunc(t + 0.5). Clamping first
// gives the same steps (0.5 and 3.5 truncate to 0 and 3) and keeps every lane in range, even a NaN lane.
inline VecF clamped_step_position(VecF t) { return min(max(t, splat(0.0f)), splat(3.0f)) + splat(0.5f); }
inline VecI step_of(VecF t) { return truncate(clamped_step_position(t)); }
// The step as a float; the position is at least 0.5, so truncating in floats gives the same (positive) value.
inline VecF step_value(VecF t) { return truncate_to_float(clamped_step_position(t)); }

// The final palette line of the encoder: its c0 end and its direction scaled to three steps.
struct IndexLine {
    VecF e0_r, e0_g, e0_b, dir_r, dir_g, dir_b;
};

// Pixel i's step along the line, at bits 2i.
template <int i>
inline VecI index_step(const VecF (&r)[16], const VecF (&g)[16], const VecF (&b)[16], const IndexLine& l) {
    const VecF t = dot3(r[i] * splat(kWeightR) - l.e0_r, g[i] - l.e0_g, b[i] * splat(kWeightB) - l.e0_b, l.dir_r,
                        l.dir_g, l.dir_b);
    return shift_left<2 * i>(step_of(t));
}

template <int... i>
inline VecI index_steps(const VecF (&r)[16], const VecF (&g)[16], const VecF (&b)[16], const IndexLine& l,
                        std::integer_sequence<int, i...>) {
    return (index_step<i>(r, g, b, l) | ...);
}

// ---------------------------------------------------------------------------------------------------------------
// The BC1 encoder on kLanes blocks; pixel i of lane b is lane b of the vectors of index i.

// Working colours from 5:6:5 levels: each level times its step, weighted.
inline void weigh_levels(VecI r5, VecI g6, VecI b5, VecF& qr, VecF& qg, VecF& qb) {
    qr = to_float(r5) * splat(kOneThirtyFirst) * splat(kWeightR);
    qg = to_float(g6) * splat(kOneSixtyThird);
    qb = to_float(b5) * splat(kOneThirtyFirst) * splat(kWeightB);
}

// The working colours of pixels given as floats: each channel snapped to its level by trunc(v x levels + 0.5).
inline void working_colours(const VecF (&r)[16], const VecF (&g)[16], const VecF (&b)[16], VecF (&qr)[16],
                            VecF (&qg)[16], VecF (&qb)[16]) {
    const VecF half = splat(0.5f);
    for (int i = 0; i < 16; ++i)
        weigh_levels(truncate(r[i] * splat(31.0f) + half), truncate(g[i] * splat(63.0f) + half),
                     truncate(b[i] * splat(31.0f) + half), qr[i], qg[i], qb[i]);
}

// The fitted, quantised and ordered endpoints of a group, and the palette line that the indices are chosen on.
struct Endpoints {
    VecI c0, c1;
    VecI same;  // lanes whose endpoints quantise to one colour: their index word is 0
    IndexLine line;
};

// Stages 2 and 3 of the encoder on the working colours qr, qg, qb (see working_colours).
inline Endpoints fit_group(const VecF (&qr)[16], const VecF (&qg)[16], const VecF (&qb)[16]) {
    const VecF zero = splat(0.0f), half = splat(0.5f), one = splat(1.0f), three = splat(3.0f);

    // Bounding box of the working colours, from the bounds of the weighted range.
    VecF lo_r = splat(kWeightR), lo_g = one, lo_b = splat(kWeightB);
    VecF hi_r = zero, hi_g = zero, hi_b = zero;
    for (int i = 0; i < 16; ++i) {
        // std::min(lo, q) is (q < lo) ? q : lo, and std::max(hi, q) is (hi < q) ? q : hi.
        lo_r = min(qr[i], lo_r), lo_g = min(qg[i], lo_g), lo_b = min(qb[i], lo_b);
        hi_r = max(qr[i], hi_r), hi_g = max(qg[i], hi_g), hi_b = max(qb[i], hi_b);
    }

    const VecF d_r = hi_r - lo_r, d_g = hi_g - lo_g, d_b = hi_b - lo_b;
    const VecF n = dot3(d_r, d_g, d_b, d_r, d_g, d_b);
    const VecF degenerate = less(n, splat(kDegenerateLimit));

    // The box diagonal the colours follow.
    const VecF inv = one / n;
    const VecF k_r = d_r * inv, k_g = d_g * inv, k_b = d_b * inv;
    const VecF m_r = (hi_r + lo_r) * half, m_g = (hi_g + lo_g) * half, m_b = (hi_b + lo_b) * half;
    VecF s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int i = 0; i < 16; ++i) {
        const VecF pr = (qr[i] - m_r) * k_r, pg = (qg[i] - m_g) * k_g, pb = (qb[i] - m_b) * k_b;
        const VecF a0 = (pr + pg) + pb, a1 = (pr + pg) - pb, a2 = (pr - pg) + pb, a3 = (pr - pg) - pb;
        s0 = s0 + a0 * a0, s1 = s1 + a1 * a1, s2 = s2 + a2 * a2, s3 = s3 + a3 * a3;
    }
    // Choice 0 to 3 kept as its two bits: green swapped for 2 and 3, blue for 1 and 3.
    VecF best = s0;
    VecF swap_g = zero, swap_b = zero;
    VecF wins = greater(s1, best);
    best = select(wins, s1, best), swap_b = wins | swap_b;
    wins = greater(s2, best);
    best = select(wins, s2, best), swap_g = wins | swap_g, swap_b = and_not(wins, swap_b);
    wins = greater(s3, best);
    swap_g = wins | swap_g, swap_b = wins | swap_b;

    VecF x_r = lo_r, x_g = select(swap_g, hi_g, lo_g), x_b = select(swap_b, hi_b, lo_b);
    VecF y_r = hi_r, y_g = select(swap_g, lo_g, hi_g), y_b = select(swap_b, lo_b, hi_b);
    // A degenerate box keeps its corners unswapped.
    x_g = select(degenerate, lo_g, x_g), x_b = select(degenerate, lo_b, x_b);
    y_g = select(degenerate, hi_g, y_g), y_b = select(degenerate, hi_b, y_b);

    // Refinement, lane by lane until each lane stops: a short line, converged gradients, or eight passes.
    VecF active = not_less(n, splat(kShortLineLimit));
    for (int pass = 0; pass < kMaxPasses && any(active); ++pass) {
        const VecF e_r = y_r - x_r, e_g = y_g - x_g, e_b = y_b - x_b;
        const VecF length = dot3(e_r, e_g, e_b, e_r, e_g, e_b);
        active = active & not_less(length, splat(kShortLineLimit));
        if (!any(active)) break;
        const VecF scale = three / length;
        const VecF dir_r = e_r * scale, dir_g = e_g * scale, dir_b = e_b * scale;

        VecF gx_r = zero, gx_g = zero, gx_b = zero, gy_r = zero, gy_g = zero, gy_b = zero;
        VecF hx = zero, hy = zero;
        for (int i = 0; i < 16; ++i) {
            const VecF t = dot3(qr[i] - x_r, qg[i] - x_g, qb[i] - x_b, dir_r, dir_g, dir_b);
            const VecF step = step_value(t);
            const VecF wy = step * splat(kOneThird);
            const VecF wx = (three - step) * splat(kOneThird);
            const VecF ax = wx * splat(kGradientScale), ay = wy * splat(kGradientScale);
            hx = hx + wx * ax;
            hy = hy + wy * ay;
            const VecF v_r = (wx * x_r + wy * y_r) - qr[i];
            const VecF v_g = (wx * x_g + wy * y_g) - qg[i];
            const VecF v_b = (wx * x_b + wy * y_b) - qb[i];
            gx_r = gx_r + ax * v_r, gx_g = gx_g + ax * v_g, gx_b = gx_b + ax * v_b;
            gy_r = gy_r + ay * v_r, gy_g = gy_g + ay * v_g, gy_b = gy_b + ay * v_b;
        }

        const VecF move_x = active & greater(hx, zero);
        const VecF fx = splat(-1.0f) / hx;
        x_r = select(move_x, x_r + fx * gx_r, x_r);
        x_g = select(move_x, x_g + fx * gx_g, x_g);
        x_b = select(move_x, x_b + fx * gx_b, x_b);
        const VecF move_y = active & greater(hy, zero);
        const VecF fy = splat(-1.0f) / hy;
        y_r = select(move_y, y_r + fy * gy_r, y_r);
        y_g = select(move_y, y_g + fy * gy_g, y_g);
        y_b = select(move_y, y_b + fy * gy_b, y_b);

        const VecF limit = splat(kConvergenceLimit);
        const VecF converged = less(gx_r * gx_r, limit) & less(gx_g * gx_g, limit) & less(gx_b * gx_b, limit) &
                               less(gy_r * gy_r, limit) & less(gy_g * gy_g, limit) & less(gy_b * gy_b, limit);
        active = and_not(converged, active);
    }

    // Endpoints out of weighted space, clamped (v < 0 gives 0, else std::min(v, 1), which is min(1, v) in lane
    // terms) and rounded to 5:6:5.
    auto quantise = [&](VecF er, VecF eg, VecF eb) {
        VecF vr = er * splat(kInverseWeightR), vg = eg, vb = eb * splat(kInverseWeightB);
        vr = min(one, and_not(less(vr, zero), vr));
        vg = min(one, and_not(less(vg, zero), vg));
        vb = min(one, and_not(less(vb, zero), vb));
        const VecI fr = truncate(vr * splat(31.0f) + half);
        const VecI fg = truncate(vg * splat(63.0f) + half);
        const VecI fb = truncate(vb * splat(31.0f) + half);
        return (shift_left<11>(fr) | shift_left<5>(fg) | fb) & splat_i(0xFFFF);
    };
    const VecI a = quantise(x_r, x_g, x_b);
    const VecI bq = quantise(y_r, y_g, y_b);
    const VecI same = equal(a, bq);
    const VecI a_larger = greater(a, bq);
    const VecI c0 = select(a_larger, a, bq), c1 = select(a_larger, bq, a);

    // Palette ends as the decoder expands them, in weighted space.
    auto expand = [&](VecI c, VecF& er, VecF& eg, VecF& eb) {
        er = to_float(shift_right<11>(c) & splat_i(0x1F)) * splat(kOneThirtyFirst) * splat(kWeightR);
        eg = to_float(shift_right<5>(c) & splat_i(0x3F)) * splat(kOneSixtyThird);
        eb = to_float(c & splat_i(0x1F)) * splat(kOneThirtyFirst) * splat(kWeightB);
    };
    VecF e0_r, e0_g, e0_b, e1_r, e1_g, e1_b;
    expand(c0, e0_r, e0_g, e0_b);
    expand(c1, e1_r, e1_g, e1_b);
    VecF dir_r = e1_r - e0_r, dir_g = e1_g - e0_g, dir_b = e1_b - e0_b;
    const VecF scale = three / dot3(dir_r, dir_g, dir_b, dir_r, dir_g, dir_b);
    dir_r = dir_r * scale, dir_g = dir_g * scale, dir_b = dir_b * scale;

    return {c0, c1, same, IndexLine{e0_r, e0_g, e0_b, dir_r, dir_g, dir_b}};
}

// The index word from the pixels' steps (pixel i at bits 2i): step 0, 1, 2, 3 -> code 0, 2, 3, 1, which is
// code = (s1 ^ s0) << 1 | s1 on the step's two bits s1 s0, done for all sixteen fields at once.
inline VecI codes_of_steps(VecI steps, VecI same) {
    const VecI low_bits = steps & splat_i(0x55555555);
    const VecI high_bits = shift_right<1>(steps) & splat_i(0x55555555);
    return and_not(same, shift_left<1>(low_bits ^ high_bits) | high_bits);
}

// The whole encoder: r, g, b are the pixels' channels and qr, qg, qb their working colours. The result per lane
// is c0 | c1 << 16 in `colors` and the index word in `indices`.
inline void encode_bc1_group(const VecF (&r)[16], const VecF (&g)[16], const VecF (&b)[16], const VecF (&qr)[16],
                             const VecF (&qg)[16], const VecF (&qb)[16], VecI& colors, VecI& indices) {
    const Endpoints e = fit_group(qr, qg, qb);
    // Indices from the unsnapped pixels.
    const VecI steps = index_steps(r, g, b, e.line, std::make_integer_sequence<int, 16>{});
    colors = e.c0 | shift_left<16>(e.c1);
    indices = codes_of_steps(steps, e.same);
}

// The 5:6:5 level of a byte k read as k x (1/255), trunc(k x (1/255) x levels + 0.5), in integers: these
// multiply-and-shift forms give the same level for all 256 bytes (checked below), and their products fit in 16 bits.
constexpr uint32_t kLevel5Factor = 249, kLevel5Bias = 1014, kLevel6Factor = 253, kLevel6Bias = 505;
inline VecI level5_of_byte(VecI k) {
    return shift_right<11>(mul_low16(k, splat_i(kLevel5Factor)) + splat_i(kLevel5Bias));
}
inline VecI level6_of_byte(VecI k) {
    return shift_right<10>(mul_low16(k, splat_i(kLevel6Factor)) + splat_i(kLevel6Bias));
}
constexpr bool byte_levels_match_float_rounding() {
    for (uint32_t k = 0; k < 256; ++k) {
        const float v = static_cast<float>(k) * kOne255th;
        if (static_cast<uint32_t>(static_cast<int>(v * 31.0f + 0.5f)) != (k * kLevel5Factor + kLevel5Bias) >> 11)
            return false;
        if (static_cast<uint32_t>(static_cast<int>(v * 63.0f + 0.5f)) != (k * kLevel6Factor + kLevel6Bias) >> 10)
            return false;
        if (k * kLevel5Factor + kLevel5Bias > 0xFFFF || k * kLevel6Factor + kLevel6Bias > 0xFFFF) return false;
    }
    return true;
}
static_assert(byte_levels_match_float_rounding());

// One RGBA8 pixel per lane as the encoder's channels (byte k is k x (1/255), as row unpacking reads it) and its
// working colour.
inline void channels_of_pixel(VecI px, VecF& r, VecF& g, VecF& b, VecF& qr, VecF& qg, VecF& qb) {
    const VecI byte = splat_i(0xFF);
    const VecF scale = splat(kOne255th);
    const VecI kr = px & byte, kg = shift_right<8>(px) & byte, kb = shift_right<16>(px) & byte;
    r = to_float(kr) * scale;
    g = to_float(kg) * scale;
    b = to_float(kb) * scale;
    weigh_levels(level5_of_byte(kr), level6_of_byte(kg), level5_of_byte(kb), qr, qg, qb);
}

inline void channels_of(const VecI (&px)[16], VecF (&r)[16], VecF (&g)[16], VecF (&b)[16], VecF (&qr)[16],
                        VecF (&qg)[16], VecF (&qb)[16]) {
    for (int i = 0; i < 16; ++i) channels_of_pixel(px[i], r[i], g[i], b[i], qr[i], qg[i], qb[i]);
}

inline void encode_run_group(uint8_t* out, const uint8_t* base, size_t row_pitch) {
    VecI px[16];
    load_pixel_group(base, row_pitch, px);
    VecF r[16], g[16], b[16], qr[16], qg[16], qb[16];
    channels_of(px, r, g, b, qr, qg, qb);
    VecI colors, indices;
    encode_bc1_group(r, g, b, qr, qg, qb, colors, indices);
    store_block_pairs(out, colors, indices);
}

// A run of `count` RGBA8 blocks (side by side, 16 bytes apart) through `group`, kLanes blocks at a time. The last
// blocks go through a full group: the missing lanes repeat the last block, and only the real results are kept.
template <class Group>
inline void encode_run_in_groups(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count, Group group) {
    size_t done = 0;
    for (; done + kLanes <= count; done += kLanes) group(out + 8 * done, base + 16 * done, row_pitch);
    if (done == count) return;
    const size_t left = count - done;
    alignas(32) uint8_t pixels[4][16 * kLanes];
    alignas(32) uint8_t blocks[8 * kLanes];
    for (int r = 0; r < 4; ++r)
        for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k)
            std::memcpy(pixels[r] + 16 * k, base + r * row_pitch + 16 * (done + (k < left ? k : left - 1)), 16);
    group(blocks, pixels[0], sizeof pixels[0]);
    std::memcpy(out + 8 * done, blocks, 8 * left);
}

// Red, green and blue of the kLanes float blocks from block `first` on, lane by lane; lanes past `count` repeat the
// last block.
inline void load_float_lanes(float (&lanes)[3][16][kLanes], const Float4* pixels, size_t first, size_t count) {
    for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k) {
        const Float4* block = pixels + 16 * (first + k < count ? first + k : count - 1);
        for (int i = 0; i < 16; ++i) {
            lanes[0][i][k] = block[i].r;
            lanes[1][i][k] = block[i].g;
            lanes[2][i][k] = block[i].b;
        }
    }
}

void encode_bc1_run_kernel(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    encode_run_in_groups(out, base, row_pitch, count, encode_run_group);
}

void encode_bc1_blocks_kernel(uint8_t* out, const Float4* pixels, size_t count) {
    for (size_t done = 0; done < count; done += kLanes) {
        alignas(32) float lanes[3][16][kLanes];
        load_float_lanes(lanes, pixels, done, count);
        VecF r[16], g[16], b[16];
        for (int i = 0; i < 16; ++i) {
            r[i] = load_f(lanes[0][i]);
            g[i] = load_f(lanes[1][i]);
            b[i] = load_f(lanes[2][i]);
        }
        VecF qr[16], qg[16], qb[16];
        working_colours(r, g, b, qr, qg, qb);
        VecI colors, indices;
        encode_bc1_group(r, g, b, qr, qg, qb, colors, indices);
        alignas(32) uint8_t blocks[8 * kLanes];
        store_block_pairs(blocks, colors, indices);
        const size_t n = count - done < static_cast<size_t>(kLanes) ? count - done : kLanes;
        std::memcpy(out + 8 * done, blocks, 8 * n);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// BC1 to BC3 decoding straight to RGBA8. A block's colours are at most four palette entries, so each entry is
// computed and packed once and the pixels pick packed entries; the bytes are those of decoding to Float4 and
// packing every pixel, since packing works pixel by pixel.

// Loads one 32-bit field (at `offset` of each block, blocks `stride` bytes apart) into the lanes.
inline VecI load_block_field(const uint8_t* blocks, size_t stride, size_t offset) {
    alignas(32) uint32_t words[kLanes];
    for (int k = 0; k < kLanes; ++k) std::memcpy(&words[k], blocks + k * stride + offset, 4);
    return load_i(words);
}

// Selects pixel i's entry: bit 2i of `indices` picks within a pair, bit 2i + 1 the pair.
template <int i>
inline VecI pick_entry(VecI indices, const VecI (&entry)[4]) {
    const VecI low = shift_left<31 - 2 * i>(indices), high = shift_left<30 - 2 * i>(indices);
    return select_by_sign(high, select_by_sign(low, entry[3], entry[2]), select_by_sign(low, entry[1], entry[0]));
}

template <int... i>
inline void pick_entries(VecI indices, const VecI (&entry)[4], VecI (&px)[16],
                         std::integer_sequence<int, i...>) {
    ((px[i] = pick_entry<i>(indices, entry)), ...);
}

// The colour block at `offset` of each block: palette as in decode_color_block, packed, and the index word.
inline void color_palette_group(const uint8_t* blocks, size_t stride, size_t offset, bool allow_three_color,
                                VecI (&entry)[4], VecI& indices) {
    const VecI colors = load_block_field(blocks, stride, offset);
    indices = load_block_field(blocks, stride, offset + 4);
    const VecI c0 = colors & splat_i(0xFFFF), c1 = shift_right<16>(colors);

    auto expand = [](VecI c, VecF& r, VecF& g, VecF& b) {
        r = to_float(shift_right<11>(c) & splat_i(0x1F)) * splat(kOneThirtyFirst);
        g = to_float(shift_right<5>(c) & splat_i(0x3F)) * splat(kOneSixtyThird);
        b = to_float(c & splat_i(0x1F)) * splat(kOneThirtyFirst);
    };
    VecF r0, g0, b0, r1, g1, b1;
    expand(c0, r0, g0, b0);
    expand(c1, r1, g1, b1);
    // Three-colour lanes (c0 <= c1): entry 2 halfway, entry 3 transparent black.
    const VecI three = allow_three_color ? and_not(greater(c0, c1), splat_i(-1)) : splat_i(0);
    const VecF f2 = select(as_float(three), splat(0.5f), splat(kOneThird));
    const VecF f3 = splat(kTwoThirds);

    auto packed = [](VecF r, VecF g, VecF b) {
        // Alpha is 1 in every entry here (1 + (1 - 1) x f), which packs to 255.
        return pack_channel(r) | shift_left<8>(pack_channel(g)) | shift_left<16>(pack_channel(b)) |
               splat_i(static_cast<int32_t>(0xFF000000u));
    };
    entry[0] = packed(r0, g0, b0);
    entry[1] = packed(r1, g1, b1);
    entry[2] = packed(r0 + (r1 - r0) * f2, g0 + (g1 - g0) * f2, b0 + (b1 - b0) * f2);
    entry[3] = and_not(three, packed(r0 + (r1 - r0) * f3, g0 + (g1 - g0) * f3, b0 + (b1 - b0) * f3));
}

// The colour block decoded: its pixels picked from the packed palette.
inline void decode_color_group(const uint8_t* blocks, size_t stride, size_t offset, bool allow_three_color,
                               VecI (&px)[16]) {
    VecI entry[4], indices;
    color_palette_group(blocks, stride, offset, allow_three_color, entry, indices);
    pick_entries(indices, entry, px, std::make_integer_sequence<int, 16>{});
}

// BC2: 4-bit alpha n of pixel i (nibble i of the first 8 bytes) packs to n x 17.
template <int i>
inline VecI bc2_alpha(VecI half_word) {
    // Nibble i % 8 moved to bits 28-31, then copied to bits 24-27: n x 17 in the alpha byte.
    const VecI top = shift_left<28 - 4 * (i % 8)>(half_word) & splat_i(static_cast<int32_t>(0xF0000000u));
    return top | shift_right<4>(top);
}

template <int... i>
inline void bc2_alphas(VecI lo, VecI hi, VecI (&px)[16], std::integer_sequence<int, i...>) {
    ((px[i] = (px[i] & splat_i(0x00FFFFFF)) | bc2_alpha<i>(i < 8 ? lo : hi)), ...);
}

inline void decode_bc2_group(const uint8_t* blocks, VecI (&px)[16]) {
    decode_color_group(blocks, 16, 8, false, px);
    bc2_alphas(load_block_field(blocks, 16, 0), load_block_field(blocks, 16, 4), px,
               std::make_integer_sequence<int, 16>{});
}

// BC3: the eight-entry alpha table of decode_bc3_block per lane, packed into the alpha byte; pixel i's 3-bit code
// (bit 3i of the 48 bits at byte 2) picks it.
template <int i>
inline VecI bc3_alpha(VecI codes, const VecI (&entry)[8]) {
    constexpr int at = 3 * (i % 8);
    const VecI b0 = shift_left<31 - at>(codes), b1 = shift_left<30 - at>(codes), b2 = shift_left<29 - at>(codes);
    const VecI low = select_by_sign(b1, select_by_sign(b0, entry[3], entry[2]), select_by_sign(b0, entry[1], entry[0]));
    const VecI high = select_by_sign(b1, select_by_sign(b0, entry[7], entry[6]), select_by_sign(b0, entry[5], entry[4]));
    return select_by_sign(b2, high, low);
}

template <int... i>
inline void bc3_alphas(VecI lo, VecI hi, const VecI (&entry)[8], VecI (&px)[16], std::integer_sequence<int, i...>) {
    ((px[i] = (px[i] & splat_i(0x00FFFFFF)) | bc3_alpha<i>(i < 8 ? lo : hi, entry)), ...);
}

inline void decode_bc3_group(const uint8_t* blocks, VecI (&px)[16]) {
    decode_color_group(blocks, 16, 8, false, px);
    const VecI head = load_block_field(blocks, 16, 0);  // a0, a1 and the first two bytes of codes
    const VecI tail = load_block_field(blocks, 16, 4);  // the last four bytes of codes
    const VecI a0 = head & splat_i(0xFF), a1 = shift_right<8>(head) & splat_i(0xFF);
    // Codes of pixels 0-7 (bytes 2-4) and 8-15 (bytes 5-7), each from bit 0 of its lane.
    const VecI codes_lo = shift_right<16>(head) | shift_left<16>(tail & splat_i(0xFF));
    const VecI codes_hi = shift_right<8>(tail);

    const VecF v0 = to_float(a0) * splat(kOne255th), v1 = to_float(a1) * splat(kOne255th);
    const VecF eight = as_float(greater(a0, a1));
    VecF value[8];
    value[0] = v0;
    value[1] = v1;
    for (int j = 2; j < 8; ++j) {
        const VecF ramp8 = (splat(static_cast<float>(8 - j)) * v0 + splat(static_cast<float>(j - 1)) * v1) *
                           splat(kOneSeventh);
        VecF ramp6 = j == 6 ? splat(0.0f) : splat(1.0f);
        if (j < 6)
            ramp6 = (splat(static_cast<float>(6 - j)) * v0 + splat(static_cast<float>(j - 1)) * v1) * splat(kOneFifth);
        value[j] = select(eight, ramp8, ramp6);
    }
    VecI entry[8];
    for (int j = 0; j < 8; ++j) entry[j] = shift_left<24>(pack_channel(value[j]));
    bc3_alphas(codes_lo, codes_hi, entry, px, std::make_integer_sequence<int, 16>{});
}

// Runs of any length: whole groups straight into the image, the last few blocks through a padded group.
template <void (*decode)(const uint8_t*, VecI (&)[16]), size_t block_bytes>
void decode_run(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count) {
    VecI px[16];
    size_t done = 0;
    for (; done + kLanes <= count; done += kLanes) {
        decode(blocks + block_bytes * done, px);
        store_pixel_group(base + 16 * done, row_pitch, px);
    }
    if (done == count) return;
    const size_t left = count - done;
    alignas(32) uint8_t source[block_bytes * kLanes];
    for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k)
        std::memcpy(source + block_bytes * k, blocks + block_bytes * (done + (k < left ? k : left - 1)), block_bytes);
    decode(source, px);
    alignas(32) uint8_t pixels[4][16 * kLanes];
    store_pixel_group(pixels[0], sizeof pixels[0], px);
    for (int r = 0; r < 4; ++r) std::memcpy(base + r * row_pitch + 16 * done, pixels[r], 16 * left);
}

inline void decode_bc1_group(const uint8_t* blocks, VecI (&px)[16]) { decode_color_group(blocks, 8, 0, true, px); }

void decode_bc1_run_kernel(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count) {
    decode_run<decode_bc1_group, 8>(base, row_pitch, blocks, count);
}
void decode_bc2_run_kernel(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count) {
    decode_run<decode_bc2_group, 16>(base, row_pitch, blocks, count);
}
void decode_bc3_run_kernel(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count) {
    decode_run<decode_bc3_group, 16>(base, row_pitch, blocks, count);
}

// ---------------------------------------------------------------------------------------------------------------
// BC1 to BC3 colour blocks decoded and encoded again as BC1 in one step: the bytes of decoding, packing, unpacking
// and encode_bc1_block (the encoder never reads alpha, so BC2 and BC3 alpha blocks play no part). Every pixel is one
// of four packed palette entries, so what the encoder derives from a pixel's colour alone (its working colour, its
// step on the final line) is computed per entry and handed to the pixels by their indices.

template <int i>
inline void pick_working_colour(VecI indices, const VecI (&r)[4], const VecI (&g)[4], const VecI (&b)[4],
                                VecF (&qr)[16], VecF (&qg)[16], VecF (&qb)[16]) {
    qr[i] = as_float(pick_entry<i>(indices, r));
    qg[i] = as_float(pick_entry<i>(indices, g));
    qb[i] = as_float(pick_entry<i>(indices, b));
}

template <int... i>
inline void pick_working_colours(VecI indices, const VecI (&r)[4], const VecI (&g)[4], const VecI (&b)[4],
                                 VecF (&qr)[16], VecF (&qg)[16], VecF (&qb)[16], std::integer_sequence<int, i...>) {
    (pick_working_colour<i>(indices, r, g, b, qr, qg, qb), ...);
}

// The pixels whose index is e, as 2-bit fields of all ones.
inline VecI pixels_with_index(VecI indices, uint32_t e) {
    const VecI x = indices ^ splat_i(static_cast<int32_t>(e * 0x55555555u));
    const VecI zero_fields = and_not(x | shift_right<1>(x), splat_i(0x55555555));
    return zero_fields | shift_left<1>(zero_fields);
}

// A 2-bit value repeated into all sixteen fields.
inline VecI repeat_field(VecI v) {
    v = v | shift_left<2>(v);
    v = v | shift_left<4>(v);
    v = v | shift_left<8>(v);
    return v | shift_left<16>(v);
}

inline void reencode_color_group(uint8_t* out, const uint8_t* blocks, size_t stride, size_t offset,
                                 bool allow_three_color) {
    VecI entry[4], indices;
    color_palette_group(blocks, stride, offset, allow_three_color, entry, indices);
    VecF r[4], g[4], b[4], qr4[4], qg4[4], qb4[4];
    for (int e = 0; e < 4; ++e) channels_of_pixel(entry[e], r[e], g[e], b[e], qr4[e], qg4[e], qb4[e]);
    const VecI qr_bits[4] = {as_int(qr4[0]), as_int(qr4[1]), as_int(qr4[2]), as_int(qr4[3])};
    const VecI qg_bits[4] = {as_int(qg4[0]), as_int(qg4[1]), as_int(qg4[2]), as_int(qg4[3])};
    const VecI qb_bits[4] = {as_int(qb4[0]), as_int(qb4[1]), as_int(qb4[2]), as_int(qb4[3])};
    VecF qr[16], qg[16], qb[16];
    pick_working_colours(indices, qr_bits, qg_bits, qb_bits, qr, qg, qb, std::make_integer_sequence<int, 16>{});

    const Endpoints ep = fit_group(qr, qg, qb);
    const IndexLine& l = ep.line;
    VecI steps = splat_i(0);
    for (int e = 0; e < 4; ++e) {
        const VecF t = dot3(r[e] * splat(kWeightR) - l.e0_r, g[e] - l.e0_g, b[e] * splat(kWeightB) - l.e0_b, l.dir_r,
                            l.dir_g, l.dir_b);
        steps = steps | (pixels_with_index(indices, static_cast<uint32_t>(e)) & repeat_field(step_of(t)));
    }
    store_block_pairs(out, ep.c0 | shift_left<16>(ep.c1), codes_of_steps(steps, ep.same));
}

void reencode_color_run_kernel(uint8_t* out, const uint8_t* blocks, size_t stride, size_t offset,
                               bool allow_three_color, size_t count) {
    size_t done = 0;
    for (; done + kLanes <= count; done += kLanes)
        reencode_color_group(out + 8 * done, blocks + stride * done, stride, offset, allow_three_color);
    if (done == count) return;
    const size_t left = count - done;
    alignas(32) uint8_t source[16 * kLanes];
    for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k)
        std::memcpy(source + stride * k, blocks + stride * (done + (k < left ? k : left - 1)), stride);
    alignas(32) uint8_t result[8 * kLanes];
    reencode_color_group(result, source, stride, offset, allow_three_color);
    std::memcpy(out + 8 * done, result, 8 * left);
}

}  // namespace
}  // namespace converter
