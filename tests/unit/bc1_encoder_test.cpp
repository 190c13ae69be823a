// The BC1 encoder: its telling blocks, the endpoint fit's choices, and bit-for-bit agreement with a plain
// step-by-step model of the encoder on a large corpus of generated blocks.
#include "bc/bc1_encoder.h"

#include <gtest/gtest.h>

#include <limits>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace converter {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// A plain model of the encoder, written as a direct reading of the algorithm: one struct per colour, one helper per
// operation, every step in the order the algorithm states it. It records which way the fit ended so the corpus
// below can show that it reaches every exit.

struct Rgb {
    float r, g, b;
};

Rgb sub(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Rgb add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb times(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
float dot(Rgb a, Rgb b) { return (a.r * b.r + a.g * b.g) + a.b * b.b; }

constexpr Rgb kW = {0.297036648f, 1.0f, 0.100782782f};
constexpr Rgb kInvW = {3.36658812f, 1.0f, 9.9223299f};
constexpr float kWX[4] = {1.0f, 0.666666687f, 0.333333343f, 0.0f};
constexpr float kWY[4] = {0.0f, 0.333333343f, 0.666666687f, 1.0f};

enum class FitExit { point_box, short_box, short_line, converged, pass_limit };

struct FitTrace {
    FitExit exit;
    int passes;
    int diagonal;
};

float model_trunc(float v) { return static_cast<float>(static_cast<int32_t>(v)); }

int model_step(float t) {
    if (t <= 0.0f) return 0;
    if (t >= 3.0f) return 3;
    return static_cast<int>(model_trunc(t + 0.5f));
}

void model_fit(const Rgb q[16], Rgb& x, Rgb& y, FitTrace& trace) {
    trace = {FitExit::pass_limit, 0, 0};
    Rgb lo = kW, hi = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 16; ++i) {
        if (q[i].r < lo.r) lo.r = q[i].r;
        if (q[i].g < lo.g) lo.g = q[i].g;
        if (q[i].b < lo.b) lo.b = q[i].b;
        if (q[i].r > hi.r) hi.r = q[i].r;
        if (q[i].g > hi.g) hi.g = q[i].g;
        if (q[i].b > hi.b) hi.b = q[i].b;
    }
    const Rgb d = sub(hi, lo);
    const float n = dot(d, d);
    if (n < 1.17549435e-38f) {
        x = lo;
        y = hi;
        trace.exit = FitExit::point_box;
        return;
    }
    const float inv = 1.0f / n;
    const Rgb k = times(d, inv);
    const Rgb m = times(add(hi, lo), 0.5f);
    float s[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const float r = (q[i].r - m.r) * k.r;
        const float g = (q[i].g - m.g) * k.g;
        const float b = (q[i].b - m.b) * k.b;
        const float v0 = (r + g) + b, v1 = (r + g) - b, v2 = (r - g) + b, v3 = (r - g) - b;
        s[0] += v0 * v0;
        s[1] += v1 * v1;
        s[2] += v2 * v2;
        s[3] += v3 * v3;
    }
    int choice = 0;
    float best = s[0];
    if (s[1] > best) { best = s[1]; choice = 1; }
    if (s[2] > best) { best = s[2]; choice = 2; }
    if (s[3] > best) { best = s[3]; choice = 3; }
    trace.diagonal = choice;
    if (choice == 2 || choice == 3) std::swap(lo.g, hi.g);
    if (choice == 1 || choice == 3) std::swap(lo.b, hi.b);
    if (n < 0.000244140625f) {
        x = lo;
        y = hi;
        trace.exit = FitExit::short_box;
        return;
    }
    x = lo;
    y = hi;
    for (int pass = 0; pass < 8; ++pass) {
        Rgb p[4];
        for (int j = 0; j < 4; ++j) p[j] = add(times(x, kWX[j]), times(y, kWY[j]));
        const Rgb e = sub(y, x);
        const float l = dot(e, e);
        if (l < 0.000244140625f) {
            trace.exit = FitExit::short_line;
            return;
        }
        trace.passes = pass + 1;
        const Rgb dir = times(e, 3.0f / l);
        Rgb gx = {0, 0, 0}, gy = {0, 0, 0};
        float hx = 0.0f, hy = 0.0f;
        for (int i = 0; i < 16; ++i) {
            const int step = model_step(dot(sub(q[i], x), dir));
            const Rgb v = sub(p[step], q[i]);
            const float ax = kWX[step] * 0.125f;
            const float ay = kWY[step] * 0.125f;
            hx += kWX[step] * ax;
            gx = add(gx, times(v, ax));
            hy += kWY[step] * ay;
            gy = add(gy, times(v, ay));
        }
        if (hx > 0.0f) x = add(x, times(gx, -1.0f / hx));
        if (hy > 0.0f) y = add(y, times(gy, -1.0f / hy));
        const float limit = 1.52587891e-05f;
        if (gx.r * gx.r < limit && gx.g * gx.g < limit && gx.b * gx.b < limit && gy.r * gy.r < limit &&
            gy.g * gy.g < limit && gy.b * gy.b < limit) {
            trace.exit = FitExit::converged;
            return;
        }
    }
}

float model_clamp(float v) { return v < 0.0f ? 0.0f : (v < 1.0f ? v : 1.0f); }

uint16_t model_quantise(Rgb e) {
    const float r = model_clamp(e.r * kInvW.r), g = model_clamp(e.g * kInvW.g), b = model_clamp(e.b * kInvW.b);
    const int ri = static_cast<int>(model_trunc(r * 31.0f + 0.5f));
    const int gi = static_cast<int>(model_trunc(g * 63.0f + 0.5f));
    const int bi = static_cast<int>(model_trunc(b * 31.0f + 0.5f));
    return static_cast<uint16_t>((ri << 11) | (gi << 5) | bi);
}

Rgb model_expand(uint16_t c) {
    return {static_cast<float>(c >> 11) * 0.0322580636f * kW.r,
            static_cast<float>((c >> 5) & 63) * 0.0158730168f * kW.g,
            static_cast<float>(c & 31) * 0.0322580636f * kW.b};
}

std::array<uint8_t, 8> model_encode(const Float4* px, FitTrace& trace) {
    Rgb q[16];
    for (int i = 0; i < 16; ++i) {
        q[i].r = model_trunc(px[i].r * 31.0f + 0.5f) * 0.0322580636f * kW.r;
        q[i].g = model_trunc(px[i].g * 63.0f + 0.5f) * 0.0158730168f * kW.g;
        q[i].b = model_trunc(px[i].b * 31.0f + 0.5f) * 0.0322580636f * kW.b;
    }
    Rgb x, y;
    model_fit(q, x, y, trace);
    const uint16_t a = model_quantise(x), b = model_quantise(y);
    uint16_t c0 = a, c1 = a;
    uint32_t word = 0;
    if (a != b) {
        c0 = a > b ? a : b;
        c1 = a > b ? b : a;
        const Rgb e0 = model_expand(c0), e1 = model_expand(c1);
        Rgb dir = sub(e1, e0);
        dir = times(dir, 3.0f / dot(dir, dir));
        const uint32_t code_of_step[4] = {0, 2, 3, 1};
        for (int i = 0; i < 16; ++i) {
            const Rgb p = {px[i].r * kW.r, px[i].g * kW.g, px[i].b * kW.b};
            word = (code_of_step[model_step(dot(sub(p, e0), dir))] << 30) | (word >> 2);
        }
    }
    return {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
            static_cast<uint8_t>(c1 >> 8), static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers and a generated corpus. The generator is a fixed xorshift so the corpus is the same on every system.

struct Encoded {
    uint16_t c0, c1;
    uint32_t word;
    unsigned code(int i) const { return (word >> (2 * i)) & 3u; }
};

Encoded encode(const Float4* px) {
    uint8_t out[8];
    encode_bc1_block(out, px);
    Encoded e;
    e.c0 = static_cast<uint16_t>(out[0] | (out[1] << 8));
    e.c1 = static_cast<uint16_t>(out[2] | (out[3] << 8));
    e.word = static_cast<uint32_t>(out[4]) | (static_cast<uint32_t>(out[5]) << 8) |
             (static_cast<uint32_t>(out[6]) << 16) | (static_cast<uint32_t>(out[7]) << 24);
    return e;
}

struct Random {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    unsigned below(unsigned n) { return next() % n; }
    float unit() { return static_cast<float>(next() & 0xFFFFFF) * (1.0f / 16777215.0f); }
    float byte_value() { return static_cast<float>(below(256)) * (1.0f / 255.0f); }
};

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Blocks of the kinds real textures hold, plus shapes that reach every branch of the fit: uniform noise, points
// along a line with noise, a few flat colours, near-flat blocks, single-channel ramps, anti-diagonal lines, tiny
// boxes, and arbitrary floats.
using Block = std::array<Float4, 16>;

Block generate(Random& rng, unsigned kind) {
    Block px;
    switch (kind % 9) {
        case 0:
            for (Float4& p : px) p = {rng.byte_value(), rng.byte_value(), rng.byte_value(), 1.0f};
            break;
        case 1: {
            const Float4 a = {rng.unit(), rng.unit(), rng.unit(), 1.0f};
            const Float4 b = {rng.unit(), rng.unit(), rng.unit(), 1.0f};
            const float noise = static_cast<float>(rng.below(4)) * 0.02f;
            for (Float4& p : px) {
                const float t = rng.unit();
                auto ch = [&](float u, float v) {
                    const float n = (rng.unit() - 0.5f) * noise;
                    return std::round(clamp01(u + (v - u) * t + n) * 255.0f) / 255.0f;
                };
                p = {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 1.0f};
            }
            break;
        }
        case 2: {
            Float4 palette[4];
            const unsigned count = 2 + rng.below(3);
            for (unsigned k = 0; k < count; ++k)
                palette[k] = {rng.byte_value(), rng.byte_value(), rng.byte_value(), 1.0f};
            for (Float4& p : px) p = palette[rng.below(count)];
            break;
        }
        case 3: {
            const int base[3] = {static_cast<int>(rng.below(250)), static_cast<int>(rng.below(250)),
                                 static_cast<int>(rng.below(250))};
            const unsigned spread = 1 + rng.below(12);
            for (Float4& p : px)
                p = {static_cast<float>(base[0] + rng.below(spread)) / 255.0f,
                     static_cast<float>(base[1] + rng.below(spread)) / 255.0f,
                     static_cast<float>(base[2] + rng.below(spread)) / 255.0f, 1.0f};
            for (Float4& p : px) p = {clamp01(p.r), clamp01(p.g), clamp01(p.b), 1.0f};
            break;
        }
        case 4: {
            const unsigned channel = rng.below(3);
            const float other[3] = {rng.byte_value(), rng.byte_value(), rng.byte_value()};
            for (int i = 0; i < 16; ++i) {
                float c[3] = {other[0], other[1], other[2]};
                c[channel] = static_cast<float>(rng.below(256)) / 255.0f;
                px[i] = {c[0], c[1], c[2], 1.0f};
            }
            break;
        }
        case 5: {
            // Anti-diagonal lines: one channel rises as another falls.
            for (Float4& p : px) {
                const float t = rng.byte_value();
                p = {t, rng.below(2) ? 1.0f - t : t, rng.below(2) ? 1.0f - t : t, 1.0f};
            }
            break;
        }
        case 6: {
            // Corners of a box one or two 5:6:5 levels wide: lines near the refinement limits, which the
            // refinement may shorten below them.
            const unsigned base[3] = {rng.below(30), rng.below(62), rng.below(30)};
            const unsigned width[3] = {rng.below(3), rng.below(3), rng.below(3)};
            for (Float4& p : px)
                p = {static_cast<float>(base[0] + (rng.below(2) ? width[0] : 0)) / 31.0f,
                     static_cast<float>(base[1] + (rng.below(2) ? width[1] : 0)) / 63.0f,
                     static_cast<float>(base[2] + (rng.below(2) ? width[2] : 0)) / 31.0f, 1.0f};
            break;
        }
        case 7: {
            // Flat red, one pixel a green level off, blue spread over four levels: the refinement often pulls
            // these endpoints closer than the short-line limit.
            const unsigned r = rng.below(32), g = 1 + rng.below(62), b = rng.below(28), odd = rng.below(16);
            const unsigned g_odd = rng.below(2) ? g + 1 : g - 1;
            for (unsigned i = 0; i < 16; ++i)
                px[i] = {static_cast<float>(r) / 31.0f, static_cast<float>(i == odd ? g_odd : g) / 63.0f,
                         static_cast<float>(b + rng.below(4)) / 31.0f, 1.0f};
            break;
        }
        default:
            for (Float4& p : px) p = {rng.unit(), rng.unit(), rng.unit(), rng.unit()};
            break;
    }
    return px;
}

// ---------------------------------------------------------------------------------------------------------------

TEST(Bc1Encoder, MatchesStepByStepModelOnGeneratedBlocksAndReachesEveryFitExit) {
    Random rng{0x9E3779B97F4A7C15ull};
    int exits[5] = {};
    int diagonals[4] = {};
    for (int n = 0; n < 140000; ++n) {
        const Block px = generate(rng, static_cast<unsigned>(n));
        FitTrace trace;
        const std::array<uint8_t, 8> want = model_encode(px.data(), trace);
        uint8_t got[8];
        encode_bc1_block(got, px.data());
        ASSERT_EQ(std::memcmp(got, want.data(), 8), 0) << "block " << n << " of kind " << n % 9;
        ++exits[static_cast<int>(trace.exit)];
        ++diagonals[trace.diagonal];
    }
    // The corpus is only evidence if it takes every way out of the fit and every diagonal.
    for (int e = 0; e < 5; ++e) EXPECT_GT(exits[e], 0) << "fit exit " << e << " never reached";
    for (int d = 0; d < 4; ++d) EXPECT_GT(diagonals[d], 0) << "diagonal " << d << " never chosen";
}

TEST(Bc1Encoder, FitEndpointsMatchModelBitForBit) {
    Random rng{12345};
    for (int n = 0; n < 20000; ++n) {
        float colors[16][3];
        Rgb q[16];
        for (int i = 0; i < 16; ++i) {
            // Working colours are snapped and weighted, so draw them on the weighted 5:6:5 grid.
            q[i] = {static_cast<float>(rng.below(32)) * 0.0322580636f * kW.r,
                    static_cast<float>(rng.below(64)) * 0.0158730168f * kW.g,
                    static_cast<float>(rng.below(32)) * 0.0322580636f * kW.b};
            if (n % 2) q[i] = i % 2 ? q[0] : q[1];  // two-colour blocks
            colors[i][0] = q[i].r;
            colors[i][1] = q[i].g;
            colors[i][2] = q[i].b;
        }
        float x[3], y[3];
        fit_bc1_endpoints(colors, x, y);
        Rgb mx, my;
        FitTrace trace;
        model_fit(q, mx, my, trace);
        const float want[6] = {mx.r, mx.g, mx.b, my.r, my.g, my.b};
        const float got[6] = {x[0], x[1], x[2], y[0], y[1], y[2]};
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "block " << n;
    }
}

// A fixed record of the encoder's output: a hash over a generated corpus and a few blocks spelled out. A change
// in any bit of any block, on any compiler or system, shows here.
TEST(Bc1Encoder, GoldenOutput) {
    Random rng{0xC0FFEE};
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (int n = 0; n < 30000; ++n) {
        const Block px = generate(rng, static_cast<unsigned>(n));
        uint8_t out[8];
        encode_bc1_block(out, px.data());
        for (uint8_t byte : out) hash = (hash ^ byte) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 18424036185668647594ull);

    struct Golden {
        Block px;
        uint8_t bytes[8];
    };
    auto gray = [](float v) { return Float4{v, v, v, 1.0f}; };
    Block ramp, sunset, foliage;
    for (int i = 0; i < 16; ++i) {
        ramp[i] = gray(static_cast<float>(i * 17) / 255.0f);
        sunset[i] = {static_cast<float>(200 + i * 3) / 255.0f, static_cast<float>(90 + (i % 4) * 20) / 255.0f,
                     static_cast<float>(40 + (i / 4) * 5) / 255.0f, 1.0f};
        foliage[i] = {static_cast<float>((i * 37) % 60 + 20) / 255.0f,
                      static_cast<float>((i * 53) % 90 + 80) / 255.0f,
                      static_cast<float>((i * 11) % 30 + 10) / 255.0f, 1.0f};
    }
    const Golden goldens[] = {
        {ramp, {0x9E, 0xF7, 0x61, 0x08, 0xD5, 0xFF, 0xAA, 0x02}},
        {sunset, {0xA6, 0xE4, 0xC6, 0xDA, 0x2D, 0x2D, 0x2D, 0x2D}},
        {foliage, {0xC3, 0x34, 0x82, 0x2A, 0x39, 0x63, 0x8C, 0x39}},
    };
    for (const Golden& g : goldens) {
        uint8_t out[8];
        encode_bc1_block(out, g.px.data());
        EXPECT_EQ(std::memcmp(out, g.bytes, 8), 0);
    }
}

Float4 from_565(uint16_t c) {
    return {static_cast<float>(c >> 11) / 31.0f, static_cast<float>((c >> 5) & 63) / 63.0f,
            static_cast<float>(c & 31) / 31.0f, 1.0f};
}

uint16_t to_565(const Float4& p) {
    return static_cast<uint16_t>((static_cast<int>(p.r * 31.0f + 0.5f) << 11) |
                                 (static_cast<int>(p.g * 63.0f + 0.5f) << 5) | static_cast<int>(p.b * 31.0f + 0.5f));
}

TEST(Bc1Encoder, OneColourAndColoursThatSnapTogetherGiveEqualEndpointsAndZeroIndices) {
    const Float4 colours[] = {{0, 0, 0, 1},
                              {1, 1, 1, 1},
                              {1, 0, 0, 1},
                              {0, 1, 0, 1},
                              {0, 0, 1, 1},
                              {200 / 255.0f, 17 / 255.0f, 99 / 255.0f, 1},
                              from_565(0x7BEF)};
    for (const Float4& c : colours) {
        Block px;
        px.fill(c);
        Encoded e = encode(px.data());
        EXPECT_EQ(e.c0, to_565(c));
        EXPECT_EQ(e.c1, e.c0);
        EXPECT_EQ(e.word, 0u);

        // Within less than half a 5:6:5 level each way of a level, every pixel snaps to the same working colour.
        const Float4 centre = from_565(to_565(c));
        Random rng{static_cast<uint64_t>(to_565(c)) + 1};
        for (Float4& p : px) {
            const auto near = [&](float v, float levels) {
                return clamp01(v + (rng.unit() - 0.5f) * (0.9f / levels));
            };
            p = {near(centre.r, 31.0f), near(centre.g, 63.0f), near(centre.b, 31.0f), 1.0f};
        }
        e = encode(px.data());
        EXPECT_EQ(e.c0, to_565(c));
        EXPECT_EQ(e.c1, e.c0);
        EXPECT_EQ(e.word, 0u);
    }
}

TEST(Bc1Encoder, BlackAndWhiteGiveFullEndpointsAndEndCodes) {
    Block px;
    for (int i = 0; i < 16; ++i) px[i] = (i * 5) % 3 ? Float4{1, 1, 1, 1} : Float4{0, 0, 0, 1};
    const Encoded e = encode(px.data());
    EXPECT_EQ(e.c0, 0xFFFF);
    EXPECT_EQ(e.c1, 0x0000);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e.code(i), px[i].r == 1.0f ? 0u : 1u) << "pixel " << i;

    // The fit keeps black and white exactly: every colour sits on a palette end, so the first pass converges.
    float colors[16][3];
    for (int i = 0; i < 16; ++i) {
        const float v = px[i].r;
        colors[i][0] = v * 31.0f * 0.0322580636f * 0.297036648f;
        colors[i][1] = v * 63.0f * 0.0158730168f;
        colors[i][2] = v * 31.0f * 0.0322580636f * 0.100782782f;
    }
    float x[3], y[3];
    fit_bc1_endpoints(colors, x, y);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[2], 0.0f);
    EXPECT_EQ(y[0], colors[1][0]);
    EXPECT_EQ(y[1], 1.0f);
    EXPECT_EQ(y[2], colors[1][2]);
}

TEST(Bc1Encoder, DistinctEndpointsAreAlwaysInFourColourOrder) {
    Random rng{77};
    int distinct = 0;
    for (int n = 0; n < 20000; ++n) {
        const Block px = generate(rng, static_cast<unsigned>(n));
        const Encoded e = encode(px.data());
        if (e.c0 == e.c1) {
            EXPECT_EQ(e.word, 0u);
        } else {
            ++distinct;
            ASSERT_GT(e.c0, e.c1) << "block " << n;
        }
    }
    EXPECT_GT(distinct, 15000);
}

TEST(Bc1Encoder, HalfWayPixelsTakeTheStepFurtherFromC0) {
    // Green-only blocks: `high` pixels at green 1 (level 63), the rest at level `low`, and pixel 5 a probe whose
    // projection in the index pass is exactly the half `t`. With red and blue zero the projection is green alone,
    // so the probe is found by searching the floats near the ideal value with the index pass's own arithmetic.
    struct Case {
        float t;
        unsigned low, high;
        unsigned code;  // the step above the half, as a code
    };
    const Case cases[] = {{0.5f, 10, 6, 2u}, {1.5f, 22, 9, 3u}, {2.5f, 12, 6, 1u}};
    for (const Case& c : cases) {
        const float e0 = 63.0f * 0.0158730168f * 1.0f;
        const float e1 = static_cast<float>(c.low) * 0.0158730168f * 1.0f;
        const float d = e1 - e0;
        const float dir = d * (3.0f / (d * d));  // red and blue terms of the length are exact zeros
        float probe = e0 + c.t / dir;
        for (int k = 0; k < 64; ++k) probe = std::nextafter(probe, 0.0f);
        bool found = false;
        for (int k = 0; k < 128 && !found; ++k) {
            found = (probe * 1.0f - e0) * dir == c.t;
            if (!found) probe = std::nextafter(probe, 1.0f);
        }
        ASSERT_TRUE(found) << "no float projects to " << c.t;

        Block px;
        for (unsigned i = 0; i < 16; ++i) px[i] = {0.0f, i < c.high ? 1.0f : e1, 0.0f, 1.0f};
        px[5] = {0.0f, probe, 0.0f, 1.0f};
        const Encoded e = encode(px.data());
        ASSERT_EQ(e.c0, 63u << 5) << "t = " << c.t;
        ASSERT_EQ(e.c1, c.low << 5) << "t = " << c.t;
        EXPECT_EQ(e.code(5), c.code) << "t = " << c.t;
        EXPECT_EQ(e.code(0), 0u);
        EXPECT_EQ(e.code(15), 1u);
    }
}

TEST(Bc1Encoder, AlphaHasNoInfluence) {
    Random rng{4242};
    for (int n = 0; n < 5000; ++n) {
        Block px = generate(rng, static_cast<unsigned>(n));
        uint8_t opaque[8], other[8];
        for (Float4& p : px) p.a = 1.0f;
        encode_bc1_block(opaque, px.data());
        for (Float4& p : px) p.a = (n % 3 == 0) ? 0.0f : rng.unit();
        encode_bc1_block(other, px.data());
        ASSERT_EQ(std::memcmp(opaque, other, 8), 0) << "block " << n;
    }
}

// compress_texture hands a float source's pixels to the encoder unclamped. A NaN pixel, whose step along the
// endpoint line is undefined, takes code 0 instead of indexing outside the step table (ASan checks the reads).
TEST(Bc1Encoder, NanAndOutOfRangePixelsStayInsideTheTables) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, -nan, inf, -inf, -4164.0f, 59168.0f};
    for (const float v : odd)
        for (int at = 0; at < 16; at += 5) {
            Block px;
            for (int i = 0; i < 16; ++i) px[i] = {i < 8 ? 1.0f : 0.0f, i < 8 ? 1.0f : 0.0f, 0.5f, 1.0f};
            px[at] = {v, 0.25f, v, 1.0f};
            const Encoded first = encode(px.data()), again = encode(px.data());
            EXPECT_EQ(first.c0, again.c0) << v << " at " << at;
            EXPECT_EQ(first.word, again.word) << v << " at " << at;
        }
}

