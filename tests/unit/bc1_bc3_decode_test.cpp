// BC1 to BC3 decoding: endpoint expansion, both palette modes, index and alpha bit order, the two alpha ramps.
// Expected values are written as the single-precision products the formats define, with the constants as literals.
#include "bc/decoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace converter {
namespace {

constexpr float k31 = 0.0322580636f;   // 1/31
constexpr float k63 = 0.0158730168f;   // 1/63
constexpr float k3 = 0.333333343f;     // 1/3
constexpr float k23 = 0.666666687f;    // 2/3
constexpr float k15 = 0.0666666701f;   // 1/15
constexpr float k255 = 0.00392156886f; // 1/255
constexpr float k7 = 0.142857149f;     // 1/7
constexpr float k5 = 0.200000003f;     // 1/5

using Block8 = std::array<uint8_t, 8>;
using Block16 = std::array<uint8_t, 16>;
using Codes = std::array<unsigned, 16>;

// A colour block with pixel i using codes[i].
Block8 color_block(uint16_t c0, uint16_t c1, const Codes& codes) {
    uint32_t word = 0;
    for (unsigned i = 0; i < 16; ++i) word |= (codes[i] & 3u) << (2 * i);
    Block8 b{};
    b[0] = static_cast<uint8_t>(c0);
    b[1] = static_cast<uint8_t>(c0 >> 8);
    b[2] = static_cast<uint8_t>(c1);
    b[3] = static_cast<uint8_t>(c1 >> 8);
    for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<uint8_t>(word >> (8 * k));
    return b;
}

Block16 with_alpha_half(const Block8& alpha, const Block8& color) {
    Block16 b{};
    std::memcpy(b.data(), alpha.data(), 8);
    std::memcpy(b.data() + 8, color.data(), 8);
    return b;
}

Float4 expand(uint16_t c) {
    return {static_cast<float>(c >> 11) * k31, static_cast<float>((c >> 5) & 63) * k63,
            static_cast<float>(c & 31) * k31, 1.0f};
}

Float4 mix(const Float4& a, const Float4& b, float f) {
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
}

// Bitwise comparison: the decoders are exact, so equality of floats is the contract.
void expect_pixel(const Float4& got, const Float4& want, unsigned i) {
    EXPECT_EQ(got.r, want.r) << "pixel " << i;
    EXPECT_EQ(got.g, want.g) << "pixel " << i;
    EXPECT_EQ(got.b, want.b) << "pixel " << i;
    EXPECT_EQ(got.a, want.a) << "pixel " << i;
}

// Every pixel a different code, and the two halves of the word in different orders, so a wrong shift shows.
constexpr Codes kMixedCodes = {0, 1, 2, 3, 3, 2, 1, 0, 1, 3, 0, 2, 2, 0, 3, 1};

TEST(Bc1Decode, EndpointFieldsExpandWithNearestFloatReciprocals) {
    struct Case {
        uint16_t c;
        Float4 want;
    };
    const Case cases[] = {
        {0xFFFF, {1.0f, 1.0f, 1.0f, 1.0f}},  // 31 x 1/31 and 63 x 1/63 round to exactly 1
        {0x0000, {0.0f, 0.0f, 0.0f, 1.0f}},
        {0xF800, {1.0f, 0.0f, 0.0f, 1.0f}},  // red is the top five bits
        {0x07E0, {0.0f, 1.0f, 0.0f, 1.0f}},
        {0x001F, {0.0f, 0.0f, 1.0f, 1.0f}},
        {(21 << 11) | (13 << 5) | 5, {21.0f * k31, 13.0f * k63, 5.0f * k31, 1.0f}},
        {(1 << 11) | (62 << 5) | 30, {1.0f * k31, 62.0f * k63, 30.0f * k31, 1.0f}},
    };
    for (const Case& c : cases) {
        // c1 = 0 with every pixel on code 0 shows E0; the swapped block shows the same colour as E1.
        Float4 out[16];
        const Block8 as_c0 = color_block(c.c, 0, Codes{});
        decode_bc1_block(out, as_c0.data());
        for (unsigned i = 0; i < 16; ++i) expect_pixel(out[i], c.want, i);
        Codes ones;
        ones.fill(1);
        const Block8 as_c1 = color_block(0, c.c, ones);
        decode_bc1_block(out, as_c1.data());
        for (unsigned i = 0; i < 16; ++i) expect_pixel(out[i], c.want, i);
    }
}

TEST(Bc1Decode, FourColourModeWhenC0AboveC1) {
    const uint16_t c0 = (29 << 11) | (40 << 5) | 3;
    const uint16_t c1 = (2 << 11) | (61 << 5) | 27;
    const Float4 e0 = expand(c0), e1 = expand(c1);
    const Float4 palette[4] = {e0, e1, mix(e0, e1, k3), mix(e0, e1, k23)};
    Float4 out[16];
    const Block8 b = color_block(c0, c1, kMixedCodes);
    decode_bc1_block(out, b.data());
    for (unsigned i = 0; i < 16; ++i) expect_pixel(out[i], palette[kMixedCodes[i]], i);

    // The inner entries of a white-to-black block, quantised as decompression does, are the familiar 170 and 85.
    const Block8 bw = color_block(0xFFFF, 0x0000, kMixedCodes);
    decode_bc1_block(out, bw.data());
    EXPECT_EQ(static_cast<int>(out[2].r * 255.0f + 0.5f), 170);
    EXPECT_EQ(static_cast<int>(out[3].g * 255.0f + 0.5f), 85);
}

TEST(Bc1Decode, ThreeColourModeWhenC0NotAboveC1HasTransparentBlack) {
    const uint16_t lower = (3 << 11) | (17 << 5) | 9;
    const uint16_t higher = (30 << 11) | (2 << 5) | 25;
    const Float4 transparent{0.0f, 0.0f, 0.0f, 0.0f};
    for (const auto& [c0, c1] : {std::pair<uint16_t, uint16_t>{lower, higher}, {lower, lower}, {0, 0},
                                 {0xFFFF, 0xFFFF}}) {
        const Float4 e0 = expand(c0), e1 = expand(c1);
        const Float4 palette[4] = {e0, e1, mix(e0, e1, 0.5f), transparent};
        Float4 out[16];
        const Block8 b = color_block(c0, c1, kMixedCodes);
        decode_bc1_block(out, b.data());
        for (unsigned i = 0; i < 16; ++i) expect_pixel(out[i], palette[kMixedCodes[i]], i);
    }
    // With equal endpoints the half-way entry is the endpoint colour itself, opaque.
    Float4 out[16];
    const Block8 b = color_block(lower, lower, kMixedCodes);
    decode_bc1_block(out, b.data());
    expect_pixel(out[2], expand(lower), 2);
}

TEST(Bc1Decode, SharedDecoderFollowsItsFlagNotTheFormat) {
    const uint16_t c = (12 << 11) | (34 << 5) | 20;
    const Block8 b = color_block(c, c, kMixedCodes);
    Float4 three[16], four[16];
    decode_color_block(three, b.data(), true);
    decode_color_block(four, b.data(), false);
    expect_pixel(three[3], Float4{0.0f, 0.0f, 0.0f, 0.0f}, 3);
    expect_pixel(four[3], mix(expand(c), expand(c), k23), 3);
}

TEST(Bc2Bc3Decode, ColourHalfIsFourColourEvenWhenC0NotAboveC1) {
    // A BC1 block that would be in three-colour mode, placed after an alpha half of all-opaque values.
    const uint16_t c0 = (4 << 11) | (8 << 5) | 16;
    const uint16_t c1 = (28 << 11) | (50 << 5) | 6;
    const Block8 color = color_block(c0, c1, kMixedCodes);
    const Float4 e0 = expand(c0), e1 = expand(c1);
    const Float4 palette[4] = {e0, e1, mix(e0, e1, k3), mix(e0, e1, k23)};

    Block8 opaque_bc2;
    opaque_bc2.fill(0xFF);
    Block8 opaque_bc3{};
    opaque_bc3[0] = 255;  // a0 = 255, a1 = 0, every code 0
    Float4 out2[16], out3[16];
    const Block16 b2 = with_alpha_half(opaque_bc2, color);
    const Block16 b3 = with_alpha_half(opaque_bc3, color);
    decode_bc2_block(out2, b2.data());
    decode_bc3_block(out3, b3.data());
    for (unsigned i = 0; i < 16; ++i) {
        expect_pixel(out2[i], palette[kMixedCodes[i]], i);
        expect_pixel(out3[i], palette[kMixedCodes[i]], i);
    }
}

TEST(Bc2Decode, NibblesInPixelOrderScaledByOneFifteenth) {
    // Pixel i holds alpha nibble i in the first block, 15 - i in the second: each nibble value lands once in each
    // half of the alpha word.
    for (bool reversed : {false, true}) {
        Block8 alpha{};
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned v = reversed ? 15 - i : i;
            alpha[i / 2] |= static_cast<uint8_t>(v << (4 * (i % 2)));
        }
        const Block16 b = with_alpha_half(alpha, color_block(0xFFFF, 0, Codes{}));
        Float4 out[16];
        decode_bc2_block(out, b.data());
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned v = reversed ? 15 - i : i;
            EXPECT_EQ(out[i].a, static_cast<float>(v) * k15) << "pixel " << i;
            EXPECT_EQ(out[i].r, 1.0f);
        }
        EXPECT_EQ(out[reversed ? 0 : 15].a, 1.0f);  // 15 x 1/15 rounds to exactly 1
        EXPECT_EQ(out[reversed ? 15 : 0].a, 0.0f);
    }
}

