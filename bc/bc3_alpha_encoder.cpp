// The BC3 alpha encoder: the least-error endpoint pair, found by bounds instead of trying all 65536.
//
// A pair's palette, sorted, is a ramp lo + o_k (o_k the offsets of its distance R, eight of them or six), and in
// the six-level mode also 0 below it and 255 above it. Each pixel is served by its nearest entry (the lowest of
// equals), and since the entries are sorted, the pixels served by the ramp are a run of the sorted pixel values,
// those below it served by 0 and those above by 255. So every pair falls in one class: the run of values its ramp
// serves (all of them in the eight-level mode), and m, how many ramp steps lie between the entries p and q = p + m
// serving the run's lowest and highest value. Within a class:
//  - the run's two extreme values alone cost w_lo (lo + o_p - y_lo)^2 + w_hi (lo + o_q - y_hi)^2 (w: pixel counts),
//    which pins R near steps x D / m (D = y_hi - y_lo) and lo near y_lo - o_p, so a class holds few pairs that can
//    beat the best error so far, and those are listed directly;
//  - all pixels take at most m + 1 ramp entries (plus 0 and 255 where used), so no pair of the class beats the
//    least error of that many freely placed levels (a small dynamic programme over the sorted values); a class
//    whose bound reaches the best error is skipped whole;
//  - m = 0 (one entry serves the run) is beaten or matched by the pair (v, v), v the run's nearest single level;
//  - m = 1 (two adjacent entries e < e' serve the run) is matched by the six-level pair (e, e'), whose palette holds
//    e, e', 0 and 255, and whose distance e' - e is smaller than R (m = 1 needs R >= 2); so some least-error pair is
//    in a class with m = 0 or m >= 2, and m = 1 is never listed.
// Blocks of many values get two more bounds: the search starts from the error of a least-squares eight-level fit (its
// error only, one above it, so a pair of least error is still met), and a six-level run's classes are skipped when
// the error outside the run plus the least error of the run's own values at m + 1 free levels reaches the best.
// The best is kept only when strictly better, and the search stops at error 0.
#include "bc/bc3_encoder.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace converter {
namespace {

static_assert(std::endian::native == std::endian::little, "the code field is stored as a little-endian word");

// Ramp offsets of an endpoint distance R, the decoded 8-bit levels less the lower endpoint:
//   eight[R][k] = floor((k R + 3) / 7), k = 0..7 (k = 7 is a0, k = 0 is a1; code j >= 2 is k = 8 - j);
//   six[R][k] = floor((k R + 2) / 5), k = 0..5 (k = 0 is a0, k = 5 is a1; code j in 2..5 is k = j - 1).
// They are the decoder's interpolation (1/7 and 1/5 in single precision) rounded half up by decompression; the
// fractions k R / 7 and k R / 5 are never halves, so plain rounding gives them.
struct RampTables {
    uint8_t eight[256][8];
    uint8_t six[256][6];
};

constexpr RampTables make_ramps() {
    RampTables t{};
    for (int r = 0; r < 256; ++r) {
        for (int k = 0; k < 8; ++k) t.eight[r][k] = static_cast<uint8_t>((k * r + 3) / 7);
        for (int k = 0; k < 6; ++k) t.six[r][k] = static_cast<uint8_t>((k * r + 2) / 5);
    }
    return t;
}
constexpr RampTables kRamps = make_ramps();
// (a0, a1) = (255, 0): code 2 is (6 x 255) / 7 = 218.57 and code 7 is 255 / 7 = 36.43; (0, 255): code 2 is 51.
static_assert(kRamps.eight[255][6] == 219 && kRamps.eight[255][1] == 36 && kRamps.six[255][1] == 51);

struct Pixels {
    uint8_t x[16];      // the pixels' values
    int n;              // how many distinct values
    int value[16];      // the distinct values, ascending
    int count[16];      // pixels of each
};

struct Search {
    const Pixels* p;
    uint32_t best;      // error of the best pair so far
    int a0, a1;         // that pair
    bool bound_ready;
    double free_levels[9];  // [k]: least error of k freely placed real levels, k = 1..8
    bool costs_ready;
    double (*cost)[16];     // [i][j], i <= j: error of values i..j at one level (run_costs), filled on first need
};

// The error of every run of values i..j at one level, their mean: the sum of squares less the square of the sum over
// the count. The sums are whole numbers below 2^21, exact in double precision whatever run they start from, so each
// entry is what a sum from any start gives, by the same one division and one subtraction.
double (*run_costs(Search& s))[16] {
    if (s.costs_ready) return s.cost;
    const Pixels& p = *s.p;
    const int n = p.n;
    double c[17] = {}, s1[17] = {}, s2[17] = {};
    for (int i = 0; i < n; ++i) {
        const double v = p.value[i], w = p.count[i];
        c[i + 1] = c[i] + w;
        s1[i + 1] = s1[i] + w * v;
        s2[i + 1] = s2[i] + w * v * v;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            const double sum = s1[j + 1] - s1[i], w = c[j + 1] - c[i];
            s.cost[i][j] = (s2[j + 1] - s2[i]) - sum * sum / w;
        }
    s.costs_ready = true;
    return s.cost;
}

// The sorted palette of a pair: eight ramp entries, or six and the fixed 0 and 255.
void palette_of(int a0, int a1, uint8_t* e) {
    if (a0 > a1) {
        const uint8_t* o = kRamps.eight[a0 - a1];
        for (int k = 0; k < 8; ++k) e[k] = static_cast<uint8_t>(a1 + o[k]);
    } else {
        const uint8_t* o = kRamps.six[a1 - a0];
        for (int k = 0; k < 6; ++k) e[k] = static_cast<uint8_t>(a0 + o[k]);
        e[6] = 0;
        e[7] = 255;
    }
}

// The sum of the squares of sixteen byte distances, in 32 bits (each at most 255^2: no lane overflows).
uint32_t squared_sum(__m128i distances) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(distances, zero), high = _mm_unpackhi_epi8(distances, zero);
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

// Sum over the pixels of the squared distance to the nearest entry, the sixteen pixels in the byte lanes of one
// SSE2 vector (the x86-64 baseline): |x - e| as the larger of the two saturating differences, the least over the
// entries, squared and summed in 32 bits. Integer work, so the result is exact.
uint32_t palette_error(const uint8_t* x, const uint8_t* e) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    __m128i least = _mm_set1_epi8(static_cast<char>(0xFF));
    for (int k = 0; k < 8; ++k) {
        const __m128i entry = _mm_set1_epi8(static_cast<char>(e[k]));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(px, entry), _mm_subs_epu8(entry, px));
        least = _mm_min_epu8(least, d);
    }
    return squared_sum(least);
}

