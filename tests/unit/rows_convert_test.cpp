// Row conversion: the traits table and its bisection, the effect of every format pair that decompression and
// compression use, and codes without a row.
#include "rows/format_traits.h"
#include "rows/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace converter {
namespace {

// Lets a test tell +0 from -0, which == treats as equal: +0 is 0 here, while -0 has the sign bit
// set.
uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Compares bytes rather than values. A NaN carried through unchanged matches itself, which ==
// would deny, and -0 does not pass for +0.
bool same_bits(const Float4& a, const Float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// A block with ordinary, boundary, out-of-range and non-finite values in every channel.
void fill_block(Float4* block) {
    // The 19 values outnumber the 16 pixels, and each channel starts at its own offset and wraps,
    // so one pixel mixes different kinds of value. Pixel 0 is {0, -0, inf, -1}; the NaN at index
    // 10 reaches red in pixel 10, green in pixel 5 and alpha in pixel 7.
    const float values[] = {0.0f, 1.0f, 0.5f, -1.0f, 0.3f, -0.0f, 2.0f, -0.5f, 0.04045f, 0.75f, nan, inf, -inf,
                            1e-30f, 0.999f, 0.2f, 0.6f, -2.0f, 0.1f};
    constexpr size_t n = sizeof values / sizeof values[0];
    for (size_t i = 0; i < 16; ++i)
        block[i] = {values[i % n], values[(i + 5) % n], values[(i + 11) % n], values[(i + 3) % n]};
}

TEST(FormatTraitsTable, BisectionFindsEveryRowAndNothingElse) {
    struct Row {
        PixelFormat format;
        uint32_t traits;
    };
    constexpr uint32_t rgba = channel_r | channel_g | channel_b | channel_a;
    // The sRGB codes 72, 75, 78 and 99 carry the same traits as 71, 74, 77 and 98, so the traits
    // alone do not tell which formats need decoding.
    const Row rows[] = {
        {28, trait_unorm | rgba}, {71, trait_unorm | rgba},           {72, trait_unorm | rgba},
        {74, trait_unorm | rgba}, {75, trait_unorm | rgba},           {77, trait_unorm | rgba},
        {78, trait_unorm | rgba}, {80, trait_unorm | channel_r},      {81, trait_snorm | channel_r},
        {83, trait_unorm | channel_r | channel_g}, {84, trait_snorm | channel_r | channel_g},
        {95, trait_float | rgba}, {96, trait_float | rgba},           {98, trait_unorm | rgba},
        {99, trait_unorm | rgba},
    };
    for (const Row& r : rows) {
        const FormatTraits* t = find_format_traits(r.format);
        ASSERT_NE(t, nullptr) << r.format;
        EXPECT_EQ(t->format, r.format);
        EXPECT_EQ(t->traits, r.traits) << r.format;
    }
    // The loop above has found each listed code, so an equal count over 0 to 300 proves that no
    // further code in that range has a row. A new row in the table must be added to the list too.
    size_t found = 0;
    for (PixelFormat f = 0; f <= 300; ++f) found += find_format_traits(f) != nullptr;
    EXPECT_EQ(found, std::size(rows));
    EXPECT_EQ(find_format_traits(0xFFFFFFFFu), nullptr);
}

// The effects that the format pairs of decompression and compression must have, written from their definition.
enum class Effect { none, srgb, copy_red, snorm_then_copy_red, snorm, clamp };

// Gives the reference result for one pixel. The sRGB case calls the library's own srgb_to_linear,
// so it shows only that the curve is applied; the numbers of the curve are checked in
// SrgbBlockIsDecodedOnColourOnly.
Float4 expected_after(Float4 p, Effect e) {
    // Maps -1 to 0, 0 to 0.5 and 1 to 1 without clamping, so -2 gives -0.5.
    auto half_plus_half = [](float v) { return v * 0.5f + 0.5f; };
    auto clamp01 = [](float v) { return !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v; };  // NaN and -0 give +0
    switch (e) {
        case Effect::none:
            return p;
        case Effect::srgb:
            return srgb_to_linear(p);
        case Effect::copy_red:
            return {p.r, p.r, p.r, p.a};
        // Alpha is rescaled as well, not just copied: an alpha of 1 stays 1, but 0 becomes 0.5.
        case Effect::snorm_then_copy_red: {
            const float r = half_plus_half(p.r);
            return {r, r, r, half_plus_half(p.a)};
        }
        case Effect::snorm:
            return {half_plus_half(p.r), half_plus_half(p.g), half_plus_half(p.b), half_plus_half(p.a)};
        case Effect::clamp:
            return {clamp01(p.r), clamp01(p.g), clamp01(p.b), clamp01(p.a)};
    }
    // Reached only by a value outside the enumerators.
    return p;
}

TEST(ConvertRow, EveryPairOfDecompressionAndCompressionHasItsEffect) {
    struct Pair {
        PixelFormat in, out;
        Effect effect;
    };
    const Pair pairs[] = {
        {71, 28, Effect::none},  {74, 28, Effect::none}, {77, 28, Effect::none},  {98, 28, Effect::none},
        {72, 28, Effect::srgb},  {75, 28, Effect::srgb}, {78, 28, Effect::srgb},  {99, 28, Effect::srgb},
        {80, 28, Effect::copy_red}, {81, 28, Effect::snorm_then_copy_red},        {83, 28, Effect::none},
        {84, 28, Effect::snorm}, {95, 28, Effect::clamp}, {96, 28, Effect::clamp}, {28, 71, Effect::none},
    };
    for (const Pair& pair : pairs) {
        alignas(16) Float4 block[16];
        fill_block(block);
        alignas(16) Float4 expected[16];
        // Worked out before the call, because convert_row overwrites the block in place.
        for (int i = 0; i < 16; ++i) expected[i] = expected_after(block[i], pair.effect);
        // The destination format comes before the source, the reverse of the order in Pair.
        convert_row(block, pair.out, pair.in);
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(same_bits(block[i], expected[i]))
                << pair.in << " -> " << pair.out << " pixel " << i << ": (" << block[i].r << ", " << block[i].g
                << ", " << block[i].b << ", " << block[i].a << ") expected (" << expected[i].r << ", "
                << expected[i].g << ", " << expected[i].b << ", " << expected[i].a << ")";
    }
}

TEST(ConvertRow, SingleAndTwoChannelBlocksFillTheOtherChannels) {
    struct Case {
        PixelFormat in;
        Float4 before, after;
    };
    const Case cases[] = {
        {80, {0.3f, 0, 0, 1}, {0.3f, 0.3f, 0.3f, 1}},
        {81, {-1, 0, 0, 1}, {0, 0, 0, 1}},
        {81, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}},
        {81, {1, 0, 0, 1}, {1, 1, 1, 1}},
        {84, {-1, 1, 0, 1}, {0, 1, 0.5f, 1}},  // BC5 SNORM: blue 0 becomes 0.5
        {95, {2.0f, -0.5f, nan, 1}, {1, 0, 0, 1}},
        {96, {-inf, inf, -0.0f, 0.25f}, {0, 1, 0, 0.25f}},
    };
    for (const Case& c : cases) {
        alignas(16) Float4 block[16];
        for (Float4& p : block) p = c.before;
        convert_row(block, DXGI_FORMAT_R8G8B8A8_UNORM, c.in);
        for (const Float4& p : block)
            ASSERT_TRUE(same_bits(p, c.after)) << "format " << c.in << ": (" << p.r << ", " << p.g << ", " << p.b
                                               << ", " << p.a << ")";
    }
}

TEST(ConvertRow, SrgbBlockIsDecodedOnColourOnly) {
    alignas(16) Float4 block[16];
    // One value for each path: 0.5 on the power curve, 0.04045 on the branch point, a negative,
    // and an alpha above 1 that must come through neither decoded nor clamped.
    for (Float4& p : block) p = {0.5f, 0.04045f, -0.2f, 1.5f};
    convert_row(block, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_BC7_UNORM_SRGB);
    EXPECT_NEAR(block[15].r, 0.214f, 0.001f);
    EXPECT_EQ(block[15].g, 0.04045f * 0.07739938f);  // the branch point takes the linear branch
    // The negative blue must end as +0; comparing with 0.0f would let -0 pass.
    EXPECT_EQ(bits_of(block[15].b), 0u);
    EXPECT_EQ(block[15].a, 1.5f);
    // Stored as 8 bits, a level of 0.5 becomes 55.
    uint8_t bytes[4];
    ASSERT_TRUE(pack_row(bytes, sizeof bytes, DXGI_FORMAT_R8G8B8A8_UNORM, block, 1));
    // 0.214 * 255 is about 54.6, so this also shows that packing rounds to nearest; cutting off
    // the fraction would give 54.
    EXPECT_EQ(bytes[0], 55);
}

TEST(ConvertRow, CodesWithoutARowLeaveEveryBitAlone) {
    // 0 lies below the first row and 191 above the last; the others fall in gaps, such as 73
    // between 72 and 74, where a bisection ends beside a real row and must not take it.
    const PixelFormat no_row[] = {0, 70, 73, 76, 79, 82, 94, 97, 29, 87, 191};  // typeless blocks and others
    for (PixelFormat code : no_row)
        for (int direction = 0; direction < 2; ++direction) {
            alignas(16) Float4 block[16], before[16];
            fill_block(block);
            std::memcpy(before, block, sizeof block);
            // The code is tried as source, then as destination. BC4_SNORM as the other source
            // would by itself rescale and copy red, so an untouched block shows that a destination
            // without a row stops the whole conversion.
            if (direction == 0)
                convert_row(block, DXGI_FORMAT_R8G8B8A8_UNORM, code);
            else
                convert_row(block, code, DXGI_FORMAT_BC4_SNORM);
            EXPECT_EQ(std::memcmp(block, before, sizeof block), 0) << "code " << code;
        }
}

}  // namespace
}  // namespace converter