// BC3 alpha half with pixel i using codes[i].
Block8 alpha_block(uint8_t a0, uint8_t a1, const Codes& codes) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(codes[i] & 7u) << (3 * i);
    Block8 b{};
    b[0] = a0;
    b[1] = a1;
    for (int k = 0; k < 6; ++k) b[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
    return b;
}

TEST(Bc3Decode, AlphaRampsFollowEndpointOrder) {
    // Codes 0-7 in the first half, 7-0 in the second, so both 24-bit halves and every code are seen.
    const Codes codes = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
    const std::pair<uint8_t, uint8_t> endpoints[] = {{255, 0}, {0, 255}, {200, 13}, {13, 200}, {90, 90},
                                                     {0, 0},   {255, 255}, {1, 0},  {0, 1}};
    for (const auto& [a0, a1] : endpoints) {
        const float A0 = static_cast<float>(a0) * k255;
        const float A1 = static_cast<float>(a1) * k255;
        float table[8] = {A0, A1};
        if (a0 > a1) {
            for (int j = 2; j < 8; ++j)
                table[j] = (static_cast<float>(8 - j) * A0 + static_cast<float>(j - 1) * A1) * k7;
        } else {
            for (int j = 2; j < 6; ++j)
                table[j] = (static_cast<float>(6 - j) * A0 + static_cast<float>(j - 1) * A1) * k5;
            table[6] = 0.0f;
            table[7] = 1.0f;
        }
        const Block16 b = with_alpha_half(alpha_block(a0, a1, codes), color_block(0x1234, 0x0042, kMixedCodes));
        Float4 out[16];
        decode_bc3_block(out, b.data());
        for (unsigned i = 0; i < 16; ++i)
            EXPECT_EQ(out[i].a, table[codes[i]]) << "a0 " << int(a0) << " a1 " << int(a1) << " pixel " << i;
    }
}

