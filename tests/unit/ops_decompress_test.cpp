/*
 * Checks block decompression to RGBA8 against the block decoders called one pixel at a time.
 * Sources are filled with random or chosen blocks and decompressed as whole textures. Each target
 * pixel is then compared with its own block decoded, converted and packed separately. Further
 * tests fix the treatment of typeless, sRGB and signed formats, the shape of the result, and what
 * becomes of it on an error: untouched when the arguments are refused, released when the surfaces
 * don't fit the description.
 */
#include "bc/decoders.h"
#include "ops/ops.h"
#include "rows/rows.h"
#include "support/dds_file.h"

#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace converter {
namespace {

using test::Bytes;

using test::info_2d;

size_t block_bytes(PixelFormat f) {
    // Mapping to the typed format first lets typeless formats share the test: 70 is handled as 71
    // and 79 as 80. BC1 (71, 72) and BC4 (80, 81) have 8-byte blocks, the other block formats 16.
    const PixelFormat t = typed_block_format(f);
    return (t == 71 || t == 72 || t == 80 || t == 81) ? 8 : 16;
}

// Random block bytes everywhere, except that BC7 blocks keep a valid mode byte.
void fill_random(SurfaceSet& set, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = static_cast<uint8_t>(rng());
    // A BC7 block's mode is the position of the lowest set bit in its first byte. Setting bit 6
    // turns the invalid byte 0 into mode 6 and leaves a byte with a lower bit set in its mode. The
    // sRGB format is named separately because the mapping turns only typeless into UNORM.
    if (typed_block_format(set.info.format) == DXGI_FORMAT_BC7_UNORM ||
        set.info.format == DXGI_FORMAT_BC7_UNORM_SRGB)
        for (uint64_t i = 0; i < set.buffer_size; i += 16) set.buffer[i] |= 0x40;
}

// What one pixel of the target must hold: its block decoded, adjusted and packed on its own.
void expected_pixel(const Surface& source, uint64_t x, uint64_t y, BlockDecoder decode, uint8_t out[4]) {
    const size_t bytes = block_bytes(source.format);
    alignas(16) Float4 block[16];
    // The division finds the block and the remainder the texel in it: pixel (5, 2) lies in block
    // (1, 0) at entry 2 * 4 + 1 = 9.
    decode(block, source.pixels + (y / 4) * source.row_pitch + (x / 4) * bytes);
    convert_row(block, DXGI_FORMAT_R8G8B8A8_UNORM, typed_block_format(source.format));
    // ASSERT needs a function returning void, which is why the pixel comes back through `out`.
    ASSERT_TRUE(pack_row(out, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &block[(y % 4) * 4 + (x % 4)], 1));
}

BlockDecoder decoder_of(PixelFormat f) {
    // The numbers are the typed DXGI values, so a typeless format must be mapped before the
    // switch. Whatever isn't listed gets the BC7 decoder, so only block formats may be passed in.
    switch (typed_block_format(f)) {
    case 71: case 72: return decode_bc1_block;
    case 74: case 75: return decode_bc2_block;
    case 77: case 78: return decode_bc3_block;
    case 80: return decode_bc4u_block;
    case 81: return decode_bc4s_block;
    case 83: return decode_bc5u_block;
    case 84: return decode_bc5s_block;
    case 95: return decode_bc6h_uf16_block;
    case 96: return decode_bc6h_sf16_block;
    default: return decode_bc7_block;
    }
}

TEST(Decompress, RefusesEmptyAndUncompressedSourcesLeavingResultAlone) {
    SurfaceSet source;
    ASSERT_EQ(source.initialise(info_2d(DXGI_FORMAT_BC1_UNORM, 4, 4)), S_OK);
    SurfaceSet result;
    ASSERT_EQ(result.initialise(info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2)), S_OK);
    // Kept to show at the end that neither refused call replaced or freed the buffer the caller
    // already had.
    uint8_t* kept = result.buffer;
    EXPECT_EQ(decompress_texture(source.surfaces, 0, source.info, result), E_INVALIDARG);
    TextureInfo rgba = source.info;
    // The surfaces stay BC1; the description alone makes the call fail.
    rgba.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    EXPECT_EQ(decompress_texture(source.surfaces, 1, rgba, result), E_INVALIDARG);
    EXPECT_EQ(result.buffer, kept);
}

