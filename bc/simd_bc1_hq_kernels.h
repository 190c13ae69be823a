// The high-quality BC1 encoder (bc/bc1_hq_encoder.cpp) on kLanes blocks at once, over the vector layer and the
// shared pieces of bc/simd_kernels.h, which the including file has put in place first. Lane b of every vector
// belongs to block b of the group.
//
// Each step repeats the scalar form operation for operation: the same constants (bc/bc1_hq_tables.h), the same
// operands in the same order, one rounding per operation. Within a look the scalar form has no data-dependent loop
// counts, so a lane never waits on another; where it branches, every lane computes both sides and keeps its own, and
// a candidate the scalar form would replace is replaced through a lane mask (a branch taken only when no lane needs
// the other side, as for three-colour palettes, changes no lane's result). Only the default level's second look is
// for some blocks and not others: the blocks are taken in chunks of 32 groups; the first look at every group of a
// chunk, then the queued blocks looked at again in full groups of their own, then every block's winner fitted to the
// decoders and written, group by group. (Chunks of 32 groups fill the queued groups better than chunks of eight:
// about 2.5 % fewer instructions with AVX2.)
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
    VecF spread;
    VecF prefix[17][3];
    VecF squares3[16];  // 3 |x_i|^2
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

// evaluate of two four-colour candidates, with their steps, in one pass over the pixels (each candidate's
// operations those of evaluate, in its order).
inline void evaluate_four_pair(const Pixels& p, Candidate& k0, VecF (&steps0)[16], Candidate& k1,
                               VecF (&steps1)[16]) {
    Candidate* const k[2] = {&k0, &k1};
    VecF* const steps[2] = {steps0, steps1};
    const VecF last = splat(3.0f), weight = splat(bc1hq::kOneThird);
    VecF dir[2][3], length[2], scale[2], base[2], error[2];
    for (int j = 0; j < 2; ++j) {
        VecF ca[3];
        for (int c = 0; c < 3; ++c) {
            const VecF ea = k[j]->a[c] * splat(kFrom[c]), eb = k[j]->b[c] * splat(kFrom[c]);
            ca[c] = ea - p.mean[c];
            dir[j][c] = eb - ea;
        }
        length[j] = dot3(dir[j][0], dir[j][1], dir[j][2], dir[j][0], dir[j][1], dir[j][2]);
        scale[j] = select(greater(length[j], splat(0.0f)), last / length[j], splat(0.0f));
        base[j] = dot3(ca[0], ca[1], ca[2], dir[j][0], dir[j][1], dir[j][2]);
        error[j] = dot3(ca[0], ca[1], ca[2], ca[0], ca[1], ca[2]) * splat(16.0f);
    }
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 2; ++j) {
            const VecF g = dot3(p.d[i][0], p.d[i][1], p.d[i][2], dir[j][0], dir[j][1], dir[j][2]) - base[j];
            const VecF s = truncate_to_float(min(max(g * scale[j], splat(0.0f)), last) + splat(0.5f));
            const VecF w = s * weight;
            error[j] = error[j] + w * (w * length[j] - (g + g));
            steps[j][i] = s;
        }
    k0.error = error[0];
    k1.error = error[1];
}

inline VecF channel_error(VecF ea, VecF eb, VecF saa, VecF sbb, VecF sab2, VecF sax2d, VecF sbx2d) {
    return ea * ((ea * saa + eb * sab2) - sax2d) + eb * (eb * sbb - sbx2d);
}

// A listed partition's system as vectors. Where the layer has no broadcast load (SSE2) and the list is short, each
// number is read from a table that holds it in every lane, made at compile time from the plan's systems.
struct SystemVecs {
    VecF saa, sbb, sab, sab2, factor, follow;
};

template <size_t count>
struct SystemLanes {
    alignas(16) float v[count][6][4];
};

template <size_t count>
constexpr SystemLanes<count> make_system_lanes(const PartitionSystem* systems) {
    SystemLanes<count> t{};
    for (size_t n = 0; n < count; ++n) {
        const PartitionSystem& s = systems[n];
        const float numbers[6] = {s.saa, s.sbb, s.sab, s.sab2, s.factor, s.follow};
        for (int k = 0; k < 6; ++k)
            for (float& lane : t.v[n][k]) lane = numbers[k];
    }
    return t;
}

template <Level level, bool three>
inline SystemVecs system_vecs(size_t n) {
    constexpr LevelPlan plan = plan_of(level);
    constexpr size_t count = three ? plan.three_count : plan.four_count;
    constexpr const PartitionSystem* systems = three ? plan.three_systems : plan.four_systems;
    if constexpr (kLanes == 4 && count <= 64) {
        static constexpr SystemLanes<count> kTable = make_system_lanes<count>(systems);
        const float(&v)[6][4] = kTable.v[n];
        return {load_f(v[0]), load_f(v[1]), load_f(v[2]), load_f(v[3]), load_f(v[4]), load_f(v[5])};
    } else {
        const PartitionSystem& s = systems[n];
        return {splat(s.saa), splat(s.sbb), splat(s.sab), splat(s.sab2), splat(s.factor), splat(s.follow)};
    }
}

