/*
 * Checks how the code decides whether a texture's alpha is opaque throughout, the condition for
 * dropping alpha in BC1. Each test fills a set with blocks or pixels that pass, then mostly
 * changes one value and expects the answer to flip. The changed value often sits in the last block
 * or the last surface, so a check that stops early would be caught. An alpha of 0.99 or more
 * passes, and pixels that can't be read count as not opaque.
 */
#include "ops/ops.h"
#include "support/dds_file.h"

#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace converter {
namespace {

using test::Bytes;

using test::info_2d;

// Fills every block of every surface of a block-compressed set with the same block.
void fill_blocks(SurfaceSet& set, const Bytes& block) {
    // Stops before a block that would not fit completely, so the copy never runs past the buffer.
    for (uint64_t i = 0; i + block.size() <= set.buffer_size; i += block.size())
        std::memcpy(set.buffer + i, block.data(), block.size());
}

TEST(OpaqueTest, FormatsWithoutAlphaPassWithoutLookingAtPixels) {
    // None of these formats stores an alpha channel, so the format alone settles the answer.
    for (PixelFormat f : {DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_BC4_SNORM}) {
        SurfaceSet set;
        ASSERT_EQ(set.initialise(info_2d(f, 8, 8)), S_OK);
        std::memset(set.buffer, 0, set.buffer_size);
        set.surfaces[0].pixels = nullptr;  // would fail the test if it were read
        EXPECT_TRUE(is_alpha_all_opaque(set)) << f;
        set.surfaces[0].pixels = set.buffer;
    }
}

TEST(OpaqueTest, Bc1TransparentEntryOnlyInThreeColourBlocks) {
    SurfaceSet set;
    // 8 x 8 pixels are four blocks of 8 bytes, so the last one starts at byte 24.
    ASSERT_EQ(set.initialise(info_2d(DXGI_FORMAT_BC1_UNORM, 8, 8)), S_OK);
    fill_blocks(set, test::color_block(0xF800, 0x001F, 3));  // c0 > c1: four colours, index 3 is opaque
    EXPECT_TRUE(is_alpha_all_opaque(set));
    const Bytes three = test::color_block(0x001F, 0xF800, 3);  // c0 <= c1: index 3 is transparent black
    std::memcpy(set.buffer + 24, three.data(), 8);             // the last of the four blocks
    EXPECT_FALSE(is_alpha_all_opaque(set));
    // Index 2 of a three-colour block is the opaque midpoint. The block mode alone must not fail
    // the texture; index 3 has to be used.
    const Bytes three_opaque = test::color_block(0x001F, 0xF800, 2);
    std::memcpy(set.buffer + 24, three_opaque.data(), 8);
    EXPECT_TRUE(is_alpha_all_opaque(set));
}

TEST(OpaqueTest, PixelsOutsideAPartialEdgeBlockDoNotCount) {
    SurfaceSet set;
    // One 4 x 4 block stores this 2 x 2 surface, so twelve of its texels lie outside and must be
    // ignored although their alpha is 0.
    ASSERT_EQ(set.initialise(info_2d(DXGI_FORMAT_BC3_UNORM, 2, 2)), S_OK);
    uint8_t codes[16];
    for (int i = 0; i < 16; ++i) codes[i] = ((i % 4) < 2 && (i / 4) < 2) ? 1 : 0;  // code 1 = a1 = 255 inside
    fill_blocks(set, test::bc3_block(0, 255, codes, test::color_block(0xFFFF, 0)));
    EXPECT_TRUE(is_alpha_all_opaque(set));
    codes[5] = 0;  // pixel (1, 1) is inside the 2x2 surface
    fill_blocks(set, test::bc3_block(0, 255, codes, test::color_block(0xFFFF, 0)));
    EXPECT_FALSE(is_alpha_all_opaque(set));
}

TEST(OpaqueTest, DecidesOnTheLastMipOfTheLastArrayItem) {
    SurfaceSet set;
    // Five levels for three items make 15 surfaces, and the last of them is a 1x1 level.
    ASSERT_EQ(set.initialise(info_2d(DXGI_FORMAT_BC2_UNORM, 16, 16, 0, 3)), S_OK);
    fill_blocks(set, test::bc2_block_uniform(15, test::color_block(0x1234, 0x0042)));
    EXPECT_TRUE(is_alpha_all_opaque(set));
    uint8_t alpha[16];
    std::memset(alpha, 15, sizeof alpha);
    // 14 of 15 is about 0.933, below the limit. The change goes to texel 0 because it is the only
    // one inside a 1x1 surface.
    alpha[0] = 14;
    const Bytes last = test::bc2_block(alpha, test::color_block(0x1234, 0x0042));
    const Surface& smallest = set.surfaces[set.surface_count - 1];
    ASSERT_EQ(smallest.width, 1u);
    std::memcpy(smallest.pixels, last.data(), 16);
    EXPECT_FALSE(is_alpha_all_opaque(set));
}

TEST(OpaqueTest, EightBitAlphaThresholdLiesBetween252And253) {
    for (PixelFormat f : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}) {
        SurfaceSet set;
        ASSERT_EQ(set.initialise(info_2d(f, 5, 3, 0, 2)), S_OK);
        // 253 / 255 is about 0.992 and passes, 252 / 255 is about 0.988 and fails. Both layouts
        // keep alpha in the fourth byte.
        for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = (i % 4 == 3) ? 253 : 7;
        EXPECT_TRUE(is_alpha_all_opaque(set));
        set.surfaces[set.surface_count - 1].pixels[3] = 252;
        EXPECT_FALSE(is_alpha_all_opaque(set));
    }
    // BC3 alpha endpoints: 253/255 passes, 252/255 fails.
    SurfaceSet set;
    ASSERT_EQ(set.initialise(info_2d(DXGI_FORMAT_BC3_UNORM, 4, 4)), S_OK);
    // Code 0 takes the first endpoint, so every texel gets exactly the alpha given there.
    const uint8_t zeros[16] = {};
    fill_blocks(set, test::bc3_block(253, 253, zeros, test::color_block(0, 0)));
    EXPECT_TRUE(is_alpha_all_opaque(set));
    fill_blocks(set, test::bc3_block(252, 252, zeros, test::color_block(0, 0)));
    EXPECT_FALSE(is_alpha_all_opaque(set));
}