// The squared error of one ramp's palette, lo + offset[k] for k < count (the offsets broadcast, one per vector),
// with `least` the pixels' distances to the palette's other entries (0 and 255 in the six-level mode, none in the
// eight-level one: all 0xFF). The same sum as palette_error of that palette, by the same exact integer steps.
uint32_t ramp_error(__m128i px, __m128i least, const __m128i* offset, int count, int lo) {
    const __m128i base = _mm_set1_epi8(static_cast<char>(lo));
    for (int k = 0; k < count; ++k) {
        const __m128i entry = _mm_add_epi8(offset[k], base);  // lo + offset <= 255: no wrap
        least = _mm_min_epu8(least, _mm_or_si128(_mm_subs_epu8(px, entry), _mm_subs_epu8(entry, px)));
    }
    return squared_sum(least);
}

// Keeps the pair when its error is strictly below the best; true once the best error is 0 (nothing can beat it).
bool keep_if_better(Search& s, uint32_t error, int a0, int a1) {
    if (error < s.best) {
        s.best = error;
        s.a0 = a0;
        s.a1 = a1;
    }
    return s.best == 0;
}

// Tries one pair; true once the best error is 0 (nothing can beat it).
bool try_pair(Search& s, int a0, int a1) {
    uint8_t e[8];
    palette_of(a0, a1, e);
    return keep_if_better(s, palette_error(s.p->x, e), a0, a1);
}