// The plan's four-colour or three-colour list searched: each lane's best partition by its rounded error, to best.
// `second`, if given, gets the least estimated error of the partitions other than the best's (the scalar form's
// runner-up): where a partition beats the best, the best moves down to it.
template <Level level, bool three>
inline void search_partitions(const VecF (*prefix)[3], const VecF* sum, Candidate& best, Candidate* second = nullptr) {
    constexpr LevelPlan plan = plan_of(level);
    constexpr size_t count = three ? plan.three_count : plan.four_count;
    const Partition* list = three ? plan.three : plan.four;
    const PartitionSystem* systems = three ? plan.three_systems : plan.four_systems;
    const VecF d = splat(three ? 2.0f : 3.0f);
    const VecF d2 = d + d;
    VecF best_error = splat(kLargest), second_error = splat(kLargest);
    for (size_t n = 0; n < count; ++n) {
        const Partition part = list[n];
        const bool a_first = systems[n].a_first;
        const SystemVecs v = system_vecs<level, three>(n);
        const VecF saa = v.saa, sbb = v.sbb, sab = v.sab, sab2 = v.sab2, factor = v.factor, follow = v.follow;
        VecF e[3], la[3], lb[3];
        for (int c = 0; c < 3; ++c) {
            const VecF sax = (prefix[part.c1][c] + prefix[part.c2][c]) + prefix[part.c3][c];
            const VecF sbx = sum[c] * d - sax;
            const VecF a = (sbb * sax - sab * sbx) * factor;
            const VecF b = (saa * sbx - sab * sax) * factor;
            // round_partition of the scalar form; the partition, so the order, is the same in every lane.
            const VecF as = min(max(a, splat(0.0f)), splat(255.0f)) * splat(kTo[c]);
            const VecF bs = min(max(b, splat(0.0f)), splat(255.0f)) * splat(kTo[c]);
            if (a_first) {
                la[c] = truncate_to_float(as + splat(0.5f));
                lb[c] = truncate_to_float(min(max(bs - follow * (la[c] - as), splat(0.0f)), splat(kTop[c])) +
                                          splat(0.5f));
            } else {
                lb[c] = truncate_to_float(bs + splat(0.5f));
                la[c] = truncate_to_float(min(max(as - follow * (lb[c] - bs), splat(0.0f)), splat(kTop[c])) +
                                          splat(0.5f));
            }
            e[c] = channel_error(la[c] * splat(kFrom[c]), lb[c] * splat(kFrom[c]), saa, sbb, sab2, sax * d2,
                                 sbx * d2);
        }
        const VecF error = (e[0] + e[1]) + e[2];
        const VecF better = less(error, best_error);
        if (second != nullptr) {
            // error < best_error <= second_error where better, so the lane's new second is its old best there;
            // the errors as min and max, which give the selected values (equal values where they differ).
            const VecF into_second = less(error, second_error);
            second_error = min(max(error, best_error), second_error);
            for (int c = 0; c < 3; ++c) {
                second->a[c] = select(better, best.a[c], select(into_second, la[c], second->a[c]));
                second->b[c] = select(better, best.b[c], select(into_second, lb[c], second->b[c]));
            }
        }
        best_error = min(error, best_error);  // min(x, y) is x < y ? x : y: the select of the better one
        for (int c = 0; c < 3; ++c) {
            best.a[c] = select(better, la[c], best.a[c]);
            best.b[c] = select(better, lb[c], best.b[c]);
        }
    }
    best.three = three ? as_float(splat_i(-1)) : splat(0.0f);
    if (second != nullptr) second->three = best.three;
}

inline void round_best(VecF a, VecF b, int c, VecF saa, VecF sbb, VecF sab2, VecF sax2d, VecF sbx2d, VecF& la,
                       VecF& lb) {
    const VecF a0 = truncate_to_float(min(max(a, splat(0.0f)), splat(255.0f)) * splat(kTo[c]));
    const VecF b0 = truncate_to_float(min(max(b, splat(0.0f)), splat(255.0f)) * splat(kTo[c]));
    const VecF a1 = min(a0 + splat(1.0f), splat(kTop[c]));
    const VecF b1 = min(b0 + splat(1.0f), splat(kTop[c]));
    const VecF pairs[4][2] = {{a0, b0}, {a1, b0}, {a0, b1}, {a1, b1}};
    VecF least = splat(kLargest);
    for (const auto& pair : pairs) {
        const VecF e =
            channel_error(pair[0] * splat(kFrom[c]), pair[1] * splat(kFrom[c]), saa, sbb, sab2, sax2d, sbx2d);
        const VecF better = less(e, least);
        least = min(e, least);
        la = select(better, pair[0], la);
        lb = select(better, pair[1], lb);
    }
}

inline void refine(const Pixels& p, Candidate& k, const VecF (&steps)[16]) {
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
        round_best(a, b, c, saa, sbb, sab2, sax[c] * d2, sbx * d2, next.a[c], next.b[c]);
    }
    evaluate(p, next);
    keep_where(solvable & less(next.error, k.error), k, next);
}

// Every endpoint channel moved one level down, then up, in turn, each lane keeping the move where it lowers the
// error that `score` gives the moved candidate (it sets next.error).
template <typename Score>
inline void move_each_level(Candidate& k, Score&& score) {
    for (int e = 0; e < 6; ++e) {
        const int c = e % 3;
        for (const float step : {-1.0f, 1.0f}) {
            Candidate next = k;
            VecF& level = e < 3 ? next.a[c] : next.b[c];
            level = min(max(level + splat(step), splat(0.0f)), splat(kTop[c]));
            score(next);
            keep_where(less(next.error, k.error), k, next);
        }
    }
}

inline void nudge(const Pixels& p, Candidate& k) {
    move_each_level(k, [&](Candidate& next) { evaluate(p, next); });
}

// The three decoders' palettes and the error under them (bc/bc1_hq_encoder.cpp).
constexpr float kOneThirtyFirst = 0.0322580636f;
constexpr float kOneSixtyThird = 0.0158730168f;
constexpr float kTwoThirds = 0.666666687f;
constexpr float kHalfByte = 1.0f / 510.0f;
constexpr float kUnit[3] = {kOneThirtyFirst, kOneSixtyThird, kOneThirtyFirst};

struct DecoderPalettes {
    VecF twice_sum[4][3];
    VecF squares[4];
};

inline VecI pack565(const VecF* l) {
    return shift_left<11>(truncate(l[0])) | shift_left<5>(truncate(l[1])) | truncate(l[2]);
}

inline VecF third_of(VecF t) { return truncate_to_float(t * splat(kOneThird)); }
inline VecF half_of(VecF t) { return truncate_to_float(t * splat(0.5f)); }
inline VecF library_byte(VecF v) {
    return truncate_to_float(min(max(v + splat(kHalfByte), splat(0.0f)), splat(1.0f)) * splat(255.0f));
}

inline VecF a_first_of(const Candidate& k) {
    const VecI a = pack565(k.a), b = pack565(k.b);
    const VecI all = splat_i(-1);
    return as_float(select(as_int(k.three), and_not(greater(a, b), all), and_not(greater(b, a), all)));
}

// Inlined where it is called: the fit's four moves of a channel then share the terms of the endpoints they keep.
#if defined(__GNUC__)
#define CONVERTER_HQ_INLINE inline __attribute__((always_inline))
#else
#define CONVERTER_HQ_INLINE inline
#endif

