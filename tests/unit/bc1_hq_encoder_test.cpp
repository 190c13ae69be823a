// The high-quality BC1 encoder: its tables, blocks it must encode exactly, what every block it writes satisfies, its
// two input forms, and a digest of its output on a fixed corpus.
#include "bc/bc1_hq_encoder.h"
#include "bc/bc1_hq_tables.h"
#include "bc/decoders.h"
#include "rows/rows.h"

#include "support/block_shapes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

using test::kShapes;
using test::make_block;
using test::Rgba;
using test::Shape;

Rgba decoded(const uint8_t* block) {
    alignas(16) Float4 px[16];
    decode_bc1_block(px, block);
    Rgba out;
    for (int r = 0; r < 4; ++r) pack_row(out.data() + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, 4);
    return out;
}

// The encoder's two levels, each in its two input forms.
struct Level {
    const char* name;
    void (*rgba)(uint8_t*, const uint8_t*, size_t);
    void (*block)(uint8_t*, const Float4*);
};
constexpr Level kLevels[] = {{"high", encode_bc1_hq_rgba, encode_bc1_hq_block},
                             {"exhaustive", encode_bc1_exhaustive_rgba, encode_bc1_exhaustive_block}};

std::array<uint8_t, 8> encode(const Rgba& px, const Level& level = kLevels[0]) {
    std::array<uint8_t, 8> out;
    level.rgba(out.data(), px.data(), 16);
    return out;
}

// Largest difference of any colour channel between a block and its encoding decoded.
int largest_error(const Rgba& px, const Level& level) {
    const std::array<uint8_t, 8> block = encode(px, level);
    const Rgba back = decoded(block.data());
    int worst = 0;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(back[4 * i + c]) - int(px[4 * i + c])));
    return worst;
}

uint16_t c0_of(const std::array<uint8_t, 8>& b) { return uint16_t(b[0] | b[1] << 8); }
uint16_t c1_of(const std::array<uint8_t, 8>& b) { return uint16_t(b[2] | b[3] << 8); }

// The colours a BC1 block with endpoints c0, c1 decodes to, by index code.
std::array<std::array<uint8_t, 4>, 4> palette_of(uint16_t c0, uint16_t c1) {
    uint8_t block[8] = {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0xE4, 0, 0, 0};  // codes 0-3
    const Rgba px = decoded(block);
    std::array<std::array<uint8_t, 4>, 4> p;
    for (int k = 0; k < 4; ++k) std::memcpy(p[k].data(), &px[4 * k], 4);
    return p;
}

// ---------------------------------------------------------------------------------------------------------------

TEST(Bc1HqTables, SortingNetworkSortsEveryBinaryInput) {
    // A comparator network sorts every input when it sorts every input of zeros and ones.
    for (uint32_t bits = 0; bits < (1u << 16); ++bits) {
        int v[16];
        for (int i = 0; i < 16; ++i) v[i] = (bits >> i) & 1;
        for (const bc1hq::Comparator& k : bc1hq::kNetwork.c)
            if (v[k.j] < v[k.i]) std::swap(v[k.i], v[k.j]);
        for (int i = 1; i < 16; ++i) ASSERT_LE(v[i - 1], v[i]) << "input " << bits;
    }
}