// The least error of k freely placed levels, k = 1..8, over the sorted values: each level serves a run of them at
// its mean. An exact dynamic programme in double precision; the runs' errors are sums of squares minus the square
// of a sum over a count, at most about 2^20, so rounding is far below the margin the callers leave.
void compute_free_levels(Search& s) {
    const int n = s.p->n;
    double (*cost)[16] = run_costs(s);
    auto run_error = [&](int i, int j) { return cost[i][j]; };  // values i..j at one level
    double f[16];  // f[j]: least error of values 0..j with the current number of levels
    for (int j = 0; j < n; ++j) f[j] = run_error(0, j);
    s.free_levels[1] = f[n - 1];
    for (int k = 2; k <= 8; ++k) {
        if (k >= n) {
            s.free_levels[k] = 0.0;
            continue;
        }
        for (int j = n - 1; j >= k - 1; --j) {  // from the top, so f[i - 1] still holds k - 1 levels
            double least = f[j];
            for (int i = k - 1; i <= j; ++i) {
                const double e = f[i - 1] + run_error(i, j);
                least = e < least ? e : least;
            }
            f[j] = least;
        }
        s.free_levels[k] = f[n - 1];
    }
    s.bound_ready = true;
}

// For the values first..last of every last: the least error at k = 1..6 freely placed levels, into free[k][last],
// by the dynamic programme of compute_free_levels restricted to the run (0 where k reaches the values' count).
void run_free_levels(Search& s, int first, double (&free)[7][16]) {
    const int n = s.p->n;
    double (*cost)[16] = run_costs(s);
    auto run_error = [&](int i, int j) { return cost[i][j]; };
    for (int j = first; j < n; ++j) free[1][j] = run_error(first, j);
    for (int k = 2; k <= 6; ++k)
        for (int j = first; j < n; ++j) {
            if (j - first + 1 <= k) {
                free[k][j] = 0.0;
                continue;
            }
            double least = free[k - 1][j];
            for (int i = first + k - 1; i <= j; ++i) {
                const double e = free[k - 1][i - 1] + run_error(i, j);
                least = e < least ? e : least;
            }
            free[k][j] = least;
        }
}

// True when no pair using at most `levels` distinct levels can have an error below the best so far.
bool levels_bound_reaches(Search& s, int levels) {
    if (levels > 8) return false;
    if (!s.bound_ready) compute_free_levels(s);
    // Errors are integers: a bound above best - 1 (with a margin for rounding) means every such error >= best.
    return s.free_levels[levels] - 1e-6 > static_cast<double>(s.best) - 1.0;
}

int isqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return static_cast<int>(r);
}

