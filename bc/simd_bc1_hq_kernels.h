// The high-quality BC1 encoder (bc/bc1_hq_encoder.cpp) on kLanes blocks at once, over the vector layer and the
// shared pieces of bc/simd_kernels.h, which the including file has put in place first. Lane b of every vector
// belongs to block b of the group.
//
// Each step repeats the scalar form operation for operation: the same constants (bc/bc1_hq_tables.h), the same
// operands in the same order, one rounding per operation. The scalar form has no data-dependent loop counts, so a
// lane never waits on another; where it branches, every lane computes both sides and keeps its own, and a
// candidate the scalar form would replace is replaced through a lane mask.
#pragma once

#include "bc/bc1_hq_tables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace converter {
namespace {

namespace hq {

using namespace bc1hq;

constexpr float kFrom[3] = {kFrom5, kFrom6, kFrom5};
constexpr float kTo[3] = {kTo5, kTo6, kTo5};
constexpr float kTop[3] = {31.0f, 63.0f, 31.0f};
constexpr float kLargest = 3.40282347e+38f;

struct Pixels {
    VecF x[16][3];
    VecF d[16][3];
    VecF mean[3];
    VecF sum[3];
    VecI packed[16];  // the pixels as 8-bit R, G, B in bytes 0 to 2, carried through the sort
};

struct Candidate {
    VecF a[3];
    VecF b[3];
    VecF three;  // lane mask: three-colour mode
    VecF error;
};

inline void keep_where(VecF mask, Candidate& k, const Candidate& next) {
    for (int c = 0; c < 3; ++c) {
        k.a[c] = select(mask, next.a[c], k.a[c]);
        k.b[c] = select(mask, next.b[c], k.b[c]);
    }
    k.three = select(mask, next.three, k.three);
    k.error = select(mask, next.error, k.error);
}

inline VecF level_of(VecF v, int c) {
    return truncate_to_float(min(max(v, splat(0.0f)), splat(255.0f)) * splat(kTo[c]) + splat(0.5f));
}

inline VecF evaluate(const Pixels& p, const VecF* la, const VecF* lb, VecF three, VecF* steps) {
    VecF ca[3], dir[3];
    for (int c = 0; c < 3; ++c) {
        const VecF ea = la[c] * splat(kFrom[c]);
        const VecF eb = lb[c] * splat(kFrom[c]);
        ca[c] = ea - p.mean[c];
        dir[c] = eb - ea;
    }
    const VecF length = dot3(dir[0], dir[1], dir[2], dir[0], dir[1], dir[2]);
    const VecF last = select(three, splat(2.0f), splat(3.0f));
    const VecF weight = select(three, splat(0.5f), splat(bc1hq::kOneThird));
    const VecF scale = select(greater(length, splat(0.0f)), last / length, splat(0.0f));
    const VecF base = dot3(ca[0], ca[1], ca[2], dir[0], dir[1], dir[2]);
    VecF error = dot3(ca[0], ca[1], ca[2], ca[0], ca[1], ca[2]) * splat(16.0f);
    for (int i = 0; i < 16; ++i) {
        const VecF g = dot3(p.d[i][0], p.d[i][1], p.d[i][2], dir[0], dir[1], dir[2]) - base;
        const VecF s = truncate_to_float(min(max(g * scale, splat(0.0f)), last) + splat(0.5f));
        const VecF w = s * weight;
        error = error + w * (w * length - (g + g));
        if (steps != nullptr) steps[i] = s;
    }
    return error;
}

inline void evaluate(const Pixels& p, Candidate& k) { k.error = evaluate(p, k.a, k.b, k.three, nullptr); }

inline VecF channel_error(VecF ea, VecF eb, VecF saa, VecF sbb, VecF sab2, VecF sax2d, VecF sbx2d) {
    return ea * ((ea * saa + eb * sab2) - sax2d) + eb * (eb * sbb - sbx2d);
}

inline void search_partitions(const VecF (*prefix)[3], const VecF* sum, const Partition* list, size_t count,
                              bool three, Candidate& best) {
    const VecF d = splat(three ? 2.0f : 3.0f);
    const VecF d2 = d + d;
    VecF best_error = splat(kLargest);
    for (size_t n = 0; n < count; ++n) {
        const Partition part = list[n];
        const PartitionSystem s = system_of(part, three);
        const VecF saa = splat(s.saa), sbb = splat(s.sbb), sab = splat(s.sab), sab2 = splat(s.sab2);
        const VecF factor = splat(s.factor);
        VecF e[3], la[3], lb[3];
        for (int c = 0; c < 3; ++c) {
            const VecF sax = (prefix[part.c1][c] + prefix[part.c2][c]) + prefix[part.c3][c];
            const VecF sbx = sum[c] * d - sax;
            const VecF a = (sbb * sax - sab * sbx) * factor;
            const VecF b = (saa * sbx - sab * sax) * factor;
            la[c] = level_of(a, c);
            lb[c] = level_of(b, c);
            e[c] = channel_error(la[c] * splat(kFrom[c]), lb[c] * splat(kFrom[c]), saa, sbb, sab2, sax * d2,
                                 sbx * d2);
        }
        const VecF error = (e[0] + e[1]) + e[2];
        const VecF better = less(error, best_error);
        best_error = select(better, error, best_error);
        for (int c = 0; c < 3; ++c) {
            best.a[c] = select(better, la[c], best.a[c]);
            best.b[c] = select(better, lb[c], best.b[c]);
        }
    }
    best.three = three ? as_float(splat_i(-1)) : splat(0.0f);
}

inline void refine(const Pixels& p, Candidate& k) {
    VecF steps[16];
    evaluate(p, k.a, k.b, k.three, steps);
    const VecF last = select(k.three, splat(2.0f), splat(3.0f));
    VecF sa = splat(0.0f), saa = splat(0.0f);
    VecF sax[3] = {splat(0.0f), splat(0.0f), splat(0.0f)};
    for (int i = 0; i < 16; ++i) {
        const VecF w = last - steps[i];
        sa = sa + w;
        saa = saa + w * w;
        for (int c = 0; c < 3; ++c) sax[c] = sax[c] + w * p.x[i][c];
    }
    const VecF sab = last * sa - saa;
    const VecF sbb = (last * last * splat(16.0f) - (last + last) * sa) + saa;
    const VecF det = saa * sbb - sab * sab;
    const VecF solvable = greater(det, splat(0.0f));
    const VecF factor = last / det;
    const VecF d2 = last + last;
    const VecF sab2 = sab + sab;
    Candidate next = k;
    for (int c = 0; c < 3; ++c) {
        const VecF sbx = p.sum[c] * last - sax[c];
        const VecF a = (sbb * sax[c] - sab * sbx) * factor;
        const VecF b = (saa * sbx - sab * sax[c]) * factor;
        const VecF a0 = truncate_to_float(min(max(a, splat(0.0f)), splat(255.0f)) * splat(kTo[c]));
        const VecF b0 = truncate_to_float(min(max(b, splat(0.0f)), splat(255.0f)) * splat(kTo[c]));
        const VecF a1 = min(a0 + splat(1.0f), splat(kTop[c]));
        const VecF b1 = min(b0 + splat(1.0f), splat(kTop[c]));
        const VecF pairs[4][2] = {{a0, b0}, {a1, b0}, {a0, b1}, {a1, b1}};
        const VecF sax2d = sax[c] * d2, sbx2d = sbx * d2;
        VecF least = splat(kLargest);
        for (const auto& pair : pairs) {
            const VecF e =
                channel_error(pair[0] * splat(kFrom[c]), pair[1] * splat(kFrom[c]), saa, sbb, sab2, sax2d, sbx2d);
            const VecF better = less(e, least);
            least = select(better, e, least);
            next.a[c] = select(better, pair[0], next.a[c]);
            next.b[c] = select(better, pair[1], next.b[c]);
        }
    }
    evaluate(p, next);
    keep_where(solvable & less(next.error, k.error), k, next);
}

inline void nudge(const Pixels& p, Candidate& k) {
    for (int e = 0; e < 6; ++e) {
        const int c = e % 3;
        for (const float step : {-1.0f, 1.0f}) {
            Candidate next = k;
            VecF& level = e < 3 ? next.a[c] : next.b[c];
            level = min(max(level + splat(step), splat(0.0f)), splat(kTop[c]));
            evaluate(p, next);
            keep_where(less(next.error, k.error), k, next);
        }
    }
}

// Pixel i's step, turned around for reversed endpoints and moved past code 3's place in three-colour mode, at bits
// 2i of the step word.
template <int i>
inline VecI step_field(const VecF (&steps)[16], VecI reversed, VecI three, VecF last) {
    VecI s = truncate(select(as_float(reversed), last - steps[i], steps[i]));
    s = s + (equal(s, splat_i(2)) & three & splat_i(1));
    return shift_left<2 * i>(s);
}

template <int... i>
inline VecI step_word(const VecF (&steps)[16], VecI reversed, VecI three, VecF last, std::integer_sequence<int, i...>) {
    return (step_field<i>(steps, reversed, three, last) | ...);
}

inline void write_blocks(uint8_t* out, const Candidate& k, const VecF (&steps)[16]) {
    auto pack = [](const VecF* l) {
        return shift_left<11>(truncate(l[0])) | shift_left<5>(truncate(l[1])) | truncate(l[2]);
    };
    const VecI a = pack(k.a), b = pack(k.b);
    const VecI three = as_int(k.three);
    // Four-colour blocks are turned around when a < b, three-colour ones when a > b.
    const VecI reversed = select(three, greater(a, b), greater(b, a));
    const VecI c0 = select(reversed, b, a), c1 = select(reversed, a, b);
    const VecF last = select(k.three, splat(2.0f), splat(3.0f));
    const VecI word = step_word(steps, reversed, three, last, std::make_integer_sequence<int, 16>{});
    const VecI one_colour = and_not(three, equal(a, b));
    store_block_pairs(out, c0 | shift_left<16>(c1), codes_of_steps(word, one_colour));
}

// Compare-exchange (i, j) of the sorting network: the smaller key to i, each pixel with its key.
template <size_t n>
inline void compare_exchange(VecF (&key)[16], VecI (&packed)[16]) {
    constexpr Comparator k = kNetwork.c[n];
    const VecF swap = less(key[k.j], key[k.i]);
    const VecF low = min(key[k.j], key[k.i]), high = max(key[k.i], key[k.j]);
    key[k.i] = low, key[k.j] = high;
    const VecI pi = packed[k.i], pj = packed[k.j];
    packed[k.i] = select(as_int(swap), pj, pi);
    packed[k.j] = select(as_int(swap), pi, pj);
}

template <size_t... n>
inline void sort_pixels(VecF (&key)[16], VecI (&packed)[16], std::index_sequence<n...>) {
    (compare_exchange<n>(key, packed), ...);
}

// The encoder on a group whose channel values (0 to 255) and packed pixels are in p.x and p.packed.
template <Level level>
inline void encode_group(uint8_t* out, Pixels& p) {
    constexpr LevelPlan plan = plan_of(level);
    for (int c = 0; c < 3; ++c) {
        VecF s = splat(0.0f);
        for (int i = 0; i < 16; ++i) s = s + p.x[i][c];
        p.sum[c] = s;
        p.mean[c] = s * splat(0.0625f);
        for (int i = 0; i < 16; ++i) p.d[i][c] = p.x[i][c] - p.mean[c];
    }

    VecF rr = splat(0.0f), rg = rr, rb = rr, gg = rr, gb = rr, bb = rr;
    for (int i = 0; i < 16; ++i) {
        const VecF(&d)[3] = p.d[i];
        rr = rr + d[0] * d[0], rg = rg + d[0] * d[1], rb = rb + d[0] * d[2];
        gg = gg + d[1] * d[1], gb = gb + d[1] * d[2], bb = bb + d[2] * d[2];
    }
    const VecF red_row = not_less(rr, gg) & not_less(rr, bb);
    const VecF green_row = and_not(red_row, not_less(gg, bb));
    VecF v[3] = {select(red_row, rr, select(green_row, rg, rb)), select(red_row, rg, select(green_row, gg, gb)),
                 select(red_row, rb, select(green_row, gb, bb))};
    const VecF magnitude = as_float(splat_i(0x7FFFFFFF));
    for (int step = 0; step < 3; ++step) {
        const VecF w0 = dot3(rr, rg, rb, v[0], v[1], v[2]);
        const VecF w1 = dot3(rg, gg, gb, v[0], v[1], v[2]);
        const VecF w2 = dot3(rb, gb, bb, v[0], v[1], v[2]);
        const VecF m = max(max(w0 & magnitude, w1 & magnitude), w2 & magnitude);
        const VecF scaled = greater(m, splat(0.0f));
        const VecF inv = splat(1.0f) / m;
        v[0] = select(scaled, w0 * inv, v[0]);
        v[1] = select(scaled, w1 * inv, v[1]);
        v[2] = select(scaled, w2 * inv, v[2]);
    }

    VecF key[16];
    VecI packed[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = dot3(p.d[i][0], p.d[i][1], p.d[i][2], v[0], v[1], v[2]);
        packed[i] = p.packed[i];
    }
    sort_pixels(key, packed, std::make_index_sequence<kComparatorCount>{});
    VecF prefix[17][3];
    for (int c = 0; c < 3; ++c) prefix[0][c] = splat(0.0f);
    for (int i = 0; i < 16; ++i) {
        const VecI px = packed[i];
        prefix[i + 1][0] = prefix[i][0] + to_float(px & splat_i(0xFF));
        prefix[i + 1][1] = prefix[i][1] + to_float(shift_right<8>(px) & splat_i(0xFF));
        prefix[i + 1][2] = prefix[i][2] + to_float(shift_right<16>(px) & splat_i(0xFF));
    }

    // The mean's single-colour endpoints, looked up lane by lane.
    Candidate best;
    for (int c = 0; c < 3; ++c) {
        alignas(32) uint32_t value[kLanes];
        store_i(value, truncate(p.mean[c] + splat(0.5f)));
        const uint16_t* table = c == 1 ? kSingleColour.six : kSingleColour.five;
        for (int lane = 0; lane < kLanes; ++lane) value[lane] = table[value[lane]];
        const VecI pair = load_i(value);
        best.a[c] = to_float(shift_right<8>(pair));
        best.b[c] = to_float(pair & splat_i(0xFF));
    }
    best.three = splat(0.0f);
    evaluate(p, best);

    Candidate four = best, three = best;
    search_partitions(prefix, p.sum, plan.four, plan.four_count, false, four);
    search_partitions(prefix, p.sum, plan.three, plan.three_count, true, three);
    evaluate(p, four);
    evaluate(p, three);
    refine(p, four);
    if (plan.refine_three) refine(p, three);
    keep_where(less(four.error, best.error), best, four);
    keep_where(less(three.error, best.error), best, three);
    for (int round = 0; round < plan.nudge_rounds; ++round) nudge(p, best);

    VecF steps[16];
    evaluate(p, best.a, best.b, best.three, steps);
    write_blocks(out, best, steps);
}

// Channel values of the packed pixels.
inline void unpack_channels(Pixels& p) {
    for (int i = 0; i < 16; ++i) {
        p.x[i][0] = to_float(p.packed[i] & splat_i(0xFF));
        p.x[i][1] = to_float(shift_right<8>(p.packed[i]) & splat_i(0xFF));
        p.x[i][2] = to_float(shift_right<16>(p.packed[i]) & splat_i(0xFF));
    }
}

template <Level level>
inline void encode_run_group(uint8_t* out, const uint8_t* base, size_t row_pitch) {
    Pixels p;
    load_pixel_group(base, row_pitch, p.packed);
    unpack_channels(p);
    encode_group<level>(out, p);
}

template <Level level>
void encode_run(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    encode_run_in_groups(out, base, row_pitch, count, encode_run_group<level>);
}

template <Level level>
void encode_blocks(uint8_t* out, const Float4* pixels, size_t count) {
    for (size_t done = 0; done < count; done += kLanes) {
        // Each channel rounded to 8 bits as the scalar form does, per lane, then packed.
        alignas(32) float lanes[3][16][kLanes];
        load_float_lanes(lanes, pixels, done, count);
        Pixels p;
        for (int i = 0; i < 16; ++i) {
            VecI packed = splat_i(0);
            for (int c = 0; c < 3; ++c) {
                const VecF v = load_f(lanes[c][i]);
                const VecF byte = truncate_to_float(min(max(v, splat(0.0f)), splat(1.0f)) * splat(255.0f) +
                                                    splat(0.5f));
                p.x[i][c] = byte;
                const VecI bits = truncate(byte);
                packed = packed | (c == 0 ? bits : c == 1 ? shift_left<8>(bits) : shift_left<16>(bits));
            }
            p.packed[i] = packed;
        }
        alignas(32) uint8_t blocks[8 * kLanes];
        encode_group<level>(blocks, p);
        const size_t n = count - done < static_cast<size_t>(kLanes) ? count - done : kLanes;
        std::memcpy(out + 8 * done, blocks, 8 * n);
    }
}

}  // namespace hq

void encode_bc1_hq_run_kernel(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    hq::encode_run<hq::Level::high>(out, base, row_pitch, count);
}
void encode_bc1_hq_blocks_kernel(uint8_t* out, const Float4* pixels, size_t count) {
    hq::encode_blocks<hq::Level::high>(out, pixels, count);
}
void encode_bc1_exhaustive_run_kernel(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    hq::encode_run<hq::Level::exhaustive>(out, base, row_pitch, count);
}
void encode_bc1_exhaustive_blocks_kernel(uint8_t* out, const Float4* pixels, size_t count) {
    hq::encode_blocks<hq::Level::exhaustive>(out, pixels, count);
}

}  // namespace
}  // namespace converter
