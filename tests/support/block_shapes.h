// Test support: 4x4 blocks of 8-bit RGBA in shapes that steer a BC1 encoder down its different roads (noise, one
// colour, near one colour, two or four colours, gradients, extremes, dark values), from raw generator bits only, so
// a corpus is the same on every standard library. Alpha is random: encoders must ignore it.
#pragma once

#include <array>
#include <cstdint>
#include <random>

namespace converter::test {

using Rgba = std::array<uint8_t, 64>;  // sixteen pixels, row-major

enum class Shape { noise, one_colour, near_one_colour, two_colours, four_colours, gradient, extremes, dark };

inline Rgba make_block(Shape shape, std::mt19937& rng) {
    Rgba px;
    uint8_t base[4][3];
    for (auto& c : base)
        for (uint8_t& v : c) v = uint8_t(rng());
    for (int i = 0; i < 16; ++i) {
        uint8_t* p = &px[4 * i];
        const int k = int(rng() & 3);
        for (int c = 0; c < 3; ++c) {
            const int jitter = int(rng() % 9) - 4;
            int v = 0;
            switch (shape) {
            case Shape::noise:
                v = int(rng() & 0xFF);
                break;
            case Shape::one_colour:
                v = base[0][c];
                break;
            case Shape::near_one_colour:
                v = base[0][c] + jitter / 2;
                break;
            case Shape::two_colours:
                v = base[k & 1][c];
                break;
            case Shape::four_colours:
                v = base[k][c];
                break;
            case Shape::gradient:
                v = base[0][c] + (int(base[1][c]) - int(base[0][c])) * i / 15 + jitter;
                break;
            case Shape::extremes:
                v = (rng() & 1) ? 255 : 0;
                break;
            case Shape::dark:
                v = int(rng() % 12);
                break;
            }
            p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        p[3] = uint8_t(rng());  // alpha plays no part
    }
    return px;
}

inline constexpr Shape kShapes[] = {Shape::noise,        Shape::one_colour, Shape::near_one_colour, Shape::two_colours,
                                    Shape::four_colours, Shape::gradient,   Shape::extremes,        Shape::dark};

}  // namespace converter::test