// Every pair of one mode whose ramp serves a run of values from y_lo (w_lo pixels) to y_hi (w_hi pixels) with
// m >= 2 steps between their entries, that can beat the best error given `fixed`, the error of the pixels outside
// the run, and `extra`, the fixed entries they use. Classes are visited from m = steps down. False once the best
// error is 0.
// `run_free`, when given, holds for k = 1..6 the least error of the run's own values at k freely placed levels: with
// `fixed` a bound of every pair of the class.
bool search_ramp(Search& s, bool eight, int y_lo, int w_lo, int y_hi, int w_hi, uint32_t fixed, int extra,
                 const double* run_free = nullptr) {
    const int steps = eight ? 7 : 5;
    const int d = y_hi - y_lo;
    // The pairs listed share their distance R over a run of lower endpoints: the offsets of R are broadcast once per
    // R, on its first pair, and each pair's palette is then lo added to them.
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.p->x));
    const __m128i fixed_least = eight ? _mm_set1_epi8(static_cast<char>(0xFF))
                                      : _mm_min_epu8(px, _mm_xor_si128(px, _mm_set1_epi8(static_cast<char>(0xFF))));
    __m128i offset[8];
    for (int m = steps; m >= 2; --m) {
        if (s.best <= fixed) return true;
        if (levels_bound_reaches(s, m + 1 + extra)) continue;
        if (run_free != nullptr && fixed + run_free[m + 1] - 1e-6 > static_cast<double>(s.best) - 1.0) continue;
        // The run's ends: w_lo u^2 + w_hi (u - g)^2 <= budget, u = lo + o_p - y_lo, g = D - (o_q - o_p).
        int64_t budget = static_cast<int64_t>(s.best) - 1 - fixed;
        int t_lo = isqrt(budget / w_lo), t_hi = isqrt(budget / w_hi);
        // o_q - o_p lies strictly within 1 of m R / steps, and |g| <= t_lo + t_hi.
        const int reach = t_lo + t_hi + 1;
        int r_first = d - reach <= 0 ? 0 : steps * (d - reach) / m;
        if (eight && r_first < 1) r_first = 1;
        int r_last = (steps * (d + reach) + m - 1) / m;
        if (r_last > 255) r_last = 255;
        for (int r = r_first; r <= r_last; ++r) {
            const uint8_t* o = eight ? kRamps.eight[r] : kRamps.six[r];
            bool offsets_ready = false;
            for (int p = 0; p + m <= steps; ++p) {
                const int g = d - (o[p + m] - o[p]);
                if (g > t_lo + t_hi || g < -(t_lo + t_hi)) continue;
                const int u_first = -t_lo > g - t_hi ? -t_lo : g - t_hi;
                const int u_last = t_lo < g + t_hi ? t_lo : g + t_hi;
                for (int u = u_first; u <= u_last; ++u) {
                    if (static_cast<int64_t>(w_lo) * u * u + static_cast<int64_t>(w_hi) * (u - g) * (u - g) > budget)
                        continue;
                    const int lo = y_lo - o[p] + u, hi = lo + r;
                    if (lo < 0 || hi > 255) continue;
                    if (!offsets_ready) {
                        for (int k = 0; k <= steps; ++k) offset[k] = _mm_set1_epi8(static_cast<char>(o[k]));
                        offsets_ready = true;
                    }
                    const uint32_t before = s.best;
                    const uint32_t error = ramp_error(px, fixed_least, offset, steps + 1, lo);
                    if (keep_if_better(s, error, eight ? hi : lo, eight ? lo : hi)) return false;
                    if (s.best < before) {
                        if (s.best <= fixed) return true;
                        budget = static_cast<int64_t>(s.best) - 1 - fixed;
                        t_lo = isqrt(budget / w_lo);
                        t_hi = isqrt(budget / w_hi);
                    }
                }
            }
        }
    }
    return true;
}

// The integer nearest the mean of values first..last (halves up): the best single level for them.
int nearest_level(const Pixels& p, int first, int last) {
    int sum = 0, w = 0;
    for (int i = first; i <= last; ++i) sum += p.value[i] * p.count[i], w += p.count[i];
    return (2 * sum + w) / (2 * w);
}

// An upper bound of the least error of blocks of many values, to prune by from the start: the eight-level pair of a
// least-squares fit (each pixel at its nearest ramp step, the ends solved for, twice) and its neighbours. Only the
// error is used, never the pair, so which pair of least error the search keeps is unchanged.
constexpr int many_values = 9;          // fewer often fit a ramp exactly, found by the seeds
constexpr uint32_t wide_error = 1024;  // below it the seeds leave the search little to list
uint32_t fitted_bound(const Pixels& p) {
    double lo = p.value[0], hi = p.value[p.n - 1];
    uint32_t bound = UINT32_MAX;
    for (int round = 0; round < 2; ++round) {
        // Regression of x on t = k / 7: x ~ lo (1 - t) + hi t.
        double st = 0, stt = 0, sx = 0, stx = 0;
        const double span = hi - lo;
        for (int i = 0; i < 16; ++i) {
            const double x = p.x[i];
            double k = span > 0 ? std::floor((x - lo) * 7.0 / span + 0.5) : 0.0;
            k = k < 0 ? 0 : k > 7 ? 7 : k;
            const double t = k / 7.0;
            st += t, stt += t * t, sx += x, stx += t * x;
        }
        const double det = 16.0 * stt - st * st;
        if (det <= 0) break;
        const double b = (16.0 * stx - st * sx) / det, a = (sx - b * st) / 16.0;  // x ~ a + b t
        lo = a, hi = a + b;
        const int l = static_cast<int>(std::lround(lo < 0 ? 0 : lo > 255 ? 255 : lo));
        const int h = static_cast<int>(std::lround(hi < 0 ? 0 : hi > 255 ? 255 : hi));
        for (int dl = -1; dl <= 1; ++dl)
            for (int dh = -1; dh <= 1; ++dh) {
                const int a1 = l + dl, a0 = h + dh;
                if (a1 < 0 || a0 > 255 || a0 <= a1) continue;
                uint8_t e[8];
                palette_of(a0, a1, e);
                const uint32_t error = palette_error(p.x, e);
                bound = error < bound ? error : bound;
            }
    }
    return bound;
}