TEST(Bc3Decode, AlphaRampTellingValues) {
    const Codes codes = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0};
    Float4 out[16];

    // 255 and 0: the eight-value ramp from 6/7 down to 1/7.
    Block16 b = with_alpha_half(alpha_block(255, 0, codes), color_block(0, 0, Codes{}));
    decode_bc3_block(out, b.data());
    EXPECT_EQ(out[0].a, 1.0f);
    EXPECT_EQ(out[1].a, 0.0f);
    EXPECT_EQ(out[2].a, 6.0f * k7);
    EXPECT_EQ(out[7].a, 1.0f * k7);

    // Equal endpoints take the six-value ramp: codes 6 and 7 are 0 and 1 whatever the endpoints, and the
    // interpolated codes round back to the endpoint byte even where they miss A0 in the last bit.
    for (unsigned a : {0u, 1u, 77u, 128u, 254u, 255u}) {
        b = with_alpha_half(alpha_block(static_cast<uint8_t>(a), static_cast<uint8_t>(a), codes),
                            color_block(0, 0, Codes{}));
        decode_bc3_block(out, b.data());
        EXPECT_EQ(out[6].a, 0.0f) << a;
        EXPECT_EQ(out[7].a, 1.0f) << a;
        for (unsigned i = 2; i < 6; ++i) EXPECT_EQ(static_cast<unsigned>(out[i].a * 255.0f + 0.5f), a) << a;
    }
}

TEST(BcDecode, ReadsOnlyItsOwnBlockBytes) {
    // Each block sits alone in an allocation of exactly its size (the sanitizer build catches an overread), and
    // the bytes that follow a block in a larger buffer do not change its pixels.
    struct Codec {
        void (*decode)(Float4*, const uint8_t*);
        size_t size;
    };
    const Codec codecs[] = {{decode_bc1_block, 8}, {decode_bc2_block, 16}, {decode_bc3_block, 16}};
    const uint8_t pattern[16] = {0x35, 0x9A, 0x71, 0x02, 0xE4, 0x1B, 0xC6, 0x5D,
                                 0x80, 0x7F, 0x33, 0xCC, 0x0F, 0xF0, 0xA5, 0x5A};
    for (const Codec& codec : codecs) {
        std::unique_ptr<uint8_t[]> alone(new uint8_t[codec.size]);
        std::memcpy(alone.get(), pattern, codec.size);
        Float4 reference[16];
        codec.decode(reference, alone.get());
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
            std::vector<uint8_t> padded(codec.size + 16, fill);
            std::memcpy(padded.data(), pattern, codec.size);
            Float4 out[16];
            codec.decode(out, padded.data());
            EXPECT_EQ(std::memcmp(out, reference, sizeof out), 0) << "block size " << codec.size;
        }
    }
}

}  // namespace
}  // namespace converter