TEST(Bc1Encoder, IndicesComeFromUnsnappedPixels) {
    // Endpoints green 63 and green 4: the boundary between steps 0 and 1 lies at green level 53.17. A pixel at
    // level 53.3 lies on the c0 side of it (code 0), while its snapped working colour, level 53, does not.
    Block px;
    for (int i = 0; i < 16; ++i) px[i] = {0.0f, i < 8 ? 1.0f : 4.0f / 63.0f, 0.0f, 1.0f};
    px[3] = {0.0f, 53.3f / 63.0f, 0.0f, 1.0f};
    const Encoded e = encode(px.data());
    ASSERT_EQ(e.c0, 63u << 5);
    ASSERT_EQ(e.c1, 4u << 5);
    EXPECT_EQ(e.code(3), 0u);
}

TEST(Bc1Encoder, FitDiagonalFollowsTheColoursAndTiesKeepTheMainDiagonal) {
    auto fit = [](const std::array<std::array<float, 3>, 2>& ends, float* x, float* y) {
        float colors[16][3];
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) colors[i][c] = ends[i % 2][c];
        fit_bc1_endpoints(colors, x, y);
    };
    const float r = 0.297036648f * 0.0322580636f;  // one red level, weighted
    const float b = 0.100782782f * 0.0322580636f;
    float x[3], y[3];

    // Green falls as red and blue rise: the fit runs from high green to low green.
    fit({{{2 * r, 0.8f, 3 * b}, {25 * r, 0.1f, 28 * b}}}, x, y);
    EXPECT_LT(x[0], y[0]);
    EXPECT_GT(x[1], y[1]);
    EXPECT_LT(x[2], y[2]);
    // Blue falls as red rises, green with red.
    fit({{{2 * r, 0.1f, 28 * b}, {25 * r, 0.8f, 3 * b}}}, x, y);
    EXPECT_LT(x[0], y[0]);
    EXPECT_LT(x[1], y[1]);
    EXPECT_GT(x[2], y[2]);
    // Only green varies: all four spreads are equal and the first diagonal is kept, so no channel is swapped.
    fit({{{5 * r, 0.2f, 7 * b}, {5 * r, 0.9f, 7 * b}}}, x, y);
    EXPECT_LT(x[1], y[1]);
    // Only blue varies: likewise.
    fit({{{5 * r, 0.2f, 3 * b}, {5 * r, 0.2f, 30 * b}}}, x, y);
    EXPECT_LT(x[2], y[2]);
}

TEST(Bc1Encoder, FitOfAVeryShortBoxIsTheBoxItself) {
    // Colours one red level apart and one half-way between: the box diagonal is shorter than the refinement
    // limit, so the fit returns the box corners untouched although the middle colour would pull a refined end.
    const float level = 0.0322580636f * 0.297036648f;
    float colors[16][3];
    for (int i = 0; i < 16; ++i) {
        colors[i][0] = static_cast<float>(10 + i % 2) * level;
        colors[i][1] = 0.4f;
        colors[i][2] = 0.05f;
    }
    colors[6][0] = 10.5f * level;
    float x[3], y[3];
    fit_bc1_endpoints(colors, x, y);
    const float want_x[3] = {10.0f * level, 0.4f, 0.05f};
    const float want_y[3] = {11.0f * level, 0.4f, 0.05f};
    EXPECT_EQ(std::memcmp(x, want_x, sizeof x), 0);
    EXPECT_EQ(std::memcmp(y, want_y, sizeof y), 0);
}

}  // namespace
}  // namespace converter