// One channel's terms, both modes computed where the group holds three-colour blocks.
CONVERTER_HQ_INLINE void channel_terms(VecF la, VecF lb, int c, VecF three, VecF a_first, VecF (&twice_sum)[4],
                                       VecF (&squares)[4]) {
    const VecF up = splat(c == 1 ? 4.0f : 8.0f), down = splat(c == 1 ? 0.0625f : 0.25f);
    const VecF ea = la * up + truncate_to_float(la * down);
    const VecF eb = lb * up + truncate_to_float(lb * down);
    const VecF fa = la * splat(kUnit[c]), fb = lb * splat(kUnit[c]);
    VecF f0 = fb, f1 = fa;  // the library decoder's order: (fa, fb) where a_first, else (fb, fa)
    swap_where(a_first, f0, f1);
    const VecF near0 = library_byte(f0 + (f1 - f0) * splat(kOneThird));
    const VecF near1 = library_byte(f0 + (f1 - f0) * splat(kTwoThirds));
    const VecF la8 = library_byte(fa), lb8 = library_byte(fb);
    VecF near_a = near1, near_b = near0;  // (near0, near1) where a_first, else (near1, near0)
    swap_where(a_first, near_a, near_b);
    VecF e[3][4] = {
        {ea, third_of((ea + ea + eb) + splat(1.0f)), third_of((ea + eb + eb) + splat(1.0f)), eb},
        {ea, third_of(ea + ea + eb), third_of(ea + eb + eb), eb},
        {la8, near_a, near_b, lb8},
    };
    if (any(three)) {
        const VecF zero = splat(0.0f);
        const VecF t[3][4] = {
            {ea, half_of(ea + eb + splat(1.0f)), eb, zero},
            {ea, half_of(ea + eb), eb, zero},
            {la8, library_byte(f0 + (f1 - f0) * splat(0.5f)), lb8, zero},
        };
        for (int r = 0; r < 3; ++r)
            for (int k = 1; k < 4; ++k) e[r][k] = select(three, t[r][k], e[r][k]);  // entry 0 is the same
    }
    for (int k = 0; k < 4; ++k) {
        const VecF sum = (e[0][k] + e[1][k]) + e[2][k];
        twice_sum[k] = sum + sum;
        squares[k] = (e[0][k] * e[0][k] + e[1][k] * e[1][k]) + e[2][k] * e[2][k];
    }
}

inline void decoder_palettes(const Candidate& k, DecoderPalettes& d) {
    const VecF a_first = a_first_of(k);
    VecF q[4] = {splat(0.0f), splat(0.0f), splat(0.0f), splat(0.0f)};
    for (int c = 0; c < 3; ++c) {
        VecF twice_sum[4], squares[4];
        channel_terms(k.a[c], k.b[c], c, k.three, a_first, twice_sum, squares);
        for (int e = 0; e < 4; ++e) {
            d.twice_sum[e][c] = twice_sum[e];
            q[e] = q[e] + squares[e];
        }
    }
    for (int e = 0; e < 3; ++e) d.squares[e] = q[e];
    d.squares[3] = select(k.three, splat(kLargest), q[3]);
}

// The decoders' error of k to k.error and, if `steps` is given, each pixel's step.
inline void evaluate_decoders(const Pixels& p, Candidate& k, VecF* steps) {
    DecoderPalettes d;
    decoder_palettes(k, d);
    VecF error = splat(0.0f);
    for (int i = 0; i < 16; ++i) {
        const VecF(&x)[3] = p.x[i];
        VecF least = splat(kLargest), step = splat(0.0f);
        for (int e = 0; e < 4; ++e) {
            const VecF v =
                d.squares[e] - dot3(x[0], x[1], x[2], d.twice_sum[e][0], d.twice_sum[e][1], d.twice_sum[e][2]);
            if (steps != nullptr) {
                const VecF better = less(v, least);
                least = min(v, least);
                step = select(better, splat(static_cast<float>(e)), step);
            } else {
                least = min(v, least);
            }
        }
        error = error + (p.squares3[i] + least);
        if (steps != nullptr) steps[i] = step;
    }
    k.error = error;
}

// What the default level's fit keeps of a candidate under the decoders: per pixel and entry its value
// Q_e - x . T_e, per channel the terms that sum to Q_e and T_e, and the library decoder's order they were made for.
// A move of one channel changes that channel's terms only, so the values are updated by the change, and as every
// value is an integer below 2^24 the update gives exactly the numbers evaluating the moved candidate gives.
// Each value is kept as 4 (Q_e - x . T_e) + e (still an integer below 2^24, so exact): the least of a pixel's four
// is then its least value with the lowest entry of equals in its two low bits, one minimum per entry in place of
// a comparison and two selects.
struct DecoderValues {
    VecF v[16][4];
    VecF twice_sum[3][4];
    VecF squares[3][4];
    VecF a_first;
};

// A pixel's least coded value (DecoderValues) split into its step, to steps[i], and its error, added to `error`.
inline void settle_least(const Pixels& p, int i, VecF least, VecF& error, VecF (&steps)[16]) {
    const VecF step = to_float(truncate(least) & splat_i(3));
    error = error + (p.squares3[i] + (least - step) * splat(0.25f));
    steps[i] = step;
}

// evaluate_decoders with the steps, its values kept in d.
inline void evaluate_decoders_kept(const Pixels& p, Candidate& k, VecF (&steps)[16], DecoderValues& d) {
    d.a_first = a_first_of(k);
    VecF q[4] = {splat(0.0f), splat(0.0f), splat(0.0f), splat(0.0f)};
    for (int c = 0; c < 3; ++c) {
        channel_terms(k.a[c], k.b[c], c, k.three, d.a_first, d.twice_sum[c], d.squares[c]);
        for (int e = 0; e < 4; ++e) q[e] = q[e] + d.squares[c][e];
    }
    VecF q4[4], t4[4][3];
    for (int e = 0; e < 4; ++e) {
        q4[e] = q[e] * splat(4.0f) + splat(static_cast<float>(e));
        for (int c = 0; c < 3; ++c) t4[e][c] = d.twice_sum[c][e] * splat(4.0f);
    }
    q4[3] = select(k.three, splat(kLargest), q4[3]);
    VecF error = splat(0.0f);
    for (int i = 0; i < 16; ++i) {
        const VecF(&x)[3] = p.x[i];
        VecF least = splat(kLargest);
        for (int e = 0; e < 4; ++e) {
            const VecF v = q4[e] - dot3(x[0], x[1], x[2], t4[e][0], t4[e][1], t4[e][2]);
            d.v[i][e] = v;
            least = min(v, least);
        }
        settle_least(p, i, least, error, steps);
    }
    k.error = error;
}