TEST(OpaqueTest, FloatAlphaNanPassesAndBelowThresholdFails) {
    SurfaceSet set;
    ASSERT_EQ(set.initialise(info_2d(DXGI_FORMAT_R32G32B32A32_FLOAT, 3, 2)), S_OK);
    float* px = reinterpret_cast<float*>(set.buffer);
    for (int i = 0; i < 6 * 4; ++i) px[i] = 1.0f;
    // Entry 7 is the alpha of the second pixel, entry 23 that of the sixth and last. Every
    // comparison with NaN is false, so a test for values below the limit doesn't catch it.
    px[7] = std::nanf("");
    EXPECT_TRUE(is_alpha_all_opaque(set));
    px[23] = 0.98f;
    EXPECT_FALSE(is_alpha_all_opaque(set));
    px[23] = 0.99f;  // exactly the threshold passes
    EXPECT_TRUE(is_alpha_all_opaque(set));
}

TEST(OpaqueTest, RowsThatCannotBeReadCountAsNotOpaque) {
    SurfaceSet set;
    ASSERT_EQ(set.initialise(info_2d(DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 4)), S_OK);
    // These bytes would be fully opaque if they were read as RGBA8, so the refusal comes from the
    // typeless format.
    std::memset(set.buffer, 0xFF, set.buffer_size);
    EXPECT_FALSE(is_alpha_all_opaque(set));
    // Zero initialisation leaves the pixel pointer null. The block check must answer false here
    // and not read through it.
    Surface no_pixels{};
    no_pixels.format = DXGI_FORMAT_BC3_UNORM;
    EXPECT_FALSE(is_block_surface_opaque(no_pixels));
}

}  // namespace
}  // namespace converter
