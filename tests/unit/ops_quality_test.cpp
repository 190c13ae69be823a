// The quality measure against a plain model of it: every pixel of both images unpacked (blocks decoded) and packed to
// 8-bit RGBA, the RGB differences squared and summed. The measure's own paths (bytes copied for the 32-bit layouts,
// blocks through the vector decoders, windows of columns) must give the model's figure on every shape and format.
#include "bc/decoders.h"
#include "ops/ops.h"
#include "ops/quality.h"
#include "ops/walk.h"
#include "rows/rows.h"

#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

// Pixel (x, y) of a surface as 8-bit RGBA, through the row unpacker or the block decoder and the packer.
void model_pixel(const Surface& s, uint64_t x, uint64_t y, uint8_t* rgba) {
    alignas(16) Float4 px[16];
    Float4 one{};
    if (is_compressed(s.format)) {
        const BlockCodec codec = block_codec(s.format);
        codec.decode(px, s.pixels + (y / 4) * s.row_pitch + (x / 4) * codec.block_bytes);
        one = px[(y % 4) * 4 + x % 4];
    } else {
        const uint64_t bytes = bits_per_pixel(s.format) / 8;
        ASSERT_TRUE(unpack_row(px, 1, s.pixels + y * s.row_pitch + x * bytes, bytes, s.format));
        one = px[0];
    }
    ASSERT_TRUE(pack_row(rgba, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &one, 1));
}

uint64_t model_error(const Surface& a, const Surface& b) {
    uint64_t sum = 0;
    for (uint64_t y = 0; y < a.height; ++y)
        for (uint64_t x = 0; x < a.width; ++x) {
            uint8_t p[4], q[4];
            model_pixel(a, x, y, p);
            model_pixel(b, x, y, q);
            for (int c = 0; c < 3; ++c) sum += uint64_t((int(p[c]) - int(q[c])) * (int(p[c]) - int(q[c])));
        }
    return sum;
}

TEST(Quality, EveryPathGivesThePlainModelsFigure) {
    const PixelFormat sources[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                   DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B4G4R4A4_UNORM};
    // Wider than one window of columns, not a multiple of it, short edges.
    const std::pair<uint64_t, uint64_t> sizes[] = {{600, 9}, {260, 30}, {7, 5}};
    std::mt19937 rng(24);
    for (const PixelFormat format : sources)
        for (const auto& [width, height] : sizes) {
            SurfaceSet source;
            ASSERT_EQ(source.initialise(test::info_2d(format, width, height, 1, 1)), S_OK);
            for (uint64_t i = 0; i < source.buffer_size; ++i) source.buffer[i] = static_cast<uint8_t>(rng());
            for (const PixelFormat target : {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC7_UNORM}) {
                SurfaceSet blocks;
                ASSERT_EQ(blocks.initialise(test::info_2d(target, width, height, 1, 1)), S_OK);
                for (uint64_t i = 0; i < blocks.buffer_size; ++i) blocks.buffer[i] = static_cast<uint8_t>(rng());
                const std::string name = "format " + std::to_string(format) + " against " + std::to_string(target) +
                                         ", " + std::to_string(width) + " x " + std::to_string(height);
                const uint64_t expected = model_error(source.surfaces[0], blocks.surfaces[0]);
                for (const WalkThreads threads : {WalkThreads{1, 0}, WalkThreads{6, 1}}) {
                    uint64_t error = 0, samples = 0;
                    ASSERT_TRUE(rgb_squared_error(source.surfaces[0], blocks.surfaces[0], error, samples, threads))
                        << name;
                    EXPECT_EQ(error, expected) << name << ", " << threads.count << " threads";
                    EXPECT_EQ(samples, width * height * 3) << name;
                    // Either way round.
                    ASSERT_TRUE(rgb_squared_error(blocks.surfaces[0], source.surfaces[0], error, samples, threads));
                    EXPECT_EQ(error, expected) << name << ", reversed";
                }
            }
        }
}

// The job measures a texture re-encoded in one walk (vector kernels on) against its block-compressed source, and
// otherwise against the decompressed image: the figure must be the same, so a block source reads as decompression
// stores it (BC4 grey, signed values remapped, sRGB linearised). A BC4 texture measured as red alone against its grey
// BC1 result kept about 7 dB and fell below the quality floor.
TEST(Quality, BlockSourcesReadAsDecompressionStoresThem) {
    const PixelFormat formats[] = {DXGI_FORMAT_BC4_UNORM,      DXGI_FORMAT_BC4_SNORM,      DXGI_FORMAT_BC4_TYPELESS,
                                   DXGI_FORMAT_BC5_UNORM,      DXGI_FORMAT_BC5_SNORM,      DXGI_FORMAT_BC6H_SF16,
                                   DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB,
                                   DXGI_FORMAT_BC1_UNORM,      DXGI_FORMAT_BC7_UNORM};
    std::mt19937 rng(46);
    for (const PixelFormat format : formats) {
        SurfaceSet blocks, decoded;
        ASSERT_EQ(blocks.initialise(test::info_2d(format, 14, 9, 1, 1)), S_OK);
        for (uint64_t i = 0; i < blocks.buffer_size; ++i) blocks.buffer[i] = static_cast<uint8_t>(rng());
        ASSERT_EQ(decompress_texture(blocks.surfaces, blocks.surface_count, blocks.info, decoded), S_OK);
        for (const WalkThreads threads : {WalkThreads{1, 0}, WalkThreads{6, 1}}) {
            uint64_t error = 1, samples = 0;
            ASSERT_TRUE(rgb_squared_error(blocks.surfaces[0], decoded.surfaces[0], error, samples, threads)) << format;
            EXPECT_EQ(error, 0u) << "format " << format << ", " << threads.count << " threads";
            EXPECT_EQ(samples, 14u * 9u * 3u);
        }
    }
}

TEST(Quality, ImagesThatCannotBeComparedAreRefused) {
    SurfaceSet a, b, c;
    ASSERT_EQ(a.initialise(test::info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 1)), S_OK);
    ASSERT_EQ(b.initialise(test::info_2d(DXGI_FORMAT_BC1_UNORM, 8, 4, 1, 1)), S_OK);
    ASSERT_EQ(c.initialise(test::info_2d(DXGI_FORMAT_R1_UNORM, 8, 8, 1, 1)), S_OK);
    uint64_t error = 1, samples = 1;
    EXPECT_FALSE(rgb_squared_error(a.surfaces[0], b.surfaces[0], error, samples, WalkThreads{4, 1}));  // sizes
    EXPECT_EQ(samples, 0u);
    EXPECT_FALSE(rgb_squared_error(a.surfaces[0], c.surfaces[0], error, samples));  // pixels of a bit
    EXPECT_EQ(psnr_db(0, 12), INFINITY);
    EXPECT_NEAR(psnr_db(12, 12), 10.0 * std::log10(255.0 * 255.0), 1e-9);
}

}  // namespace
}  // namespace converter