// k moved in channel c to terms (twice_sum, squares) made for the order d.a_first: its error, steps and values.
inline void evaluate_decoders_moved(const Pixels& p, Candidate& k, int c, const VecF (&twice_sum)[4],
                                    const VecF (&squares)[4], const DecoderValues& d, VecF (&steps)[16],
                                    DecoderValues& moved) {
    VecF dq[4], dt[4];  // the change of the coded values' terms
    for (int e = 0; e < 4; ++e) {
        dq[e] = (squares[e] - d.squares[c][e]) * splat(4.0f);
        dt[e] = (twice_sum[e] - d.twice_sum[c][e]) * splat(4.0f);
    }
    moved.a_first = d.a_first;
    for (int r = 0; r < 3; ++r)
        for (int e = 0; e < 4; ++e) {
            moved.twice_sum[r][e] = r == c ? twice_sum[e] : d.twice_sum[r][e];
            moved.squares[r][e] = r == c ? squares[e] : d.squares[r][e];
        }
    VecF error = splat(0.0f);
    for (int i = 0; i < 16; ++i) {
        VecF least = splat(kLargest);
        for (int e = 0; e < 4; ++e) {
            const VecF v = (d.v[i][e] + dq[e]) - p.x[i][c] * dt[e];
            moved.v[i][e] = v;
            least = min(v, least);
        }
        settle_least(p, i, least, error, steps);
    }
    k.error = error;
}

inline void keep_values_where(VecF mask, DecoderValues& d, const DecoderValues& next) {
    for (int i = 0; i < 16; ++i)
        for (int e = 0; e < 4; ++e) d.v[i][e] = select(mask, next.v[i][e], d.v[i][e]);
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 4; ++e) {
            d.twice_sum[c][e] = select(mask, next.twice_sum[c][e], d.twice_sum[c][e]);
            d.squares[c][e] = select(mask, next.squares[c][e], d.squares[c][e]);
        }
    d.a_first = select(mask, next.a_first, d.a_first);
}

// `codes` are k's steps under the decoders and `*values` its values (evaluate_decoders_kept), on entry and on
// return (after the last channel only when `values_after`); `*spare` takes a moved candidate's values, and the two
// are exchanged where every lane keeps the move. The moved candidate is evaluated by updating the values unless
// its library order differs from theirs in some lane.
inline void fit_to_decoders_screened(const Pixels& p, Candidate& k, VecF (&codes)[16], DecoderValues*& values,
                                     DecoderValues*& spare, bool values_after) {
    // Each entry's count and channel sums, integers (exact in any order): summed from the packed pixels, red and
    // blue in the two 16-bit halves of one lane and green in another (sixteen bytes sum below 2^16), the counts
    // as sums of all-ones masks; entry 3's are what the other entries leave.
    VecI count[3], rb[3], g[3];
    for (int s = 0; s < 3; ++s) count[s] = rb[s] = g[s] = splat_i(0);
    VecI total_rb = splat_i(0), total_g = splat_i(0);
    for (int i = 0; i < 16; ++i) {
        const VecI code = truncate(codes[i]);
        const VecI pixel_rb = p.packed[i] & splat_i(0x00FF00FF);
        const VecI pixel_g = shift_right<8>(p.packed[i]) & splat_i(0xFF);
        total_rb = total_rb + pixel_rb, total_g = total_g + pixel_g;
        for (int s = 0; s < 3; ++s) {
            const VecI at = equal(code, splat_i(s));
            count[s] = count[s] + at;
            rb[s] = rb[s] + (at & pixel_rb);
            g[s] = g[s] + (at & pixel_g);
        }
    }
    VecF n[4], sx[4][3];
    for (int s = 0; s < 3; ++s) {
        n[s] = splat(0.0f) - to_float(count[s]);  // +0 for none, as the float sums gave
        sx[s][0] = to_float(rb[s] & splat_i(0xFFFF));
        sx[s][1] = to_float(g[s]);
        sx[s][2] = to_float(shift_right<16>(rb[s]));
    }
    const VecF total[3] = {to_float(total_rb & splat_i(0xFFFF)), to_float(total_g),
                           to_float(shift_right<16>(total_rb))};
    n[3] = ((splat(16.0f) - n[0]) - n[1]) - n[2];
    for (int c = 0; c < 3; ++c) sx[3][c] = ((total[c] - sx[0][c]) - sx[1][c]) - sx[2][c];
    const VecF a_first = a_first_of(k);
    for (int c = 0; c < 3; ++c) {
        const VecF a = k.a[c], b = k.b[c];
        const VecF down_a = max(a - splat(1.0f), splat(0.0f)), up_a = min(a + splat(1.0f), splat(kTop[c]));
        const VecF down_b = max(b - splat(1.0f), splat(0.0f)), up_b = min(b + splat(1.0f), splat(kTop[c]));
        const VecF moves[4][2] = {{down_a, b}, {up_a, b}, {a, down_b}, {a, up_b}};
        VecF least = splat(kLargest), la = a, lb = b;
        VecF kept_twice_sum[4], kept_squares[4];  // the chosen move's terms (the first move is always taken first)
        for (int s = 0; s < 4; ++s) kept_twice_sum[s] = kept_squares[s] = splat(0.0f);  // set by the first move
        for (int m = 0; m < 4; ++m) {
            const VecF(&move)[2] = moves[m];
            VecF twice_sum[4], squares[4];
            channel_terms(move[0], move[1], c, k.three, a_first, twice_sum, squares);
            VecF e = splat(0.0f);
            for (int s = 0; s < 4; ++s) e = e + (n[s] * squares[s] - twice_sum[s] * sx[s][c]);
            const VecF better = less(e, least);
            least = min(e, least);
            la = select(better, move[0], la);
            if (m >= 2) lb = select(better, move[1], lb);  // the first two moves keep b
            for (int s = 0; s < 4; ++s) {
                // Before the first move the kept terms are zero: the select is a mask.
                kept_twice_sum[s] = m == 0 ? better & twice_sum[s] : select(better, twice_sum[s], kept_twice_sum[s]);
                kept_squares[s] = m == 0 ? better & squares[s] : select(better, squares[s], kept_squares[s]);
            }
        }
        Candidate next = k;
        next.a[c] = la, next.b[c] = lb;
        VecF steps[16];
        DecoderValues& moved = *spare;
        const VecI all = splat_i(-1);
        const VecI values_order = equal(as_int(a_first_of(next)), as_int(values->a_first));
        if (any(as_float(and_not(values_order, all)))) {
            evaluate_decoders_kept(p, next, steps, moved);
        } else if (!any(as_float(and_not(equal(as_int(values->a_first), as_int(a_first)), all)))) {
            evaluate_decoders_moved(p, next, c, kept_twice_sum, kept_squares, *values, steps, moved);
        } else {
            // The values' order is not the one the move was screened with (an earlier channel's move turned it
            // around): the moved channel's terms made again for the values' order update them as well.
            VecF twice_sum[4], squares[4];
            channel_terms(la, lb, c, k.three, values->a_first, twice_sum, squares);
            evaluate_decoders_moved(p, next, c, twice_sum, squares, *values, steps, moved);
        }
        const VecF better = less(next.error, k.error);
        if (!any(better)) continue;  // no lane gains: the candidate, its values and codes stay
        keep_where(better, k, next);
        if (!any(and_not(better, as_float(splat_i(-1))))) {  // every lane gains: the moved values are the values
            std::swap(values, spare);
            for (int i = 0; i < 16; ++i) codes[i] = steps[i];
            continue;
        }
        if (c < 2 || values_after) keep_values_where(better, *values, moved);
        for (int i = 0; i < 16; ++i) codes[i] = select(better, steps[i], codes[i]);
    }
}

