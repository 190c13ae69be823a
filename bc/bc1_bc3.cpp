// BC1 (DXT1), BC2 (DXT2/DXT3) and BC3 (DXT4/DXT5) block decoders over one shared colour-block decoder.
//
// The arithmetic is plain single precision with the nearest-float fractions below; decompression later rounds the
// results to 8 bits, so every constant and the order of each subtract, multiply and add is part of the output.
#include "bc/decoders.h"
#include "texture/bytes.h"

#include <bit>
#include <cstring>

namespace converter {

namespace {

static_assert(std::endian::native == std::endian::little, "block fields are loaded as little-endian words");

// Nearest single-precision values of the fractions the formats are defined with.
constexpr float kOneThirtyFirst = 0.0322580636f;  // 1/31: 5-bit red and blue
constexpr float kOneSixtyThird = 0.0158730168f;   // 1/63: 6-bit green
constexpr float kOneThird = 0.333333343f;
constexpr float kTwoThirds = 0.666666687f;
constexpr float kOneFifteenth = 0.0666666701f;  // 4-bit explicit alpha
constexpr float kOne255th = 0.00392156886f;     // 8-bit alpha endpoints
constexpr float kOneSeventh = 0.142857149f;
constexpr float kOneFifth = 0.200000003f;

// A 5:6:5 colour as floats in [0, 1], opaque.
Float4 expand_565(uint16_t c) {
    return Float4{static_cast<float>((c >> 11) & 0x1Fu) * kOneThirtyFirst,
                  static_cast<float>((c >> 5) & 0x3Fu) * kOneSixtyThird,
                  static_cast<float>(c & 0x1Fu) * kOneThirtyFirst, 1.0f};
}

// a + (b - a) * f on every channel: one subtraction, one multiplication and one addition, in that order.
Float4 lerp(const Float4& a, const Float4& b, float f) {
    return Float4{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

}  // namespace

void decode_color_block(Float4* out, const uint8_t* block, bool allow_three_color) {
    const uint16_t c0 = load_u16(block);
    const uint16_t c1 = load_u16(block + 2);
    const uint32_t indices = load_u32(block + 4);

    Float4 palette[4];
    palette[0] = expand_565(c0);
    palette[1] = expand_565(c1);
    if (allow_three_color && c0 <= c1) {
        palette[2] = lerp(palette[0], palette[1], 0.5f);
        palette[3] = Float4{0.0f, 0.0f, 0.0f, 0.0f};  // the transparent entry
    } else {
        palette[2] = lerp(palette[0], palette[1], kOneThird);
        palette[3] = lerp(palette[0], palette[1], kTwoThirds);
    }

    for (unsigned i = 0; i < 16; ++i) {
        out[i] = palette[(indices >> (2 * i)) & 3u];
    }
}

void decode_bc1_block(Float4* out, const uint8_t* block) {
    decode_color_block(out, block, true);
}

void decode_bc2_block(Float4* out, const uint8_t* block) {
    decode_color_block(out, block + 8, false);
    // Sixteen 4-bit alphas, pixel i in the nibble at bit 4i of the 64-bit word.
    const uint64_t alphas = load_u64(block);
    for (unsigned i = 0; i < 16; ++i) {
        out[i].a = static_cast<float>((alphas >> (4 * i)) & 0xFu) * kOneFifteenth;
    }
}

void decode_bc3_block(Float4* out, const uint8_t* block) {
    decode_color_block(out, block + 8, false);

    const unsigned a0 = block[0];
    const unsigned a1 = block[1];
    float table[8];
    table[0] = static_cast<float>(a0) * kOne255th;
    table[1] = static_cast<float>(a1) * kOne255th;
    if (a0 > a1) {
        // Eight-value ramp: entry j is ((8 - j) A0 + (j - 1) A1) / 7.
        for (unsigned j = 2; j < 8; ++j) {
            table[j] = (static_cast<float>(8 - j) * table[0] + static_cast<float>(j - 1) * table[1]) * kOneSeventh;
        }
    } else {
        // Six-value ramp: entry j is ((6 - j) A0 + (j - 1) A1) / 5, then the two fixed ends 0 and 1.
        for (unsigned j = 2; j < 6; ++j) {
            table[j] = (static_cast<float>(6 - j) * table[0] + static_cast<float>(j - 1) * table[1]) * kOneFifth;
        }
        table[6] = 0.0f;
        table[7] = 1.0f;
    }

    // Bytes 2-7 hold sixteen 3-bit codes, pixel i at bit 3i; bytes 2-4 and 5-7 are two 24-bit halves that join
    // without a gap, so one 48-bit field serves.
    const uint64_t codes = load_u64(block) >> 16;
    for (unsigned i = 0; i < 16; ++i) {
        out[i].a = table[(codes >> (3 * i)) & 7u];
    }
}

}  // namespace converter