TEST(Decompress, EveryBlockFormatThroughTheWholeWalk) {
    // The DXGI numbers of the block formats form two runs, 70 to 84 for BC1 to BC5 and 94 to 99
    // for BC6H and BC7. Each includes the typeless variants.
    const PixelFormat formats[] = {70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 94, 95, 96, 97, 98, 99};
    const std::pair<uint64_t, uint64_t> sizes[] = {{1, 1}, {5, 5}, {6, 5}, {16, 8}};
    // Goes up with every combination, so the 21 formats, 4 sizes and 2 item counts use 168
    // different fillings, the same ones on each run.
    uint32_t seed = 1;
    for (PixelFormat f : formats)
        for (auto [w, h] : sizes)
            for (uint64_t items : {1u, 2u}) {
                SurfaceSet source;
                ASSERT_EQ(source.initialise(info_2d(f, w, h, 0, items)), S_OK);
                fill_random(source, seed++);
                SurfaceSet result;
                ASSERT_EQ(decompress_texture(source.surfaces, source.surface_count, source.info, result), S_OK);
                ASSERT_EQ(result.surface_count, source.surface_count);
                EXPECT_EQ(result.info.format, DXGI_FORMAT_R8G8B8A8_UNORM);
                EXPECT_EQ(result.info.mip_levels, source.info.mip_levels);
                // Chosen from the format under test and used for all its surfaces, independently
                // of how the walk picks its decoder.
                const BlockDecoder decode = decoder_of(f);
                for (uint64_t s = 0; s < source.surface_count; ++s) {
                    const Surface& src = source.surfaces[s];
                    const Surface& dst = result.surfaces[s];
                    ASSERT_EQ(dst.width, src.width);
                    for (uint64_t y = 0; y < src.height; ++y)
                        for (uint64_t x = 0; x < src.width; ++x) {
                            uint8_t want[4];
                            // Decodes the whole block again for each pixel. That is slow, but it
                            // shares no block loop with the code under test, so an error in
                            // addressing can't cancel out.
                            expected_pixel(src, x, y, decode, want);
                            ASSERT_EQ(0, std::memcmp(dst.pixels + y * dst.row_pitch + x * 4, want, 4))
                                << "format " << f << " " << w << "x" << h << " surface " << s << " (" << x << ", "
                                << y << ")";
                        }
                }
            }
}

TEST(Decompress, TypelessDecodesLikeUnorm) {
    SurfaceSet typeless, unorm;
    ASSERT_EQ(typeless.initialise(info_2d(DXGI_FORMAT_BC1_TYPELESS, 12, 8, 0)), S_OK);
    ASSERT_EQ(unorm.initialise(info_2d(DXGI_FORMAT_BC1_UNORM, 12, 8, 0)), S_OK);
    fill_random(typeless, 7);
    // Copying the bytes gives both sets the same blocks, so any difference in the output comes
    // from the format alone.
    std::memcpy(unorm.buffer, typeless.buffer, typeless.buffer_size);
    SurfaceSet a, b;
    ASSERT_EQ(decompress_texture(typeless.surfaces, typeless.surface_count, typeless.info, a), S_OK);
    ASSERT_EQ(decompress_texture(unorm.surfaces, unorm.surface_count, unorm.info, b), S_OK);
    ASSERT_EQ(a.buffer_size, b.buffer_size);
    EXPECT_EQ(0, std::memcmp(a.buffer, b.buffer, a.buffer_size));
}