inline void fit_to_decoders(const Pixels& p, Candidate& k) {
    move_each_level(k, [&](Candidate& next) { evaluate_decoders(p, next, nullptr); });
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

// The sorting network's comparators in an order that keeps few vectors live: each half of the wires sorted in
// full (each quarter first, and so on down), then merged, where the table's order runs every pass over all sixteen
// wires. Each wire meets its comparators in the table's order (a pass's comparators stay within blocks of twice
// the pass's width), so every key and pixel ends where the table's order puts it, ties included.
constexpr auto make_sorting_order() {
    struct Entry {
        Comparator c;
        int pass;
    };
    struct Order {
        Entry e[kComparatorCount];
        Comparator c[kComparatorCount];
        size_t count;
    } o{};
    size_t n = 0;  // the table's comparators with their passes, generated as the table is
    constexpr int size = 16;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < k && i + j + k < size; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && n < kComparatorCount)
                        o.e[n++] = {{static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k)}, p};
    // Blocks of 2, 4, 8 and 16 wires, smaller ones first within each larger one: block (lo, width) takes the
    // comparators of pass width / 2 on its wires, in the table's order.
    struct Block {
        int lo, width;
    };
    Block blocks[15]{};
    size_t b = 0;
    for (int lo = 0; lo < size; lo += 2) {
        blocks[b++] = {lo, 2};
        for (int width = 4; width <= size && (lo + 2) % width == 0; width *= 2) blocks[b++] = {lo + 2 - width, width};
    }
    for (size_t k = 0; k < b; ++k)
        for (size_t m = 0; m < n; ++m)
            if (o.e[m].pass == blocks[k].width / 2 && o.e[m].c.i >= blocks[k].lo &&
                o.e[m].c.j < blocks[k].lo + blocks[k].width)
                o.c[o.count++] = o.e[m].c;
    return o;
}
constexpr auto kSortingOrder = make_sorting_order();

constexpr bool sorting_order_is_the_table_reordered() {
    if (kSortingOrder.count != kComparatorCount) return false;
    for (size_t m = 0; m < kComparatorCount; ++m)
        if (kSortingOrder.e[m].c.i != kNetwork.c[m].i || kSortingOrder.e[m].c.j != kNetwork.c[m].j) return false;
    // Each wire meets the same comparators in the same order.
    for (int w = 0; w < 16; ++w) {
        size_t at = 0;
        for (size_t m = 0; m < kComparatorCount; ++m) {
            const Comparator c = kNetwork.c[m];
            if (c.i != w && c.j != w) continue;
            while (at < kComparatorCount && kSortingOrder.c[at].i != w && kSortingOrder.c[at].j != w) ++at;
            if (at == kComparatorCount || kSortingOrder.c[at].i != c.i || kSortingOrder.c[at].j != c.j) return false;
            ++at;
        }
    }
    return true;
}
static_assert(sorting_order_is_the_table_reordered());

// Compare-exchange (i, j) of the sorting network: the smaller key to i, each pixel with its key.
template <size_t n>
inline void compare_exchange(VecF (&key)[16], VecI (&packed)[16]) {
    constexpr Comparator k = kSortingOrder.c[n];
    const VecF swap = less(key[k.j], key[k.i]);
    const VecF low = min(key[k.j], key[k.i]), high = max(key[k.i], key[k.j]);
    key[k.i] = low, key[k.j] = high;
    swap_where(as_int(swap), packed[k.i], packed[k.j]);
}

template <size_t... n>
inline void sort_pixels(VecF (&key)[16], VecI (&packed)[16], std::index_sequence<n...>) {
    (compare_exchange<n>(key, packed), ...);
}

// The sums, the mean and the centred pixels.
inline void centre(Pixels& p) {
    for (int c = 0; c < 3; ++c) {
        VecF s = splat(0.0f);
        for (int i = 0; i < 16; ++i) s = s + p.x[i][c];
        p.sum[c] = s;
        p.mean[c] = s * splat(0.0625f);
        for (int i = 0; i < 16; ++i) p.d[i][c] = p.x[i][c] - p.mean[c];
    }
}

// What every candidate reads, for a group whose channel values (0 to 255) and packed pixels are in p.x and p.packed.
inline void prepare_group(Pixels& p) {
    centre(p);
    VecF spread = splat(0.0f);
    for (int i = 0; i < 16; ++i)
        spread = spread + dot3(p.d[i][0], p.d[i][1], p.d[i][2], p.d[i][0], p.d[i][1], p.d[i][2]);
    p.spread = spread;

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
    for (int c = 0; c < 3; ++c) p.prefix[0][c] = splat(0.0f);
    for (int i = 0; i < 16; ++i) {
        const VecI px = packed[i];
        p.prefix[i + 1][0] = p.prefix[i][0] + to_float(px & splat_i(0xFF));
        p.prefix[i + 1][1] = p.prefix[i][1] + to_float(shift_right<8>(px) & splat_i(0xFF));
        p.prefix[i + 1][2] = p.prefix[i][2] + to_float(shift_right<16>(px) & splat_i(0xFF));
    }
}

