// The sRGB decoding curve, computed the same way on every system.
//
// The power t^2.4 does not come from the C runtime: glibc's powf and the pow linked into the Windows build (x87
// code whose precision also depends on the host's x87 control word) disagree in the last bit for some decoded sRGB
// values. It is computed here from plain double-precision additions, multiplications and divisions (SSE2, no fused
// multiply-add, round to nearest), so every system gives the same bits, and the result is t^2.4 correctly rounded
// to float:
//   - a fast evaluation through two 32-entry tables (within 12 double ulps of the true power over the curve's
//     whole input range) is rounded directly unless it lies within 256 double ulps of a point half-way between
//     two floats;
//   - those rare results are evaluated again in double-double arithmetic, good to about 1e-17, which also builds
//     the two tables at compile time.
#include "rows/rows.h"

#include <bit>
#include <cstring>

namespace converter {
namespace {

// An unevaluated sum hi + lo with |lo| <= half an ulp of hi.
struct DoubleDouble {
    double hi, lo;
};

// Knuth's error-free sum.
constexpr DoubleDouble two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Error-free sum when |a| >= |b|.
constexpr DoubleDouble fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's error-free product (Veltkamp splitting into 26-bit halves), for operands far from overflow.
constexpr DoubleDouble two_product(double a, double b) {
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const double ca = splitter * a, cb = splitter * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

constexpr DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble s = two_sum(a.hi, b.hi);
    return fast_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

constexpr DoubleDouble multiply(double a, DoubleDouble b) {
    const DoubleDouble p = two_product(a, b.hi);
    return fast_two_sum(p.hi, p.lo + a * b.lo);
}

// ln 2 to 106 bits.
constexpr DoubleDouble ln2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// Nearest integer of x (|x| < 2^51), by the round-to-nearest of adding and removing 1.5 x 2^52.
constexpr double nearest_integer(double x) { return (x + 0x1.8p52) - 0x1.8p52; }

constexpr double two_pow(int k) { return std::bit_cast<double>(static_cast<uint64_t>(1023 + k) << 52); }

// ln m for m in [0.7, 1.42] with at most 26 significant bits:
// 2 atanh(s) = 2 (s + s^3/3 + ... + s^27/27), s = (m - 1) / (m + 1), |s| < 0.1716 (first omitted term < 2^-60).
// m - 1 and m + 1 are exact; the quotient's rounding is recovered from the exact residual.
constexpr DoubleDouble ln_near_one(double m) {
    constexpr double odd_inverses[] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13, 1.0 / 15,
                                       1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25, 1.0 / 27};
    const double num = m - 1.0, den = m + 1.0;
    const double s = num / den;
    const DoubleDouble sd = two_product(s, den);
    const double s_lo = ((num - sd.hi) - sd.lo) / den;
    const double s2 = s * s;
    double series = odd_inverses[12];
    for (int i = 11; i >= 0; --i) series = odd_inverses[i] + s2 * series;
    return fast_two_sum(2.0 * s, 2.0 * s_lo + 2.0 * s * (s2 * series));
}

// exp r for |r| <= 0.35: 1 + r + r^2 (1/2! + r/3! + ... + r^12/14!) (first omitted term < 2^-62).
constexpr DoubleDouble exp_small(DoubleDouble r) {
    constexpr double inverse_factorials[] = {
        1.0 / 2,         1.0 / 6,           1.0 / 24,           1.0 / 120,    1.0 / 720,
        1.0 / 5040,      1.0 / 40320,       1.0 / 362880,       1.0 / 3628800, 1.0 / 39916800,
        1.0 / 479001600, 1.0 / 6227020800., 1.0 / 87178291200.,
    };
    double q = inverse_factorials[12];
    for (int j = 11; j >= 0; --j) q = inverse_factorials[j] + r.hi * q;
    const double small = r.hi * r.hi * q + r.hi * r.lo;  // r.hi r.lo: the cross term of (r.hi + r.lo)^2 / 2
    const DoubleDouble one_plus = two_sum(1.0, r.hi);
    return fast_two_sum(one_plus.hi, one_plus.lo + (r.lo + small));
}

// The careful evaluation: t = 2^e * m, m in [sqrt(1/2), sqrt(2)), result exp(y ln t) as hi + lo.
DoubleDouble power_careful(int e, double m, float y) {
    const DoubleDouble log_t = add(multiply(e, ln2), ln_near_one(m));
    const DoubleDouble z = multiply(y, log_t);
    // exp z = 2^k exp r with z = k ln 2 + r.
    const double k = nearest_integer(z.hi * 1.4426950408889634);
    const DoubleDouble r = add(z, multiply(-k, ln2));
    const DoubleDouble result = exp_small(r);
    const double scale = two_pow(static_cast<int>(k));
    return {result.hi * scale, result.lo * scale};
}

// ln(1 + (2j + 1) / 64), the logarithm of the centre of mantissa interval j of [1, 2) split in 32.
struct LogTable {
    double value[32];
};
constexpr LogTable make_log_table() {
    LogTable t{};
    for (int j = 0; j < 32; ++j) {
        const double c = 1.0 + (2 * j + 1) / 64.0;
        const DoubleDouble l = c > 1.4142135623730951 ? add(ln2, ln_near_one(c * 0.5)) : ln_near_one(c);
        t.value[j] = l.hi + l.lo;
    }
    return t;
}
constexpr LogTable log_table = make_log_table();

// 2^(j/32) for j = 0 to 31 (the upper half as 2 x 2^((j - 32)/32), to stay inside exp_small's range).
struct Exp2Table {
    double value[32];
};
constexpr Exp2Table make_exp2_table() {
    Exp2Table t{};
    for (int j = 0; j < 32; ++j) {
        const int i = j < 16 ? j : j - 32;
        const DoubleDouble r = multiply(i / 32.0, ln2);
        const DoubleDouble x = exp_small(r);
        t.value[j] = (x.hi + x.lo) * (j < 16 ? 1.0 : 2.0);
    }
    return t;
}
constexpr Exp2Table exp2_table = make_exp2_table();

static_assert(exp2_table.value[0] == 1.0 && log_table.value[0] > 0.0155 && log_table.value[0] < 0.0156);
static_assert(exp2_table.value[16] == 0x1.6a09e667f3bcdp+0, "2^(1/2), the double nearest sqrt(2)");

// ln 2 / 32 split so that its high part times any integer below 2^21 is exact.
constexpr double ln2_32_hi = 6.93147180369123816490e-01 / 32;
constexpr double ln2_32_lo = 1.90821492927058770002e-10 / 32;
constexpr double ln2_hi_split = 6.93147180369123816490e-01;
constexpr double ln2_lo_split = 1.90821492927058770002e-10;

// t^y for a positive normal float t and a float y with |y ln t| < 600, correctly rounded to float.
float power(float t, float y) {
    const uint32_t bits = std::bit_cast<uint32_t>(t);
    const int e = static_cast<int>(bits >> 23) - 127;
    const double m = std::bit_cast<float>((bits & 0x7FFFFFu) | (127u << 23));  // t = 2^e m, m in [1, 2)

    // ln m = ln c + 2 atanh((m - c) / (m + c)), c the centre of m's interval; |ratio| < 1/128.
    const int j = static_cast<int>((bits >> 18) & 31);
    const double c = 1.0 + (2 * j + 1) / 64.0;
    const double q = (m - c) / (m + c), q2 = q * q;
    const double ln_m = log_table.value[j] + (2.0 * q + q * q2 * (2.0 / 3 + q2 * (2.0 / 5 + q2 * (2.0 / 7))));
    const double z = static_cast<double>(y) * (e * ln2_hi_split + (ln_m + e * ln2_lo_split));

    // exp z = 2^(n/32) exp r, z = n ln2/32 + r, |r| <= ln2/64.
    const double nd = nearest_integer(z * (32 / 0.6931471805599453));
    const double r = (z - nd * ln2_32_hi) - nd * ln2_32_lo;
    const double p = 1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720))))));
    const int n = static_cast<int>(nd);
    double result = exp2_table.value[n & 31] * p * two_pow(n >> 5);

    // Close to a half-way point the fast value cannot decide the rounding: ask the careful evaluation.
    uint64_t rb = std::bit_cast<uint64_t>(result);
    const int64_t from_half_way = static_cast<int64_t>(rb & 0x1FFFFFFFu) - 0x10000000;
    if (from_half_way >= -256 && from_half_way <= 256) {
        const double mc = m > 1.4142135623730951 ? m * 0.5 : m;
        const DoubleDouble careful = power_careful(m > 1.4142135623730951 ? e + 1 : e, mc, y);
        // Only when hi is exactly half-way can lo change the outcome; then hi (positive) is nudged one double
        // ulp toward lo, so the conversion rounds the right way.
        rb = std::bit_cast<uint64_t>(careful.hi);
        if ((rb & 0x1FFFFFFFu) == 0x10000000u && careful.lo != 0.0) rb = careful.lo > 0.0 ? rb + 1 : rb - 1;
        result = std::bit_cast<double>(rb);
    }
    return static_cast<float>(result);
}

inline float decode_channel(float c) {
    float x = c > 0.0f ? c : 0.0f;  // NaN fails the comparison and becomes 0
    x = x < 1.0f ? x : 1.0f;
    if (x > 0.04045f) return power((x + 0.055f) * 0.94786733f, 2.4f);
    return x * 0.07739938f;
}

}  // namespace

Float4 srgb_to_linear(Float4 pixel) {
    return {decode_channel(pixel.r), decode_channel(pixel.g), decode_channel(pixel.b), pixel.a};
}

}  // namespace converter