TEST(Decompress, SrgbSourcesAreStoredLinear) {
    // Three-colour block from black to white: index 2 decodes to exactly 0.5.
    const Bytes block = test::color_block(0x0000, 0xFFFF, 2);
    // Plain UNORM stores 0.5 * 255 = 127.5 rounded to 128. For sRGB, 0.5 becomes ((0.5 + 0.055) /
    // 1.055) ^ 2.4, about 0.214, and 0.214 * 255 = 54.6 rounds to 55.
    for (auto [format, expected] : {std::pair<PixelFormat, uint8_t>{DXGI_FORMAT_BC1_UNORM, 128},
                                    std::pair<PixelFormat, uint8_t>{DXGI_FORMAT_BC1_UNORM_SRGB, 55}}) {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(info_2d(format, 4, 4)), S_OK);
        std::memcpy(source.buffer, block.data(), 8);
        SurfaceSet result;
        ASSERT_EQ(decompress_texture(source.surfaces, 1, source.info, result), S_OK);
        EXPECT_EQ(result.buffer[0], expected);
        EXPECT_EQ(result.buffer[1], expected);
        EXPECT_EQ(result.buffer[2], expected);
        // Alpha is not part of the sRGB curve and stays 255 for both formats.
        EXPECT_EQ(result.buffer[3], 255);
    }
}

TEST(Decompress, SignedBc5StoresBlueAsHalf) {
    // BC5 has no blue, so it decodes as 0. Signed values are moved from -1..1 to 0..1 for the
    // unsigned target, which makes that 0 into 0.5, stored as 128. In the unsigned format it stays
    // 0.
    for (auto [format, blue] : {std::pair<PixelFormat, uint8_t>{DXGI_FORMAT_BC5_UNORM, 0},
                                std::pair<PixelFormat, uint8_t>{DXGI_FORMAT_BC5_SNORM, 128}}) {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(info_2d(format, 4, 4)), S_OK);
        std::memset(source.buffer, 0, 16);
        SurfaceSet result;
        ASSERT_EQ(decompress_texture(source.surfaces, 1, source.info, result), S_OK);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(result.buffer[i * 4 + 2], blue) << format;
    }
}

TEST(Decompress, CubeMapWithMipsKeepsItsShape) {
    TextureInfo cube = info_2d(DXGI_FORMAT_BC3_UNORM, 8, 8, 0, 6);
    cube.misc_flags = misc_texture_cube;
    SurfaceSet source;
    ASSERT_EQ(source.initialise(cube), S_OK);
    fill_random(source, 3);
    SurfaceSet result;
    ASSERT_EQ(decompress_texture(source.surfaces, source.surface_count, source.info, result), S_OK);
    // Four levels (8, 4, 2, 1) for each of six faces. The last index, 23, is the 1x1 level of the
    // last face.
    EXPECT_EQ(result.surface_count, 24u);
    EXPECT_EQ(result.info.misc_flags, misc_texture_cube);
    EXPECT_EQ(result.info.array_size, 6u);
    EXPECT_EQ(result.surfaces[23].width, 1u);
}

TEST(Decompress, MismatchedSurfacesReleaseTheResult) {
    SurfaceSet source;
    ASSERT_EQ(source.initialise(info_2d(DXGI_FORMAT_BC1_UNORM, 8, 8, 0)), S_OK);
    std::memset(source.buffer, 0, source.buffer_size);  // surfaces before the broken one are decoded
    SurfaceSet result;
    // The 8 x 8 chain has four surfaces while the description stays the same, so passing three
    // contradicts it.
    EXPECT_EQ(decompress_texture(source.surfaces, 3, source.info, result), E_FAIL);  // count differs
    EXPECT_EQ(result.surfaces, nullptr);
    // Level 1 should be 4 wide. The width is put back before the next case, so that the null
    // pointer is then the only thing wrong.
    source.surfaces[1].width = 3;
    EXPECT_EQ(decompress_texture(source.surfaces, source.surface_count, source.info, result), E_FAIL);
    EXPECT_EQ(result.buffer, nullptr);
    source.surfaces[1].width = 4;
    source.surfaces[2].pixels = nullptr;
    EXPECT_EQ(decompress_texture(source.surfaces, source.surface_count, source.info, result), E_POINTER);
    EXPECT_EQ(result.buffer, nullptr);
}

}  // namespace
}  // namespace converter