// The mean's single-colour endpoints, looked up lane by lane, four-colour mode, their error evaluated.
inline Candidate single_colour(const Pixels& p) {
    Candidate k;
    for (int c = 0; c < 3; ++c) {
        alignas(32) uint32_t value[kLanes];
        store_i(value, truncate(p.mean[c] + splat(0.5f)));
        const uint16_t* table = c == 1 ? kSingleColour.six : kSingleColour.five;
        for (int lane = 0; lane < kLanes; ++lane) value[lane] = table[value[lane]];
        const VecI pair = load_i(value);
        k.a[c] = to_float(shift_right<8>(pair));
        k.b[c] = to_float(pair & splat_i(0xFF));
    }
    k.three = splat(0.0f);
    evaluate(p, k);
    return k;
}

// The best candidate of one plan.
template <Level level>
inline Candidate search(const Pixels& p) {
    constexpr LevelPlan plan = plan_of(level);
    Candidate best = single_colour(p);

    Candidate four = best;
    VecF steps[16];
    if constexpr (plan.four_runner_up) {
        Candidate runner_up = best;
        search_partitions<level, false>(p.prefix, p.sum, four, &runner_up);
        VecF runner_up_steps[16];
        evaluate_four_pair(p, four, steps, runner_up, runner_up_steps);
        const VecF lower = less(runner_up.error, four.error);
        keep_where(lower, four, runner_up);
        for (int i = 0; i < 16; ++i) steps[i] = select(lower, runner_up_steps[i], steps[i]);
    } else {
        search_partitions<level, false>(p.prefix, p.sum, four);
        four.error = evaluate(p, four.a, four.b, four.three, steps);
    }
    refine(p, four, steps);
    keep_where(less(four.error, best.error), best, four);
    if constexpr (plan.three_count > 0) {  // none for the four-colour level
        Candidate three = best;
        search_partitions<level, true>(p.prefix, p.sum, three);
        three.error = evaluate(p, three.a, three.b, three.three, steps);
        if (plan.refine_three) refine(p, three, steps);
        keep_where(less(three.error, best.error), best, three);
    }
    for (int round = 0; round < plan.nudge_rounds; ++round) nudge(p, best);
    return best;
}

// Vector lanes to and from plain floats.
inline void store_lanes(float* out, VecF v) {
    alignas(32) uint32_t bits[kLanes];
    store_i(bits, as_int(v));
    std::memcpy(out, bits, sizeof bits);
}

// The second look's score weights, each already in every lane where the layer has no broadcast load (SSE2).
struct TriangleWeightLanes {
    alignas(16) float w[kTriangleCount][4];
};
constexpr TriangleWeightLanes make_triangle_weight_lanes() {
    TriangleWeightLanes t{};
    for (size_t n = 0; n < kTriangleCount; ++n)
        for (float& w : t.w[n]) w = kTriangle.weight[n];
    return t;
}

inline VecF triangle_weight(int n) {
    if constexpr (kLanes == 4) {
        static constexpr TriangleWeightLanes kLanesOf = make_triangle_weight_lanes();
        return load_f(kLanesOf.w[n]);
    } else {
        return splat(kTriangle.weight[n]);
    }
}

// The second look (bc/bc1_hq_encoder.cpp): every solvable four-colour partition scored, the best of each pair of
// first cuts ranked, the best few solved lane by lane and rounded each way, the best of them refined as the scalar
// form does.
template <int candidates>
inline Candidate second_look(const Pixels& p) {
    VecF centred[17][3];
    for (int k = 0; k <= 16; ++k)
        for (int c = 0; c < 3; ++c) centred[k][c] = p.prefix[k][c] - p.mean[c] * splat(static_cast<float>(k));
    // Keys as the scalar form makes them, of the same partitions; as floats they order as the integers do, so the
    // float maxima serve.
    VecF top[candidates];
    for (VecF& t : top) t = as_float(splat_i(1023 - 1));
    int n = 0;
    for (int c1 = 0; c1 <= 16; ++c1) {
        n += 17 - c1;  // the row c2 = c1, not scored
        for (int c2 = c1 + 1; c2 <= 16; ++c2) {
            const VecF pair[3] = {centred[c1][0] + centred[c2][0], centred[c1][1] + centred[c2][1],
                                  centred[c1][2] + centred[c2][2]};
            ++n;  // c3 = c2, not scored
            // The tags count down by one along the row, 1023 - n.
            const auto key_of = [&](int c3, int at, VecI tag) {
                const VecF s0 = pair[0] + centred[c3][0], s1 = pair[1] + centred[c3][1], s2 = pair[2] + centred[c3][2];
                const VecF score = ((s0 * s0 + s1 * s1) + s2 * s2) * triangle_weight(at);
                return as_float((as_int(score) & splat_i(~1023)) | tag);
            };
            VecF key = as_float(splat_i(1023 - 1));
            VecI tag = splat_i(static_cast<int32_t>(kTriangle.tag[n]));
            for (int c3 = c2 + 1; c3 <= 16; ++c3, ++n) {
                key = max(key, key_of(c3, n, tag));
                tag = tag + splat_i(-1);
            }
            for (int t = 0; t < candidates; ++t) {
                const VecF high = max(top[t], key);
                key = min(top[t], key);
                top[t] = high;
            }
        }
    }

    alignas(32) float prefix[17][3][kLanes];
    for (int k = 0; k <= 16; ++k)
        for (int c = 0; c < 3; ++c) store_lanes(prefix[k][c], p.prefix[k][c]);
    Candidate best;
    VecF steps[16], best_steps[16];
    for (int t = 0; t < candidates; ++t) {
        // Each lane's partition: its sums and its system, lane by lane.
        alignas(32) uint32_t index[kLanes];
        store_i(index, as_int(top[t]));
        for (uint32_t& i : index) i = 1023 - (i & 1023);
        alignas(32) float sax[3][kLanes], saa[kLanes], sbb[kLanes], sab[kLanes], factor[kLanes];
        for (int lane = 0; lane < kLanes; ++lane) {
            const Partition part = kTriangle.p[index[lane]];
            for (int c = 0; c < 3; ++c)
                sax[c][lane] = (prefix[part.c1][c][lane] + prefix[part.c2][c][lane]) + prefix[part.c3][c][lane];
            const PartitionSystem s = kTriangle.s[index[lane]];
            saa[lane] = s.saa, sbb[lane] = s.sbb, sab[lane] = s.sab, factor[lane] = s.factor;
        }
        const VecF vsaa = load_f(saa), vsbb = load_f(sbb), vsab = load_f(sab), vfactor = load_f(factor);
        const VecF vsab2 = vsab + vsab;
        Candidate k;
        for (int c = 0; c < 3; ++c) {
            const VecF vsax = load_f(sax[c]);
            const VecF sbx = p.sum[c] * splat(3.0f) - vsax;
            const VecF a = (vsbb * vsax - vsab * sbx) * vfactor;
            const VecF b = (vsaa * sbx - vsab * vsax) * vfactor;
            k.a[c] = splat(0.0f), k.b[c] = splat(0.0f);
            round_best(a, b, c, vsaa, vsbb, vsab2, vsax * splat(6.0f), sbx * splat(6.0f), k.a[c], k.b[c]);
        }
        k.three = splat(0.0f);
        k.error = evaluate(p, k.a, k.b, k.three, steps);
        if (t == 0) {
            best = k;
            for (int i = 0; i < 16; ++i) best_steps[i] = steps[i];
        } else {
            const VecF better = less(k.error, best.error);
            keep_where(better, best, k);
            for (int i = 0; i < 16; ++i) best_steps[i] = select(better, steps[i], best_steps[i]);
        }
    }
    refine(p, best, best_steps);
    return best;
}