TEST(Bc1HqTables, SingleColourEndpointsReachEveryValueWithinHalfAnEntrySpacing) {
    // One-third entries lie 2.74 apart with 5 bits and 1.35 with 6, so the nearest is within 1.37 and 0.67 of any
    // value (measured: 1.355 and 0.667); an entry off by one level would miss by 2.7 or 1.35 more.
    for (int v = 0; v < 256; ++v) {
        for (int bits : {5, 6}) {
            const uint16_t pair = (bits == 5 ? bc1hq::kSingleColour.five : bc1hq::kSingleColour.six)[v];
            const float from = bits == 5 ? bc1hq::kFrom5 : bc1hq::kFrom6;
            const float ea = float(pair >> 8) * from, eb = float(pair & 0xFF) * from;
            const float p = ea + (eb - ea) * bc1hq::kOneThird;
            EXPECT_NEAR(p, float(v), bits == 5 ? 1.4f : 0.7f) << "value " << v << ", " << bits << " bits";
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Blocks with a known best encoding.

TEST(Bc1HqEncoder, OneColourBlocksDecodeWithinOneOfTheirColour) {
    for (const Level& level : kLevels) {
        std::mt19937 rng(5);
        for (int n = 0; n < 4096; ++n) {
            // Every grey first, then random colours.
            const uint32_t v = n < 256 ? uint32_t(n) * 0x010101u : uint32_t(rng());
            Rgba px;
            for (int i = 0; i < 16; ++i) std::memcpy(&px[4 * i], &v, 4), px[4 * i + 3] = 255;
            EXPECT_LE(largest_error(px, level), 1) << level.name << std::hex << " colour " << (v & 0xFFFFFF);
            const std::array<uint8_t, 8> block = encode(px, level);
            const Rgba back = decoded(block.data());
            for (int i = 1; i < 16; ++i) EXPECT_EQ(0, std::memcmp(&back[0], &back[4 * i], 4)) << "colour " << v;
        }
    }
}

TEST(Bc1HqEncoder, BlocksOfOnePaletteDecodeExactly) {
    // The four (or two) colours of a BC1 palette, laid out in various proportions, are encoded without error.
    struct Case {
        const char* name;
        uint16_t c0, c1;
        int counts[4];  // pixels of code 0, 1, 2, 3, in that order along the block
    };
    const Case cases[] = {
        {"black and white", 0xFFFF, 0x0000, {8, 8, 0, 0}},
        {"white and black, one black", 0xFFFF, 0x0000, {15, 1, 0, 0}},
        {"two greys", 0x8410, 0x4208, {6, 10, 0, 0}},
        {"grey ramp, even", 0xFFFF, 0x0000, {4, 4, 4, 4}},
        {"red to blue ramp", 0xF800, 0x001F, {4, 4, 4, 4}},
        {"green ramp, uneven", 0x07E0, 0x0120, {2, 6, 4, 4}},
        {"skin tones", 0xEDB5, 0xA38E, {3, 5, 6, 2}},
        {"dark blues", 0x10A6, 0x0843, {5, 3, 4, 4}},
    };
    for (const Case& c : cases) {
        const auto palette = palette_of(c.c0, c.c1);
        Rgba px;
        int i = 0;
        // Codes in palette order along the line: 0, 2, 3, 1.
        for (int code : {0, 2, 3, 1})
            for (int n = 0; n < c.counts[code]; ++n, ++i) std::memcpy(&px[4 * i], palette[code].data(), 4);
        ASSERT_EQ(i, 16) << c.name;
        for (const Level& level : kLevels) EXPECT_EQ(largest_error(px, level), 0) << c.name << ", " << level.name;
        // Shuffled: the order of pixels in the block plays no part.
        std::mt19937 rng(1);
        for (int s = 15; s > 0; --s) {
            const int t = int(rng() % uint32_t(s + 1));
            for (int k = 0; k < 4; ++k) std::swap(px[4 * s + k], px[4 * t + k]);
        }
        for (const Level& level : kLevels)
            EXPECT_EQ(largest_error(px, level), 0) << c.name << ", shuffled, " << level.name;
    }
}

TEST(Bc1HqEncoder, MidpointsOutOfFourColourReachUseThreeColourMode) {
    // Two colours: a 5:6:5 endpoint and the midpoint between two endpoints that no four-colour entry reaches.
    const uint16_t a = 0x0000, b = 0x0841;  // black and (1, 2, 1) levels: the midpoint is (4, 4, 4) in bytes
    uint8_t three[8] = {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), 0x0A, 0, 0, 0};  // codes 2, 2, 0..
    const Rgba ref = decoded(three);
    Rgba px;
    for (int i = 0; i < 16; ++i) std::memcpy(&px[4 * i], &ref[i < 12 ? 0 : 4 * 2], 4);  // 12 midpoints, 4 black
    ASSERT_EQ(ref[0], 4);
    for (const Level& level : kLevels) {
        const std::array<uint8_t, 8> block = encode(px, level);
        EXPECT_EQ(largest_error(px, level), 0) << level.name;
        EXPECT_LE(c0_of(block), c1_of(block)) << "three-colour mode, " << level.name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// What every block satisfies, over blocks of many shapes.

TEST(Bc1HqEncoder, EveryBlockDecodesOpaqueInTheModeItsEndpointsSelect) {
    std::mt19937 rng(77);
    for (const Level& level : kLevels)
        for (Shape shape : kShapes)
            for (int n = 0; n < 1000; ++n) {
                const Rgba px = make_block(shape, rng);
                const std::array<uint8_t, 8> block = encode(px, level);
                uint32_t word;
                std::memcpy(&word, &block[4], 4);
                const Rgba back = decoded(block.data());
                for (int i = 0; i < 16; ++i) ASSERT_EQ(back[4 * i + 3], 255) << "transparent pixel " << i;
                // Four-colour blocks have c0 > c1; a block with c0 <= c1 never uses code 3, which is transparent.
                if (c0_of(block) <= c1_of(block)) {
                    for (int i = 0; i < 16; ++i) ASSERT_NE((word >> (2 * i)) & 3, 3u) << "pixel " << i;
                }
            }
}

TEST(Bc1HqEncoder, AlphaAndFloatInputsGiveTheBytesOfTheRgbaForm) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> offset(-0.45f, 0.45f);
    for (const Level& level : kLevels)
        for (Shape shape : kShapes)
            for (int n = 0; n < 500; ++n) {
                Rgba px = make_block(shape, rng);
                const std::array<uint8_t, 8> expected = encode(px, level);
                for (int i = 0; i < 16; ++i) px[4 * i + 3] = uint8_t(rng());
                ASSERT_EQ(encode(px, level), expected) << "alpha changed the block";

                // Unpacked as row unpacking does, then moved by less than half an 8-bit step.
                alignas(16) Float4 pixels[16];
                ASSERT_TRUE(unpack_row(pixels, 16, px.data(), 64, DXGI_FORMAT_R8G8B8A8_UNORM));
                std::array<uint8_t, 8> from_floats;
                level.block(from_floats.data(), pixels);
                ASSERT_EQ(from_floats, expected) << level.name;
                for (Float4& p : pixels)
                    for (float* v : {&p.r, &p.g, &p.b}) *v += offset(rng) / 255.0f;
                level.block(from_floats.data(), pixels);
                ASSERT_EQ(from_floats, expected) << "values off the 8-bit grid, " << level.name;
            }
    // Values outside [0, 1] are clamped, not-a-number is read as 0.
    alignas(16) Float4 odd[16];
    Rgba clamped;
    for (int i = 0; i < 16; ++i) {
        odd[i] = {i % 2 ? 2.0f : -1.0f, __builtin_nanf(""), 1.0f, 1.0f};
        const uint8_t v[4] = {uint8_t(i % 2 ? 255 : 0), 0, 255, 255};
        std::memcpy(&clamped[4 * i], v, 4);
    }
    std::array<uint8_t, 8> from_odd;
    encode_bc1_hq_block(from_odd.data(), odd);
    EXPECT_EQ(from_odd, encode(clamped));
}

TEST(Bc1HqEncoder, RowPitchIsHonoured) {
    std::mt19937 rng(9);
    for (int n = 0; n < 200; ++n) {
        const Rgba px = make_block(Shape::noise, rng);
        std::vector<uint8_t> wide(4 * 100, 0xA5);
        for (int r = 0; r < 4; ++r) std::memcpy(&wide[r * 100 + 20], &px[16 * r], 16);
        std::array<uint8_t, 8> from_wide;
        encode_bc1_hq_rgba(from_wide.data(), wide.data() + 20, 100);
        ASSERT_EQ(from_wide, encode(px));
    }
}

// A digest of the encoder's output over a fixed corpus (raw generator bits, so the same on every standard
// library). A deliberate change of the encoder changes it; the new value is then reviewed and recorded here.
// The four-colour form (BC2 and BC3 colour blocks) has its own.
TEST(Bc1HqEncoder, GoldenDigestOfAFixedCorpus) {
    const Level levels[] = {kLevels[0], kLevels[1],
                            {"four-colour", encode_bc1_hq_four_color_rgba, encode_bc1_hq_four_color_block}};
    const uint64_t expected[] = {0x40e5b36147e583e8ull, 0x1dbf19ba7c888007ull, 0x475b7229b04e7040ull};
    for (size_t l = 0; l < 3; ++l) {
        std::mt19937 rng(2024);
        uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
        for (Shape shape : kShapes)
            for (int n = 0; n < 1000; ++n)
                for (uint8_t b : encode(make_block(shape, rng), levels[l])) digest = (digest ^ b) * 0x100000001b3ull;
        EXPECT_EQ(digest, expected[l]) << levels[l].name << std::hex << " digest 0x" << digest;
    }
}

}  // namespace
}  // namespace converter
