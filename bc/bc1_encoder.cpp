// The BC1 encoder: pre-quantised, luminance-weighted pixels; a bounded least-squares endpoint fit along the box
// diagonal the colours follow; 5:6:5 endpoints ordered for four-colour mode; indices by projection onto the line.
//
// Every value is single precision, sums of three channel terms are (R + G) + B and nothing is contracted into a
// fused multiply-add, so the output is the same bytes on every compiler and system. This scalar form is the
// reference that any vectorised encoder must reproduce.
#include "bc/bc1_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace converter {

namespace {

static_assert(std::endian::native == std::endian::little, "block fields are stored as little-endian words");

// Luminance coefficients 0.2125 : 0.7154 : 0.0721 scaled so that green is 1, and their stored inverses (kept as
// constants, not computed as 1 / w, so that the round trip out of weighted space is fixed).
constexpr float kWeight[3] = {0.297036648f, 1.0f, 0.100782782f};
constexpr float kInverseWeight[3] = {3.36658812f, 1.0f, 9.9223299f};

// 5:6:5 grid: levels per channel and the nearest single-precision reciprocals.
constexpr float kLevels[3] = {31.0f, 63.0f, 31.0f};
constexpr float kLevelStep[3] = {0.0322580636f, 0.0158730168f, 0.0322580636f};

// Palette step k (0 at endpoint x, 3 at endpoint y) is wX[k] x + wY[k] y.
constexpr float kStepWeightX[4] = {1.0f, 0.666666687f, 0.333333343f, 0.0f};
constexpr float kStepWeightY[4] = {0.0f, 0.333333343f, 0.666666687f, 1.0f};
// Position along c0 -> c1 to BC1 index code (codes 2 and 3 are the inner palette entries).
constexpr uint32_t kStepToCode[4] = {0, 2, 3, 1};

constexpr float kDegenerateLimit = 1.17549435e-38f;  // smallest normal float: the box is a point
constexpr float kShortLineLimit = 0.000244140625f;   // 2^-12: endpoints too close to refine
constexpr float kConvergenceLimit = 1.52587891e-05f;  // 2^-16: squared gradient small enough to stop
constexpr float kGradientScale = 0.125f;
constexpr int kMaxPasses = 8;

// Conversion toward zero to a 32-bit integer and back, after adding one half: round half up for values >= 0.
float round_to_level(float v, float levels) {
    return static_cast<float>(static_cast<int32_t>(v * levels + 0.5f));
}

float dot3(const float* a, const float* b) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// Palette step of a projection t in [0, 3] along the line: halves go up, toward the far end.
unsigned step_of(float t) {
    if (!(t > 0.0f)) {  // NaN too: pixels of a float source reach the encoder unclamped
        return 0;
    }
    if (t >= 3.0f) {
        return 3;
    }
    return static_cast<unsigned>(static_cast<int32_t>(t + 0.5f));
}

// A fitted endpoint back out of weighted space, clamped to [0, 1] and rounded to 5:6:5.
uint16_t quantise_endpoint(const float* e) {
    uint32_t fields[3];
    for (int c = 0; c < 3; ++c) {
        float v = e[c] * kInverseWeight[c];
        v = v < 0.0f ? 0.0f : std::min(v, 1.0f);
        fields[c] = static_cast<uint32_t>(static_cast<int32_t>(v * kLevels[c] + 0.5f));
    }
    return static_cast<uint16_t>((fields[0] << 11) | (fields[1] << 5) | fields[2]);
}

// A 5:6:5 colour as the decoder expands it, in weighted space.
void expand_weighted(uint16_t c, float* e) {
    const uint32_t fields[3] = {(c >> 11) & 0x1Fu, (c >> 5) & 0x3Fu, c & 0x1Fu};
    for (int ch = 0; ch < 3; ++ch) {
        e[ch] = static_cast<float>(fields[ch]) * kLevelStep[ch] * kWeight[ch];
    }
}

}  // namespace