// The winner fitted to the decoders (fit_rounds of moves under their error), then written with each pixel's code
// of least error under them.
template <Level level>
inline void finish_group(uint8_t* out, const Pixels& p, const Candidate& winner) {
    constexpr LevelPlan plan = plan_of(level);
    Candidate best = winner;
    VecF steps[16];
    if constexpr (plan.fit_screened && plan.fit_rounds > 0) {
        DecoderValues buffers[2];
        DecoderValues *values = &buffers[0], *spare = &buffers[1];
        evaluate_decoders_kept(p, best, steps, *values);
        for (int round = 0; round < plan.fit_rounds; ++round)
            fit_to_decoders_screened(p, best, steps, values, spare, round + 1 < plan.fit_rounds);
    } else {
        evaluate_decoders(p, best, steps);
        if constexpr (plan.fit_rounds > 0) {
            for (int round = 0; round < plan.fit_rounds; ++round) fit_to_decoders(p, best);
            evaluate_decoders(p, best, steps);
        }
    }
    // Blocks of one colour keep their single-colour endpoints and its codes under the exact palette.
    VecF one_colour = as_float(splat_i(-1));
    const VecI rgb = splat_i(0xFFFFFF), first = p.packed[0] & rgb;
    for (int i = 1; i < 16; ++i) one_colour = one_colour & as_float(equal(p.packed[i] & rgb, first));
    if (any(one_colour)) {
        Pixels centred = p;
        centre(centred);
        const Candidate single = single_colour(centred);
        VecF exact[16];
        evaluate(centred, single.a, single.b, single.three, exact);
        keep_where(one_colour, best, single);
        for (int i = 0; i < 16; ++i) steps[i] = select(one_colour, exact[i], steps[i]);
    }
    write_blocks(out, best, steps);
}

// What the fit to the decoders reads besides the channel values.
inline void prepare_squares(Pixels& p) {
    for (int i = 0; i < 16; ++i)
        p.squares3[i] = dot3(p.x[i][0], p.x[i][1], p.x[i][2], p.x[i][0], p.x[i][1], p.x[i][2]) * splat(3.0f);
}

// Channel values of the packed pixels.
inline void unpack_channels(Pixels& p) {
    for (int i = 0; i < 16; ++i) {
        p.x[i][0] = to_float(p.packed[i] & splat_i(0xFF));
        p.x[i][1] = to_float(shift_right<8>(p.packed[i]) & splat_i(0xFF));
        p.x[i][2] = to_float(shift_right<16>(p.packed[i]) & splat_i(0xFF));
    }
}

// A block's candidate between the stages of a chunk: the first look's, replaced by the second look's when better.
struct Chosen {
    float a[3], b[3], three, error;
};

// Candidates of the lanes to and from their blocks' entries, block[lane] for each lane (kLanes of them, padded).
inline void store_chosen(const Candidate& k, Chosen* chosen, const size_t* block, size_t lanes) {
    alignas(32) float a[3][kLanes], b[3][kLanes], three[kLanes], error[kLanes];
    for (int c = 0; c < 3; ++c) store_lanes(a[c], k.a[c]), store_lanes(b[c], k.b[c]);
    store_lanes(three, k.three);
    store_lanes(error, k.error);
    for (size_t lane = 0; lane < lanes; ++lane) {
        Chosen& f = chosen[block[lane]];
        for (int c = 0; c < 3; ++c) f.a[c] = a[c][lane], f.b[c] = b[c][lane];
        f.three = three[lane], f.error = error[lane];
    }
}

inline Candidate load_chosen(const Chosen* chosen, const size_t* block) {
    alignas(32) float a[3][kLanes], b[3][kLanes], three[kLanes], error[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
        const Chosen& f = chosen[block[lane]];
        for (int c = 0; c < 3; ++c) a[c][lane] = f.a[c], b[c][lane] = f.b[c];
        three[lane] = f.three, error[lane] = f.error;
    }
    Candidate k;
    for (int c = 0; c < 3; ++c) k.a[c] = load_f(a[c]), k.b[c] = load_f(b[c]);
    k.three = load_f(three);
    k.error = load_f(error);
    return k;
}

// The blocks of a group that get the second look.
template <Level level>
inline VecF wants_second_look(const Pixels& p, const Candidate& best) {
    constexpr float above = plan_of(level).second_look_above;
    if constexpr (above > 0.0f) return greater(best.error + p.spread, splat(above));
    return splat(0.0f);
}

// The group's blocks (of the first `lanes`, chunk entries first_entry on) that `second` marks, appended to `queue`.
inline void queue_lanes(VecF second, size_t first_entry, size_t lanes, size_t* queue, size_t& queued) {
    alignas(32) float flag[kLanes];
    store_lanes(flag, second);
    for (size_t lane = 0; lane < lanes; ++lane) {
        uint32_t bits;
        std::memcpy(&bits, &flag[lane], 4);
        if (bits != 0) queue[queued++] = first_entry + lane;
    }
}