void search(Search& s) {
    const Pixels& p = *s.p;
    const int n = p.n;
    const int lowest = p.value[0], highest = p.value[n - 1];
    // Seeds, cheapest first: one level; the eight-level ramp across the values; the six-level ramp across the
    // values other than 0 and 255; 0 and 255 alone.
    if (try_pair(s, nearest_level(p, 0, n - 1), nearest_level(p, 0, n - 1))) return;
    if (n == 1) return;
    if (try_pair(s, highest, lowest)) return;
    const int inner_first = lowest == 0 ? 1 : 0;
    const int inner_last = highest == 255 ? n - 2 : n - 1;
    if (inner_first <= inner_last && (inner_first > 0 || inner_last < n - 1))
        if (try_pair(s, p.value[inner_first], p.value[inner_last])) return;
    if (try_pair(s, 0, 0)) return;
    // Blocks of many values are where the search lists most pairs; a bound well below the seeds' error lets it skip
    // most of them. Below every seed's error, it makes the search replace the seed it holds: its proof covers every
    // pair that beats the best, so it still meets a pair of least error, and keeps the first of those it meets.
    if (n >= many_values && s.best >= wide_error) {
        const uint32_t bound = fitted_bound(p);
        if (bound < s.best - 1) s.best = bound + 1;
    }

    // The eight-level mode: its ramp serves every value.
    if (!search_ramp(s, true, lowest, p.count[0], highest, p.count[n - 1], 0, 0)) return;

    // The six-level mode, by the run of values its ramp serves: values first..last, those below at 0, above at 255.
    // (No run at all is the pair (0, 0), tried above.)
    // A value 0 is always served by the fixed 0 (the lowest entry of equals), so then the run starts above it.
    uint32_t below = 0;  // error of values 0..first-1 at 0
    // With many values, the least error of each run's own values at up to six free levels bounds its classes.
    const bool run_bounds = n >= many_values;
    double free_run[7][16];  // [k][last]: values first..last at k free levels
    for (int first = lowest == 0 ? 1 : 0; first < n && below < s.best; ++first) {
        if (run_bounds) run_free_levels(s, first, free_run);
        uint32_t above = 0;  // error of values last+1..n-1 at 255
        for (int last = n - 1; last >= first && below + above < s.best; --last) {
            const int level = nearest_level(p, first, last);
            if (try_pair(s, level, level)) return;
            const int extra = (first > 0 ? 1 : 0) + (last < n - 1 ? 1 : 0);
            double run_free[7];
            for (int k = 1; k <= 6 && run_bounds; ++k) run_free[k] = free_run[k][last];
            if (first < last && !search_ramp(s, false, p.value[first], p.count[first], p.value[last],
                                             p.count[last], below + above, extra, run_bounds ? run_free : nullptr))
                return;
            const uint32_t up = static_cast<uint32_t>(255 - p.value[last]);
            above += static_cast<uint32_t>(p.count[last]) * up * up;
        }
        below += static_cast<uint32_t>(p.count[first] * p.value[first] * p.value[first]);
    }
}

// The least and the greatest of the sixteen values.
void value_range(__m128i px, int& lowest, int& highest) {
    __m128i lo = _mm_min_epu8(px, _mm_srli_si128(px, 8)), hi = _mm_max_epu8(px, _mm_srli_si128(px, 8));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4)), hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2)), hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1)), hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
    lowest = _mm_cvtsi128_si32(lo) & 0xFF;
    highest = _mm_cvtsi128_si32(hi) & 0xFF;
}

