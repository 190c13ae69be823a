// The high-quality BC1 encoder, scalar form: the reference its vector kernels (bc/simd_bc1_hq_kernels.h) follow
// operation for operation. Values are 8-bit channel values held as floats (0 to 255); the helpers vmin and vmax
// have the vector instructions' semantics, so the two forms agree even where operands are equal.
#include "bc/bc1_hq_encoder.h"
#include "bc/bc1_hq_steps.h"
#include "bc/bc1_hq_tables.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace converter {

namespace bc1hq {
namespace {

float vmax(float a, float b) { return a > b ? a : b; }
float vmin(float a, float b) { return a < b ? a : b; }
float trunc_f(float v) { return static_cast<float>(static_cast<int32_t>(v)); }
float dot3(const float* a, const float* b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

constexpr float kFrom[3] = {kFrom5, kFrom6, kFrom5};
constexpr float kTo[3] = {kTo5, kTo6, kTo5};
constexpr float kTop[3] = {31.0f, 63.0f, 31.0f};

void evaluate(const Pixels& p, Candidate& k) { k.error = evaluate(p, k.a, k.b, k.three, nullptr); }

// The error of endpoint values (ea, eb) in one channel for fixed weights, times the squared denominator and less
// the constant part: ea (ea saa + eb sab2 - 2d Sax) + eb (eb sbb - 2d Sbx).
float channel_error(float ea, float eb, float saa, float sbb, float sab2, float sax2d, float sbx2d) {
    return ea * ((ea * saa + eb * sab2) - sax2d) + eb * (eb * sbb - sbx2d);
}

// Least-squares endpoints (a, b) of channel c rounded each way: of the four pairs of levels around them (each
// rounded down or up) the one of least error for the weights (the first of equals) to (la, lb), its error returned.
float round_best(float a, float b, int c, float saa, float sbb, float sab2, float sax2d, float sbx2d, float& la,
                 float& lb) {
    const float a0 = trunc_f(vmin(vmax(a, 0.0f), 255.0f) * kTo[c]);
    const float b0 = trunc_f(vmin(vmax(b, 0.0f), 255.0f) * kTo[c]);
    const float a1 = vmin(a0 + 1.0f, kTop[c]);
    const float b1 = vmin(b0 + 1.0f, kTop[c]);
    const float pairs[4][2] = {{a0, b0}, {a1, b0}, {a0, b1}, {a1, b1}};
    float least = kLargest;
    for (const auto& pair : pairs) {
        const float e = channel_error(pair[0] * kFrom[c], pair[1] * kFrom[c], saa, sbb, sab2, sax2d, sbx2d);
        if (e < least) {
            least = e;
            la = pair[0];
            lb = pair[1];
        }
    }
    return least;
}

// A partition's least-squares endpoints (a, b) in channel c rounded to levels: the one of the larger weight (saa or
// sbb) to its nearest level, the other to the level nearest its least-squares value given where the first went
// (moved back by s.follow levels per level the first moved). Rounding the two alone loses a sixth of the gain of
// trying all four pairs around them; this keeps nearly all of it for a few operations.
void round_partition(float a, float b, int c, const PartitionSystem& s, float& la, float& lb) {
    const float as = vmin(vmax(a, 0.0f), 255.0f) * kTo[c];
    const float bs = vmin(vmax(b, 0.0f), 255.0f) * kTo[c];
    if (s.a_first) {
        la = trunc_f(as + 0.5f);
        lb = trunc_f(vmin(vmax(bs - s.follow * (la - as), 0.0f), kTop[c]) + 0.5f);
    } else {
        lb = trunc_f(bs + 0.5f);
        la = trunc_f(vmin(vmax(as - s.follow * (lb - bs), 0.0f), kTop[c]) + 0.5f);
    }
}

// A four-colour partition's least-squares endpoints rounded each way per channel (round_best).
void solve_rounding_best(const float (*prefix)[3], const float* sum, Partition part, const PartitionSystem& s,
                         float* la, float* lb) {
    for (int c = 0; c < 3; ++c) {
        const float sax = (prefix[part.c1][c] + prefix[part.c2][c]) + prefix[part.c3][c];
        const float sbx = sum[c] * 3.0f - sax;
        const float a = (s.sbb * sax - s.sab * sbx) * s.factor;
        const float b = (s.saa * sbx - s.sab * sax) * s.factor;
        round_best(a, b, c, s.saa, s.sbb, s.sab2, sax * 6.0f, sbx * 6.0f, la[c], lb[c]);
    }
}

}  // namespace

// The error of a candidate's palette, each pixel taking its nearest entry (the palette lies on one line, so the
// nearest entry is the one nearest the pixel's projection). With dc the pixels centred on the mean, ca the
// centred endpoint a and dir = b - a, the squared distance of pixel i to the entry at w along dir is
// |dc_i - ca|^2 + w (w |dir|^2 - 2 g_i), g_i = (dc_i - ca) . dir; summed over the block the first term is
// sum |dc_i|^2 (the same for every candidate, left out) plus 16 |ca|^2. Steps (0 at a) go to `steps` if given.
float evaluate(const Pixels& p, const float* la, const float* lb, bool three, float* steps) {
    float ca[3], dir[3];
    for (int c = 0; c < 3; ++c) {
        const float ea = la[c] * kFrom[c];
        const float eb = lb[c] * kFrom[c];
        ca[c] = ea - p.mean[c];
        dir[c] = eb - ea;
    }
    const float length = dot3(dir, dir);
    const float last = three ? 2.0f : 3.0f;
    const float weight = three ? 0.5f : kOneThird;
    const float scale = length > 0.0f ? last / length : 0.0f;
    const float base = dot3(ca, dir);
    float error = dot3(ca, ca) * 16.0f;
    for (int i = 0; i < 16; ++i) {
        const float g = dot3(p.d[i], dir) - base;
        const float s = trunc_f(vmin(vmax(g * scale, 0.0f), last) + 0.5f);
        const float w = s * weight;
        error = error + w * (w * length - (g + g));
        if (steps != nullptr) steps[i] = s;
    }
    return error;
}

// A partition's least-squares endpoints, rounded to 5:6:5 levels (round_partition), and their error estimated for
// the partition's own weights (less the constant part, times the squared denominator).
float solve(const float (*prefix)[3], const float* sum, Partition part, const PartitionSystem& s, bool three,
            float* la, float* lb) {
    const float d = three ? 2.0f : 3.0f;
    const float d2 = d + d;
    float e[3];
    for (int c = 0; c < 3; ++c) {
        const float sax = (prefix[part.c1][c] + prefix[part.c2][c]) + prefix[part.c3][c];
        const float sbx = sum[c] * d - sax;
        const float a = (s.sbb * sax - s.sab * sbx) * s.factor;
        const float b = (s.saa * sbx - s.sab * sax) * s.factor;
        round_partition(a, b, c, s, la[c], lb[c]);
        e[c] = channel_error(la[c] * kFrom[c], lb[c] * kFrom[c], s.saa, s.sbb, s.sab2, sax * d2, sbx * d2);
    }
    return (e[0] + e[1]) + e[2];
}

// One refinement: the candidate's own steps (from evaluating it) define new weights; their least-squares
// endpoints, rounded down or up per channel, whichever pair gives the least error for those weights, replace the
// candidate if its error falls.
void refine(const Pixels& p, Candidate& k, const float* steps) {
    const float last = k.three ? 2.0f : 3.0f;
    float sa = 0.0f, saa = 0.0f;
    float sax[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 16; ++i) {
        const float w = last - steps[i];
        sa = sa + w;
        saa = saa + w * w;
        for (int c = 0; c < 3; ++c) sax[c] = sax[c] + w * p.x[i][c];
    }
    const float sab = last * sa - saa;
    const float sbb = (last * last * 16.0f - (last + last) * sa) + saa;
    const float det = saa * sbb - sab * sab;
    if (!(det > 0.0f)) return;
    const float factor = last / det;
    const float d2 = last + last;
    const float sab2 = sab + sab;
    Candidate next = k;
    for (int c = 0; c < 3; ++c) {
        const float sbx = p.sum[c] * last - sax[c];
        const float a = (sbb * sax[c] - sab * sbx) * factor;
        const float b = (saa * sbx - sab * sax[c]) * factor;
        round_best(a, b, c, saa, sbb, sab2, sax[c] * d2, sbx * d2, next.a[c], next.b[c]);
    }
    evaluate(p, next);
    if (next.error < k.error) k = next;
}

// What every candidate reads: the mean, the centred pixels, their spread, and the prefix sums of the pixels in the
// order of their projections on the principal axis.
void prepare(Pixels& p) {
    for (int c = 0; c < 3; ++c) {
        float s = 0.0f;
        for (int i = 0; i < 16; ++i) s = s + p.x[i][c];
        p.sum[c] = s;
        p.mean[c] = s * 0.0625f;
        for (int i = 0; i < 16; ++i) p.d[i][c] = p.x[i][c] - p.mean[c];
    }
    float spread = 0.0f;
    for (int i = 0; i < 16; ++i) spread = spread + dot3(p.d[i], p.d[i]);
    for (int i = 0; i < 16; ++i) p.squares3[i] = dot3(p.x[i], p.x[i]) * 3.0f;
    p.spread = spread;

    // Covariance, then the principal axis by three power steps from the row of the largest variance, each step
    // scaled by its largest magnitude (kept when that is zero).
    float rr = 0.0f, rg = 0.0f, rb = 0.0f, gg = 0.0f, gb = 0.0f, bb = 0.0f;
    for (int i = 0; i < 16; ++i) {
        const float* d = p.d[i];
        rr = rr + d[0] * d[0], rg = rg + d[0] * d[1], rb = rb + d[0] * d[2];
        gg = gg + d[1] * d[1], gb = gb + d[1] * d[2], bb = bb + d[2] * d[2];
    }
    float v[3] = {rb, gb, bb};
    if (rr >= gg && rr >= bb) {
        v[0] = rr, v[1] = rg, v[2] = rb;
    } else if (gg >= bb) {
        v[0] = rg, v[1] = gg, v[2] = gb;
    }
    for (int step = 0; step < 3; ++step) {
        const float w[3] = {(rr * v[0] + rg * v[1]) + rb * v[2], (rg * v[0] + gg * v[1]) + gb * v[2],
                            (rb * v[0] + gb * v[1]) + bb * v[2]};
        const float m = vmax(vmax(w[0] < 0.0f ? -w[0] : w[0], w[1] < 0.0f ? -w[1] : w[1]),
                             w[2] < 0.0f ? -w[2] : w[2]);
        if (m > 0.0f) {
            const float inv = 1.0f / m;
            for (int c = 0; c < 3; ++c) v[c] = w[c] * inv;
        }
    }

    // The pixels in order of their projections.
    float key[16];
    int order[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = dot3(p.d[i], v);
        order[i] = i;
    }
    for (const Comparator& k : kNetwork.c)
        if (key[k.j] < key[k.i]) {
            const float t = key[k.i];
            key[k.i] = key[k.j], key[k.j] = t;
            const int o = order[k.i];
            order[k.i] = order[k.j], order[k.j] = o;
        }
    for (int c = 0; c < 3; ++c) p.prefix[0][c] = 0.0f;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p.prefix[i + 1][c] = p.prefix[i][c] + p.x[order[i]][c];
}

// The single-colour endpoints of the block's mean, four-colour mode, its error evaluated.
Candidate single_colour(const Pixels& p) {
    Candidate k{};
    for (int c = 0; c < 3; ++c) {
        const int v8 = static_cast<int>(trunc_f(p.mean[c] + 0.5f));
        const uint16_t pair = (c == 1 ? kSingleColour.six : kSingleColour.five)[v8];
        k.a[c] = static_cast<float>(pair >> 8);
        k.b[c] = static_cast<float>(pair & 0xFF);
    }
    k.three = false;
    evaluate(p, k);
    return k;
}

// The second look of the default level at a block its first search left with a large error: every four-colour
// partition whose two middle clusters hold pixels scored by the error of its unrounded least-squares endpoints,
// which is the block's spread less 16 d^2 |Sa|^2 / det, Sa the partition's sums of its a-weighted centred pixels.
// The partitions of each first two cuts (c1, c2) keep their best score, and of those 120 the `candidates` largest
// are solved, each channel rounded each way, and the best of them refined (how a partition's endpoints round
// decides as much as how well it fits unrounded; the best of each pair of cuts spreads the candidates over the
// order, and ranking 120 keys in place of 680 leaves time to solve more of them).
Candidate second_look(const Pixels& p, int candidates) {
    float centred[17][3];
    for (int k = 0; k <= 16; ++k)
        for (int c = 0; c < 3; ++c) centred[k][c] = p.prefix[k][c] - p.mean[c] * static_cast<float>(k);
    // Each score keeps its top 22 bits and carries 1023 - n in the low ten, so the largest key names the partition
    // (the first of those whose scores agree in the kept bits) and the search needs only running maxima, taken on
    // the keys as floats (vmax and vmin, as the kernels do): top[t] holds the (t + 1)-th largest key so far, each
    // new key passed down the list. The scores are never negative, so their keys order as the scores do;
    // {0, 0, 1} stands where nothing scores. Only partitions whose two middle clusters both hold pixels are scored
    // (c1 < c2 < c3: 680 of the 969, the four unsolvable ones not among them); scoring the others too, with a
    // middle entry of the palette unused, measured 0.001 dB better for about 5 % more time.
    float top[kMostSecondLooks];
    for (float& t : top) t = std::bit_cast<float>(uint32_t{1023 - 1});
    uint32_t n = 0;
    for (int c1 = 0; c1 <= 16; ++c1) {
        n += 17 - c1;  // the row c2 = c1
        for (int c2 = c1 + 1; c2 <= 16; ++c2) {
            float pair[3];
            for (int c = 0; c < 3; ++c) pair[c] = centred[c1][c] + centred[c2][c];
            float row = std::bit_cast<float>(uint32_t{1023 - 1});
            ++n;  // c3 = c2
            for (int c3 = c2 + 1; c3 <= 16; ++c3, ++n) {
                float sa[3];
                for (int c = 0; c < 3; ++c) sa[c] = pair[c] + centred[c3][c];
                const float score = ((sa[0] * sa[0] + sa[1] * sa[1]) + sa[2] * sa[2]) * kTriangle.weight[n];
                row = vmax(row, std::bit_cast<float>((std::bit_cast<uint32_t>(score) & ~1023u) | (1023 - n)));
            }
            float key = row;
            for (int t = 0; t < candidates; ++t) {
                const float high = vmax(top[t], key);
                key = vmin(top[t], key);
                top[t] = high;
            }
        }
    }
    // The partitions of the largest keys solved and rounded each way, the first of least error kept and refined.
    Candidate best{};
    float steps[16], best_steps[16];
    for (int t = 0; t < candidates; ++t) {
        const size_t at = 1023 - (std::bit_cast<uint32_t>(top[t]) & 1023);
        Candidate k{};
        solve_rounding_best(p.prefix, p.sum, kTriangle.p[at], kTriangle.s[at], k.a, k.b);
        k.three = false;
        k.error = evaluate(p, k.a, k.b, false, steps);
        if (t == 0 || k.error < best.error) {
            best = k;
            std::memcpy(best_steps, steps, sizeof steps);
        }
    }
    refine(p, best, best_steps);
    return best;
}

}  // namespace bc1hq

namespace {

using namespace bc1hq;

static_assert(std::endian::native == std::endian::little, "block fields are stored as little-endian words");

// The partition search of one mode: the listed partitions of the sorted pixels (prefix sums `prefix`), each solved
// and rounded, keeping the least estimated error (the first of equals) in `best` and, if `second` is given, the
// least of the others (the first of equals) in `second`.
void search_partitions(const float (*prefix)[3], const float* sum, const Partition* list,
                       const PartitionSystem* systems, size_t count, bool three, Candidate& best,
                       Candidate* second = nullptr) {
    float best_error = kLargest, second_error = kLargest;
    for (size_t n = 0; n < count; ++n) {
        float la[3], lb[3];
        const float error = solve(prefix, sum, list[n], systems[n], three, la, lb);
        if (error < best_error) {
            if (second != nullptr) {
                second_error = best_error;
                std::memcpy(second->a, best.a, sizeof la);
                std::memcpy(second->b, best.b, sizeof lb);
            }
            best_error = error;
            std::memcpy(best.a, la, sizeof la);
            std::memcpy(best.b, lb, sizeof lb);
        } else if (second != nullptr && error < second_error) {
            second_error = error;
            std::memcpy(second->a, la, sizeof la);
            std::memcpy(second->b, lb, sizeof lb);
        }
    }
    best.three = three;
    if (second != nullptr) second->three = three;
}

// Every endpoint channel moved one level down, then up, in turn, each move kept when it lowers the error that
// `score` gives the moved candidate (it sets next.error).
template <typename Score>
void move_each_level(Candidate& k, Score&& score) {
    for (int e = 0; e < 6; ++e) {
        const int c = e % 3;
        for (const float step : {-1.0f, 1.0f}) {
            Candidate next = k;
            float& level = e < 3 ? next.a[c] : next.b[c];
            level = vmin(vmax(level + step, 0.0f), kTop[c]);
            score(next);
            if (next.error < k.error) k = next;
        }
    }
}

// The one-level moves under the exact palette.
void nudge(const Pixels& p, Candidate& k) {
    move_each_level(k, [&](Candidate& next) { evaluate(p, next); });
}

// The 5:6:5 word of a candidate's endpoint levels.
uint16_t pack565(const float* l) {
    return static_cast<uint16_t>(static_cast<uint32_t>(l[0]) << 11 | static_cast<uint32_t>(l[1]) << 5 |
                                 static_cast<uint32_t>(l[2]));
}

// The palettes the three decoders make of a candidate, as 8-bit values per channel, entry k the one at step k
// from endpoint a (k = 0 to 3; three-colour mode 0 to 2): the rounding integer decoder (endpoints bit-replicated,
// (2a + b + 1) / 3, (a + b + 1) / 2), the truncating one ((2a + b) / 3, (a + b) / 2) and this library's (the exact
// fractions in single precision, from c0 towards c1 in the stored order, rounded to 8 bits as decompression packs
// them). The summed squared error of a pixel x at entry k under the three is 3 |x|^2 + Q_k - x . T_k, with T_k
// twice the entries' sum and Q_k the sum of their squares: that is all the error model keeps of the palettes.
struct ChannelTerms {
    float twice_sum[4];
    float squares[4];
};

struct DecoderPalettes {
    float twice_sum[4][3];
    float squares[4];  // over the channels; the largest float for three-colour mode's unused entry 3
};

constexpr float kOneThirtyFirst = 0.0322580636f;  // the library decoder's constants
constexpr float kOneSixtyThird = 0.0158730168f;
constexpr float kTwoThirds = 0.666666687f;
constexpr float kHalfByte = 1.0f / 510.0f;
constexpr float kUnit[3] = {kOneThirtyFirst, kOneSixtyThird, kOneThirtyFirst};

// Integer division by 3 and by 2 of small non-negative integers held as floats, exact (checked for all that occur).
float third_of(float t) { return trunc_f(t * kOneThird); }
float half_of(float t) { return trunc_f(t * 0.5f); }
constexpr bool thirds_are_exact() {
    for (int t = 0; t <= 3 * 255 + 1; ++t)
        if (static_cast<int>(static_cast<float>(t) * kOneThird) != t / 3) return false;
    return true;
}
static_assert(thirds_are_exact());

float library_byte(float v) { return trunc_f(vmin(vmax(v + kHalfByte, 0.0f), 1.0f) * 255.0f); }

// Whether the library's decoder interpolates from a: a is c0 in four-colour mode when a >= b, in three-colour mode
// when a <= b.
bool a_first_of(const Candidate& k) {
    const uint16_t a = pack565(k.a), b = pack565(k.b);
    return k.three ? a <= b : a >= b;
}

// One channel's terms for levels (la, lb).
void channel_terms(float la, float lb, int c, bool three, bool a_first, ChannelTerms& t) {
    const float up = c == 1 ? 4.0f : 8.0f;  // l << 3 | l >> 2 and l << 2 | l >> 4
    const float down = c == 1 ? 0.0625f : 0.25f;
    const float ea = la * up + trunc_f(la * down);
    const float eb = lb * up + trunc_f(lb * down);
    const float fa = la * kUnit[c], fb = lb * kUnit[c];
    const float f0 = a_first ? fa : fb, f1 = a_first ? fb : fa;
    float e[3][4];  // decoder, entry
    if (three) {
        const float rows[3][4] = {{ea, half_of(ea + eb + 1.0f), eb, 0.0f},
                                  {ea, half_of(ea + eb), eb, 0.0f},
                                  {library_byte(fa), library_byte(f0 + (f1 - f0) * 0.5f), library_byte(fb), 0.0f}};
        std::memcpy(e, rows, sizeof e);
    } else {
        const float near0 = library_byte(f0 + (f1 - f0) * kOneThird);
        const float near1 = library_byte(f0 + (f1 - f0) * kTwoThirds);
        const float rows[3][4] = {{ea, third_of((ea + ea + eb) + 1.0f), third_of((ea + eb + eb) + 1.0f), eb},
                                  {ea, third_of(ea + ea + eb), third_of(ea + eb + eb), eb},
                                  {library_byte(fa), a_first ? near0 : near1, a_first ? near1 : near0,
                                   library_byte(fb)}};
        std::memcpy(e, rows, sizeof e);
    }
    for (int k = 0; k < 4; ++k) {
        const float sum = (e[0][k] + e[1][k]) + e[2][k];
        t.twice_sum[k] = sum + sum;
        t.squares[k] = (e[0][k] * e[0][k] + e[1][k] * e[1][k]) + e[2][k] * e[2][k];
    }
}

void decoder_palettes(const Candidate& k, DecoderPalettes& d) {
    const bool a_first = a_first_of(k);
    float q[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 3; ++c) {
        ChannelTerms t;
        channel_terms(k.a[c], k.b[c], c, k.three, a_first, t);
        for (int e = 0; e < 4; ++e) {
            d.twice_sum[e][c] = t.twice_sum[e];
            q[e] = q[e] + t.squares[e];
        }
    }
    for (int e = 0; e < 4; ++e) d.squares[e] = q[e];
    if (k.three) d.squares[3] = kLargest;
}

// The summed squared error of a candidate under the three decoders, each pixel taking the code of least summed
// error (the lowest of equals), its step to `steps`. Every term is an integer below 2^24, so the sums are exact.
void evaluate_decoders(const Pixels& p, Candidate& k, float* steps) {
    DecoderPalettes d;
    decoder_palettes(k, d);
    float error = 0.0f;
    for (int i = 0; i < 16; ++i) {
        float least = kLargest, step = 0.0f;
        for (int e = 0; e < 4; ++e) {
            const float v = d.squares[e] - dot3(p.x[i], d.twice_sum[e]);
            if (v < least) least = v, step = static_cast<float>(e);
        }
        error = error + (p.squares3[i] + least);
        steps[i] = step;
    }
    k.error = error;
}

// One round of fitting to the decoders: every endpoint channel moved one level down, then up, in turn, each move
// kept when it lowers the error under the decoders (codes chosen again for each). k.error is that error.
void fit_to_decoders(const Pixels& p, Candidate& k) {
    float steps[16];
    move_each_level(k, [&](Candidate& next) { evaluate_decoders(p, next, steps); });
}

// The default level's cheaper round: per channel, of the four moves of one level (a down, a up, b down, b up) the
// one whose error with every pixel's code held is least (the first of equals), kept when its error under the
// decoders, codes chosen again, is lower. With the codes held the error splits by channel into
// sum_k (n_k Q_k - T_k . X_k), n_k pixels at entry k and X_k their sum, a few operations per move; the library
// decoder's order is taken as it stands. Nearly every move kept scores worse than the candidate with the codes held
// and gains only by the codes chosen again, so the screen's ranking of worse moves decides what the round finds: the
// two moves that widen or narrow the channel's span as well gain 0.004 dB more on the photo set, for about 5 % more
// time, which the time per block does not leave. `codes` are the steps of k under the decoders, on entry and on
// return.
void fit_to_decoders_screened(const Pixels& p, Candidate& k, float* codes) {
    float n[4] = {0.0f, 0.0f, 0.0f, 0.0f}, sx[4][3] = {};
    for (int i = 0; i < 16; ++i)
        for (int s = 0; s < 4; ++s) {
            // The kernels' masked sums, in their order.
            const bool at = static_cast<int>(codes[i]) == s;
            n[s] = n[s] + (at ? 1.0f : 0.0f);
            for (int c = 0; c < 3; ++c) sx[s][c] = sx[s][c] + (at ? p.x[i][c] : 0.0f);
        }
    const bool a_first = a_first_of(k);
    auto channel_error = [&](float la, float lb, int c) {
        ChannelTerms t;
        channel_terms(la, lb, c, k.three, a_first, t);
        float e = 0.0f;
        for (int s = 0; s < 4; ++s) e = e + (n[s] * t.squares[s] - t.twice_sum[s] * sx[s][c]);
        return e;
    };
    float steps[16];
    for (int c = 0; c < 3; ++c) {
        const float a = k.a[c], b = k.b[c];
        const float down_a = vmax(a - 1.0f, 0.0f), up_a = vmin(a + 1.0f, kTop[c]);
        const float down_b = vmax(b - 1.0f, 0.0f), up_b = vmin(b + 1.0f, kTop[c]);
        const float moves[4][2] = {{down_a, b}, {up_a, b}, {a, down_b}, {a, up_b}};
        float least = kLargest;
        Candidate next = k;
        for (const auto& move : moves) {
            const float e = channel_error(move[0], move[1], c);
            if (e < least) least = e, next.a[c] = move[0], next.b[c] = move[1];
        }
        evaluate_decoders(p, next, steps);
        if (next.error < k.error) {
            k = next;
            std::memcpy(codes, steps, sizeof steps);
        }
    }
}

// The block as 5:6:5 endpoints and index codes: four-colour mode with c0 > c1 (c0 = c1 only when the endpoints are
// one colour, all codes then 0), three-colour mode with c0 <= c1 and codes 0 to 2 only.
void write_block(uint8_t* out, const Candidate& k, const float* steps) {
    const uint16_t a = pack565(k.a), b = pack565(k.b);
    static constexpr uint32_t kFourForward[4] = {0, 2, 3, 1}, kFourReversed[4] = {1, 3, 2, 0};
    static constexpr uint32_t kThreeForward[4] = {0, 2, 1, 1}, kThreeReversed[4] = {1, 2, 0, 0};
    const uint32_t* codes = nullptr;
    uint16_t c0 = a, c1 = b;
    if (k.three) {
        codes = a <= b ? kThreeForward : kThreeReversed;
        if (a > b) c0 = b, c1 = a;
    } else {
        codes = a >= b ? kFourForward : kFourReversed;
        if (a < b) c0 = b, c1 = a;
    }
    uint32_t word = 0;
    if (k.three || a != b)
        for (int i = 0; i < 16; ++i) word |= codes[static_cast<uint32_t>(steps[i])] << (2 * i);
    std::memcpy(out, &c0, sizeof c0);
    std::memcpy(out + 2, &c1, sizeof c1);
    std::memcpy(out + 4, &word, sizeof word);
}

// The best candidate of one plan: the mean's single-colour endpoints, the best partition of each mode, refined.
Candidate search(const Pixels& p, const LevelPlan& plan) {
    Candidate best = single_colour(p);

    Candidate four{}, three{};
    float steps[16];
    if (plan.four_runner_up) {
        // The partitions' estimated error is for their own weights; once rounded, the runner-up's endpoints fit
        // the block better under the exact palette often enough to count, so both are evaluated and the lower
        // (the first of equals) goes on with its steps.
        Candidate runner_up{};
        search_partitions(p.prefix, p.sum, plan.four, plan.four_systems, plan.four_count, false, four, &runner_up);
        float runner_up_steps[16];
        four.error = evaluate(p, four.a, four.b, false, steps);
        runner_up.error = evaluate(p, runner_up.a, runner_up.b, false, runner_up_steps);
        if (runner_up.error < four.error) {
            four = runner_up;
            std::memcpy(steps, runner_up_steps, sizeof steps);
        }
    } else {
        search_partitions(p.prefix, p.sum, plan.four, plan.four_systems, plan.four_count, false, four);
        four.error = evaluate(p, four.a, four.b, four.three, steps);
    }
    refine(p, four, steps);
    if (four.error < best.error) best = four;
    if (plan.three_count > 0) {  // none for the four-colour level
        search_partitions(p.prefix, p.sum, plan.three, plan.three_systems, plan.three_count, true, three);
        three.error = evaluate(p, three.a, three.b, three.three, steps);
        if (plan.refine_three) refine(p, three, steps);
        if (three.error < best.error) best = three;
    }
    for (int round = 0; round < plan.nudge_rounds; ++round) nudge(p, best);
    return best;
}

void encode(uint8_t* out, Pixels& p, const LevelPlan& plan) {
    prepare(p);
    Candidate best = search(p, plan);
    if (plan.second_look_above > 0.0f && best.error + p.spread > plan.second_look_above) {
        const Candidate again = second_look(p, plan.second_look_candidates);
        if (again.error < best.error) best = again;
    }
    float steps[16];
    // A block of one colour keeps the single-colour endpoints, whose exact palette lies nearest that colour in each
    // channel (within one 8-bit step under this library's decoder), and its code for them: a partition's endpoints
    // may fit it with less error summed over the channels yet further off in one.
    if (p.spread == 0.0f) {
        best = single_colour(p);
        evaluate(p, best.a, best.b, best.three, steps);
        write_block(out, best, steps);
        return;
    }
    // Any other winner is fitted to the decoders: its error taken under all three, one-level moves kept while that
    // falls, and each pixel's code the one of least error under them.
    evaluate_decoders(p, best, steps);
    if (plan.fit_rounds > 0) {
        for (int round = 0; round < plan.fit_rounds; ++round) {
            if (plan.fit_screened) fit_to_decoders_screened(p, best, steps);
            else fit_to_decoders(p, best);
        }
        if (!plan.fit_screened) evaluate_decoders(p, best, steps);
    }
    write_block(out, best, steps);
}

void read_rgba(Pixels& p, const uint8_t* rgba, size_t pitch) {
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p.x[i][c] = static_cast<float>(rgba[(i / 4) * pitch + (i % 4) * 4 + c]);
}

void read_floats(Pixels& p, const Float4* pixels) {
    for (int i = 0; i < 16; ++i) {
        const float rgb[3] = {pixels[i].r, pixels[i].g, pixels[i].b};
        for (int c = 0; c < 3; ++c) p.x[i][c] = trunc_f(vmin(vmax(rgb[c], 0.0f), 1.0f) * 255.0f + 0.5f);
    }
}

constexpr LevelPlan kHigh = plan_of(Level::high);

}  // namespace

namespace bc1hq {

namespace {

Candidate fitted(const Pixels& p, const Candidate& k, float* steps) {
    Candidate best = k;
    evaluate_decoders(p, best, steps);
    for (int round = 0; round < kHigh.fit_rounds; ++round) fit_to_decoders_screened(p, best, steps);
    return best;
}

}  // namespace

float fitted_error(const Pixels& p, const Candidate& k) {
    float steps[16];
    return fitted(p, k, steps).error;
}

void write_fitted(const Pixels& p, const Candidate& k, uint8_t* out) {
    float steps[16];
    write_block(out, fitted(p, k, steps), steps);
}

}  // namespace bc1hq

namespace {

constexpr LevelPlan kExhaustive = plan_of(Level::exhaustive);
constexpr LevelPlan kHighFourColor = plan_of(Level::high_four_color);

}  // namespace

void encode_bc1_hq_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch) {
    Pixels p;
    read_rgba(p, rgba, pitch);
    encode(out, p, kHigh);
}

void encode_bc1_hq_block(uint8_t* out, const Float4* pixels) {
    Pixels p;
    read_floats(p, pixels);
    encode(out, p, kHigh);
}

void encode_bc1_hq_four_color_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch) {
    Pixels p;
    read_rgba(p, rgba, pitch);
    encode(out, p, kHighFourColor);
}

void encode_bc1_hq_four_color_block(uint8_t* out, const Float4* pixels) {
    Pixels p;
    read_floats(p, pixels);
    encode(out, p, kHighFourColor);
}

void encode_bc1_exhaustive_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch) {
    Pixels p;
    read_rgba(p, rgba, pitch);
    encode(out, p, kExhaustive);
}

void encode_bc1_exhaustive_block(uint8_t* out, const Float4* pixels) {
    Pixels p;
    read_floats(p, pixels);
    encode(out, p, kExhaustive);
}

}  // namespace converter