void fit_bc1_endpoints(const float (*colors)[3], float* x, float* y) {
    // Bounding box, starting from the bounds of the weighted range.
    float lo[3] = {kWeight[0], kWeight[1], kWeight[2]};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], colors[i][c]);
            hi[c] = std::max(hi[c], colors[i][c]);
        }
    }

    const float d[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const float n = dot3(d, d);
    if (n < kDegenerateLimit) {
        std::memcpy(x, lo, sizeof lo);
        std::memcpy(y, hi, sizeof hi);
        return;
    }

    // Which of the four box diagonals the colours follow: project every centred colour on the box, scaled to the
    // box size, and keep the sign pattern (+G +B, +G -B, -G +B, -G -B) with the largest spread. Ties keep the
    // earlier pattern.
    const float inv = 1.0f / n;
    const float k[3] = {d[0] * inv, d[1] * inv, d[2] * inv};
    const float m[3] = {(hi[0] + lo[0]) * 0.5f, (hi[1] + lo[1]) * 0.5f, (hi[2] + lo[2]) * 0.5f};
    float spread[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 16; ++i) {
        const float r = (colors[i][0] - m[0]) * k[0];
        const float g = (colors[i][1] - m[1]) * k[1];
        const float b = (colors[i][2] - m[2]) * k[2];
        const float s0 = (r + g) + b;
        const float s1 = (r + g) - b;
        const float s2 = (r - g) + b;
        const float s3 = (r - g) - b;
        spread[0] += s0 * s0;
        spread[1] += s1 * s1;
        spread[2] += s2 * s2;
        spread[3] += s3 * s3;
    }
    int choice = 0;
    float best = spread[0];
    for (int j = 1; j < 4; ++j) {
        if (spread[j] > best) {
            best = spread[j];
            choice = j;
        }
    }
    if (choice & 2) {  // green falls as red rises
        std::swap(lo[1], hi[1]);
    }
    if (choice & 1) {  // blue falls as red rises
        std::swap(lo[2], hi[2]);
    }

    std::memcpy(x, lo, sizeof lo);
    std::memcpy(y, hi, sizeof hi);
    if (n < kShortLineLimit) {
        return;
    }

    // Refinement: assign every colour to its nearest palette step, then move each endpoint by one Newton step on
    // the squared error of the colours that lean on it.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        float palette[4][3];
        for (int s = 0; s < 4; ++s) {
            for (int c = 0; c < 3; ++c) {
                palette[s][c] = kStepWeightX[s] * x[c] + kStepWeightY[s] * y[c];
            }
        }

        const float e[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
        const float length = dot3(e, e);
        if (length < kShortLineLimit) {
            break;
        }
        const float scale = 3.0f / length;  // three steps between the ends
        const float dir[3] = {e[0] * scale, e[1] * scale, e[2] * scale};

        float gx[3] = {0.0f, 0.0f, 0.0f};
        float gy[3] = {0.0f, 0.0f, 0.0f};
        float hx = 0.0f;
        float hy = 0.0f;
        for (int i = 0; i < 16; ++i) {
            const float offset[3] = {colors[i][0] - x[0], colors[i][1] - x[1], colors[i][2] - x[2]};
            const unsigned s = step_of(dot3(offset, dir));
            const float ax = kStepWeightX[s] * kGradientScale;
            const float ay = kStepWeightY[s] * kGradientScale;
            hx += kStepWeightX[s] * ax;
            hy += kStepWeightY[s] * ay;
            for (int c = 0; c < 3; ++c) {
                const float v = palette[s][c] - colors[i][c];
                gx[c] += ax * v;
                gy[c] += ay * v;
            }
        }

        if (hx > 0.0f) {
            const float f = -1.0f / hx;
            for (int c = 0; c < 3; ++c) {
                x[c] += f * gx[c];
            }
        }
        if (hy > 0.0f) {
            const float f = -1.0f / hy;
            for (int c = 0; c < 3; ++c) {
                y[c] += f * gy[c];
            }
        }

        bool converged = true;
        for (int c = 0; c < 3; ++c) {
            converged = converged && gx[c] * gx[c] < kConvergenceLimit && gy[c] * gy[c] < kConvergenceLimit;
        }
        if (converged) {
            break;
        }
    }
}

void encode_bc1_block(uint8_t* out, const Float4* pixels) {
    // Working colours: each channel snapped to the 5:6:5 grid, then weighted. They feed the fit only.
    float working[16][3];
    for (int i = 0; i < 16; ++i) {
        const float rgb[3] = {pixels[i].r, pixels[i].g, pixels[i].b};
        for (int c = 0; c < 3; ++c) {
            working[i][c] = round_to_level(rgb[c], kLevels[c]) * kLevelStep[c] * kWeight[c];
        }
    }

    float x[3];
    float y[3];
    fit_bc1_endpoints(working, x, y);

    const uint16_t a = quantise_endpoint(x);
    const uint16_t b = quantise_endpoint(y);
    uint16_t c0 = a;
    uint16_t c1 = b;
    uint32_t word = 0;
    if (a != b) {
        // The larger colour first, so the decoder sees four-colour mode.
        c0 = std::max(a, b);
        c1 = std::min(a, b);
        float e0[3];
        float e1[3];
        expand_weighted(c0, e0);
        expand_weighted(c1, e1);

        float dir[3] = {e1[0] - e0[0], e1[1] - e0[1], e1[2] - e0[2]};
        const float scale = 3.0f / dot3(dir, dir);
        for (float& v : dir) {
            v *= scale;
        }

        // Indices from the pixels as given, not the snapped working colours.
        for (int i = 0; i < 16; ++i) {
            const float offset[3] = {pixels[i].r * kWeight[0] - e0[0], pixels[i].g * kWeight[1] - e0[1],
                                     pixels[i].b * kWeight[2] - e0[2]};
            const uint32_t code = kStepToCode[step_of(dot3(offset, dir))];
            word = (code << 30) | (word >> 2);
        }
    }

    std::memcpy(out, &c0, sizeof c0);
    std::memcpy(out + 2, &c1, sizeof c1);
    std::memcpy(out + 4, &word, sizeof word);
}

}  // namespace converter