// The pair chosen by the search over every pair.
void search_pair(const uint8_t* alpha, __m128i px, int& a0, int& a1) {
    Pixels p;
    std::memcpy(p.x, alpha, 16);
    // The distinct values in ascending order from a 256-bit set of them, each with its count.
    uint64_t present[4] = {};
    for (int i = 0; i < 16; ++i) present[alpha[i] >> 6] |= uint64_t{1} << (alpha[i] & 63);
    int n = 0;
    for (int word = 0; word < 4; ++word)
        for (uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
            const int v = word * 64 + std::countr_zero(bits);
            const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(px, _mm_set1_epi8(static_cast<char>(v))));
            p.value[n] = v;
            p.count[n] = std::popcount(static_cast<uint32_t>(same));
            ++n;
        }
    p.n = n;

    double cost[16][16];
    Search s{&p, UINT32_MAX, 0, 0, false, {}, false, cost};
    search(s);
    a0 = s.a0;
    a1 = s.a1;
}

}  // namespace

uint32_t encode_bc3_alpha_block(uint8_t* out, const uint8_t* alpha) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha));
    // The search's own first answers, without its set-up: its first seed, the pair (m, m) of the values' rounded
    // mean m (the palette m, 0 and 255), when it has error 0 (one value; or m with 0 or 255 or both); then its
    // second, the eight-level (highest, lowest), the first of error 0 when every value lies on its palette.
    const __m128i sums = _mm_sad_epu8(px, _mm_setzero_si128());
    const int mean = (_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)) + 8) / 16;
    int lowest, highest, a0, a1;
    uint8_t e[8];
    palette_of(mean, mean, e);
    if (palette_error(alpha, e) == 0) {
        a0 = a1 = mean;
    } else {
        value_range(px, lowest, highest);
        palette_of(highest, lowest, e);
        if (palette_error(alpha, e) == 0) {
            a0 = highest;
            a1 = lowest;
        } else {
            search_pair(alpha, px, a0, a1);
        }
    }

    // The decoded level of every code: table entry j of the decoder.
    uint8_t level[8];
    level[0] = static_cast<uint8_t>(a0);
    level[1] = static_cast<uint8_t>(a1);
    if (a0 > a1) {
        const uint8_t* o = kRamps.eight[a0 - a1];
        for (int j = 2; j < 8; ++j) level[j] = static_cast<uint8_t>(a1 + o[8 - j]);
    } else {
        const uint8_t* o = kRamps.six[a1 - a0];
        for (int j = 2; j < 6; ++j) level[j] = static_cast<uint8_t>(a0 + o[j - 1]);
        level[6] = 0;
        level[7] = 255;
    }
    // Each pixel's lowest code of least error, in sixteen byte lanes: a code replaces the one held only when its
    // distance is strictly less (least > d exactly when the saturating least - d is not 0).
    const __m128i zero = _mm_setzero_si128();
    __m128i least = _mm_set1_epi8(static_cast<char>(0xFF)), code = zero;
    for (int j = 0; j < 8; ++j) {
        const __m128i entry = _mm_set1_epi8(static_cast<char>(level[j]));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(px, entry), _mm_subs_epu8(entry, px));
        const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(least, d), zero);
        code = _mm_or_si128(_mm_and_si128(keep, code), _mm_andnot_si128(keep, _mm_set1_epi8(static_cast<char>(j))));
        least = _mm_min_epu8(least, d);
    }
    // The codes packed, pixel i at bit 3i: pairs of lanes into 6 bits, fours into 12, eights into 24.
    __m128i packed = _mm_or_si128(_mm_and_si128(code, _mm_set1_epi16(0x00FF)),
                                  _mm_slli_epi16(_mm_srli_epi16(code, 8), 3));
    packed = _mm_or_si128(_mm_and_si128(packed, _mm_set1_epi32(0xFFFF)),
                          _mm_slli_epi32(_mm_srli_epi32(packed, 16), 6));
    packed = _mm_or_si128(_mm_and_si128(packed, _mm_set_epi32(0, -1, 0, -1)),
                          _mm_slli_epi64(_mm_srli_epi64(packed, 32), 12));
    const uint64_t codes = static_cast<uint64_t>(_mm_cvtsi128_si64(packed)) |
                           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(packed, 8))) << 24;
    // The squared error: the least distances squared and summed in 32 bits.
    const uint32_t error = squared_sum(least);

    const uint64_t word = static_cast<uint64_t>(a0) | static_cast<uint64_t>(a1) << 8 | codes << 16;
    std::memcpy(out, &word, 8);
    return error;
}

}  // namespace converter