// Up to kLanes blocks of a chunk gathered as a padded run: rows_of(entry, r) is row r (16 bytes of RGBA8) of chunk
// entry `entry`; lanes past `lanes` repeat the last block.
template <class RowsOf>
inline void gather_group(Pixels& p, const size_t* entry, size_t lanes, RowsOf rows_of) {
    // A full group of consecutive blocks of a run is read in place.
    if (lanes == static_cast<size_t>(kLanes) && entry[kLanes - 1] == entry[0] + (kLanes - 1)) {
        const uint8_t* first = rows_of(entry[0], 0);
        const size_t pitch = static_cast<size_t>(rows_of(entry[0], 1) - first);
        bool run = true;
        for (int r = 2; r < 4; ++r) run = run && rows_of(entry[0], r) == first + r * pitch;
        for (int k = 1; k < kLanes; ++k) run = run && entry[k] == entry[0] + static_cast<size_t>(k);
        if (run && rows_of(entry[kLanes - 1], 0) == first + 16 * (kLanes - 1)) {
            load_pixel_group(first, pitch, p.packed);
            unpack_channels(p);
            return;
        }
    }
    alignas(32) uint8_t pixels[4][16 * kLanes];
    for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k)
        for (int r = 0; r < 4; ++r) std::memcpy(pixels[r] + 16 * k, rows_of(entry[k < lanes ? k : lanes - 1], r), 16);
    load_pixel_group(pixels[0], sizeof pixels[0], p.packed);
    unpack_channels(p);
}

// The three stages of a chunk of n <= kChunk blocks, rows_of(entry, r) giving each block's rows: the first look at
// every group, the second look at the queued blocks in groups of their own (each keeping the better candidate), then
// the fit to the decoders and the block written, group by group in order.
constexpr size_t kChunk = 32 * kLanes;

template <Level level, class RowsOf>
void encode_chunk(uint8_t* out, size_t n, RowsOf rows_of) {
    Chosen chosen[kChunk];
    size_t queue[kChunk], queued = 0;
    size_t order[kChunk];
    for (size_t e = 0; e < n; ++e) order[e] = e;
    for (size_t g = 0; g < n; g += kLanes) {
        const size_t lanes = n - g < static_cast<size_t>(kLanes) ? n - g : kLanes;
        Pixels p;
        gather_group(p, order + g, lanes, rows_of);
        prepare_group(p);
        const Candidate best = search<level>(p);
        store_chosen(best, chosen, order + g, lanes);
        queue_lanes(wants_second_look<level>(p, best), g, lanes, queue, queued);
    }
    if constexpr (plan_of(level).second_look_candidates > 0)
        for (size_t done = 0; done < queued; done += kLanes) {
            const size_t lanes = queued - done < static_cast<size_t>(kLanes) ? queued - done : kLanes;
            size_t entries[kLanes];
            for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k)
                entries[k] = queue[done + (k < lanes ? k : lanes - 1)];
            Pixels p;
            gather_group(p, entries, lanes, rows_of);
            prepare_group(p);
            Candidate best = load_chosen(chosen, entries);
            const Candidate again = second_look<plan_of(level).second_look_candidates>(p);
            keep_where(less(again.error, best.error), best, again);
            store_chosen(best, chosen, entries, lanes);
        }
    for (size_t g = 0; g < n; g += kLanes) {
        const size_t lanes = n - g < static_cast<size_t>(kLanes) ? n - g : kLanes;
        size_t entries[kLanes];
        for (size_t k = 0; k < static_cast<size_t>(kLanes); ++k) entries[k] = g + (k < lanes ? k : lanes - 1);
        Pixels p;
        gather_group(p, entries, lanes, rows_of);
        prepare_squares(p);
        alignas(32) uint8_t blocks[8 * kLanes];
        finish_group<level>(blocks, p, load_chosen(chosen, entries));
        std::memcpy(out + 8 * g, blocks, 8 * lanes);
    }
}

template <Level level>
void encode_run(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    for (size_t first = 0; first < count; first += kChunk) {
        const size_t n = count - first < kChunk ? count - first : kChunk;
        const uint8_t* chunk = base + 16 * first;
        encode_chunk<level>(out + 8 * first, n,
                            [&](size_t entry, int r) { return chunk + r * row_pitch + 16 * entry; });
    }
}

template <Level level>
void encode_blocks(uint8_t* out, const Float4* pixels, size_t count) {
    for (size_t first = 0; first < count; first += kChunk) {
        const size_t n = count - first < kChunk ? count - first : kChunk;
        alignas(16) uint8_t rows[kChunk][4][16];  // the chunk's pixels as RGBA8 rows
        for (size_t g = 0; g < n; g += kLanes) {
            const size_t done = first + g;
            const size_t lanes = n - g < static_cast<size_t>(kLanes) ? n - g : kLanes;
            // Each channel rounded to 8 bits as the scalar form does, per lane, then packed.
            alignas(32) float lane_values[3][16][kLanes];
            load_float_lanes(lane_values, pixels, done, count);
            for (int i = 0; i < 16; ++i) {
                VecI packed = splat_i(0);
                for (int c = 0; c < 3; ++c) {
                    const VecF v = load_f(lane_values[c][i]);
                    const VecF byte = truncate_to_float(min(max(v, splat(0.0f)), splat(1.0f)) * splat(255.0f) +
                                                        splat(0.5f));
                    const VecI bits = truncate(byte);
                    packed = packed | (c == 0 ? bits : c == 1 ? shift_left<8>(bits) : shift_left<16>(bits));
                }
                alignas(32) uint32_t lane_pixels[kLanes];
                store_i(lane_pixels, packed);
                for (size_t lane = 0; lane < lanes; ++lane)
                    std::memcpy(&rows[g + lane][i / 4][4 * (i % 4)], &lane_pixels[lane], 4);
            }
        }
        encode_chunk<level>(out + 8 * first, n, [&](size_t entry, int r) { return rows[entry][r]; });
    }
}

}  // namespace hq

void encode_bc1_hq_run_kernel(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    hq::encode_run<hq::Level::high>(out, base, row_pitch, count);
}
void encode_bc1_hq_blocks_kernel(uint8_t* out, const Float4* pixels, size_t count) {
    hq::encode_blocks<hq::Level::high>(out, pixels, count);
}
void encode_bc1_hq_four_color_run_kernel(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    hq::encode_run<hq::Level::high_four_color>(out, base, row_pitch, count);
}
void encode_bc1_hq_four_color_blocks_kernel(uint8_t* out, const Float4* pixels, size_t count) {
    hq::encode_blocks<hq::Level::high_four_color>(out, pixels, count);
}
void encode_bc1_exhaustive_run_kernel(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count) {
    hq::encode_run<hq::Level::exhaustive>(out, base, row_pitch, count);
}
void encode_bc1_exhaustive_blocks_kernel(uint8_t* out, const Float4* pixels, size_t count) {
    hq::encode_blocks<hq::Level::exhaustive>(out, pixels, count);
}

}  // namespace
}  // namespace converter
