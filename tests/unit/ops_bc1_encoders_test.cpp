// The encoder choice of the texture walks: compression (plain walk, fast walk, shared among threads) and the fused
// re-encoding give, with each BC1 encoder, exactly that encoder's blocks of the padded pixels, edge blocks included.
#include "bc/bc1_encoder.h"
#include "bc/bc1_encoders.h"
#include "bc/bc1_hq_encoder.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "support/reference_walks.h"
#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

// Pairs the choice handed to the texture walks with the block function that must give the same
// bytes when called directly.
struct Encoder {
    const char* name;
    Bc1Encoder choice;
    void (*block)(uint8_t*, const Float4*);
};
const Encoder kEncoders[] = {{"library", Bc1Encoder::library, encode_bc1_block},
                             {"high quality", Bc1Encoder::high_quality, encode_bc1_hq_block},
                             {"exhaustive", Bc1Encoder::exhaustive, encode_bc1_exhaustive_block}};

// One thread, and three threads sharing chunks of two blocks, so that even these small textures are split.
const WalkThreads kThreads[] = {{1, 0}, {3, 2}};

// Labels a failed comparison with encoder, thread count and surface, since the nested loops share
// one assertion.
std::string where(const Encoder& e, const WalkThreads& t, uint64_t surface) {
    return std::string(e.name) + ", " + std::to_string(t.count) + " threads, surface " + std::to_string(surface);
}

// A surface's pixels as tightly packed RGBA8, from RGBA8 or BGRA8.
std::vector<uint8_t> tight_rgba(const Surface& s) {
    // The output has no gaps between rows, whereas the source is addressed through `row_pitch`,
    // which may be larger than the width times four.
    std::vector<uint8_t> out(s.width * s.height * 4);
    for (uint64_t y = 0; y < s.height; ++y)
        for (uint64_t x = 0; x < s.width; ++x) {
            const uint8_t* p = s.pixels + y * s.row_pitch + 4 * x;
            uint8_t* q = &out[(y * s.width + x) * 4];
            // BGRA8 keeps blue in byte 0 and red in byte 2, so these two change places; green and
            // alpha stay put.
            const bool bgra = s.format == DXGI_FORMAT_B8G8R8A8_UNORM;
            q[0] = bgra ? p[2] : p[0], q[1] = p[1], q[2] = bgra ? p[0] : p[2], q[3] = p[3];
        }
    return out;
}

TEST(Bc1EncoderChoice, CompressionGivesEachEncodersBlocksOnEveryWalk) {
    // RGBA8 takes the fast walk where the vector kernels are on; BGRA8 always the plain one.
    for (const PixelFormat format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}) {
        // The size leaves edge blocks in both directions: 37 is nine blocks and one column, 19 is
        // four blocks and three rows. With 0 mips asked for, the full chain follows (18x9, 9x4,
        // 4x2, 2x1, 1x1), for two array items.
        SurfaceSet source;
        ASSERT_EQ(source.initialise(test::info_2d(format, 37, 19, 0, 2)), S_OK);
        std::mt19937 rng(15);
        // Every fourth byte is alpha and stays at 255; the colour bytes range from 0 to 96. The
        // fixed seed gives the same pixels on each run.
        for (uint64_t i = 0; i < source.buffer_size; ++i) source.buffer[i] = uint8_t(i % 4 == 3 ? 255 : rng() % 97);
        for (const Encoder& e : kEncoders)
            for (const WalkThreads& t : kThreads) {
                SurfaceSet result;
                ASSERT_EQ(compress_texture(source.surfaces, source.surface_count, source.info, result, t, e.choice),
                          S_OK);
                // Checked before the loop below, which uses the source's count to index the
                // result.
                ASSERT_EQ(result.surface_count, source.surface_count);
                for (uint64_t i = 0; i < source.surface_count; ++i) {
                    const Surface& s = source.surfaces[i];
                    // The reference works from the tight RGBA copy for both formats, so BGRA8 must
                    // give the blocks of the same colours in RGBA order. The temporary vector
                    // lives until the call has returned, which keeps its pointer valid.
                    const std::vector<uint8_t> expected =
                        test::reference_compress(tight_rgba(s).data(), s.width, s.height, e.block);
                    // One comparison over the whole surface, so the result's block rows must also
                    // lie without gaps.
                    ASSERT_EQ(0, std::memcmp(result.surfaces[i].pixels, expected.data(), expected.size()))
                        << "format " << format << ", " << where(e, t, i);
                }
            }
    }
}

TEST(Bc1EncoderChoice, FusedReencodingGivesTheTwoStepsBytesWithEachEncoder) {
    for (const PixelFormat format : {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC7_UNORM}) {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(test::info_2d(format, 37, 19, 0, 2)), S_OK);
        std::mt19937 rng(16);
        // Unlike the compression test, alpha is random too, and a BC7 block may start with byte 0,
        // which names no mode. Both paths have to treat such blocks alike.
        for (uint64_t i = 0; i < source.buffer_size; ++i) source.buffer[i] = uint8_t(rng());
        // The skip returns from the whole test and not just from this pass of the loop.
        if (!reencode_applies(source)) GTEST_SKIP() << "no vector kernels in this build: no fused walk";
        SurfaceSet rgba;
        // The reference path: decompress once, then compress the same RGBA8 pixels with each
        // encoder. The fused call has to match it without giving out the pixels in between.
        ASSERT_EQ(decompress_texture(source.surfaces, source.surface_count, source.info, rgba), S_OK);
        for (const Encoder& e : kEncoders) {
            SurfaceSet two_steps;
            ASSERT_EQ(compress_texture(rgba.surfaces, rgba.surface_count, rgba.info, two_steps, {}, e.choice), S_OK);
            for (const WalkThreads& t : kThreads) {
                SurfaceSet fused;
                bool in_compression = false;
                ASSERT_EQ(reencode_texture_bc1(source, fused, in_compression, t, e.choice), S_OK);
                // Equal sizes come first, since the loop takes its count and lengths from `fused`
                // but reads `two_steps` as well.
                ASSERT_EQ(fused.buffer_size, two_steps.buffer_size);
                for (uint64_t i = 0; i < fused.surface_count; ++i)
                    ASSERT_EQ(0, std::memcmp(fused.surfaces[i].pixels, two_steps.surfaces[i].pixels,
                                             fused.surfaces[i].slice_pitch))
                        << "format " << format << ", " << where(e, t, i);
            }
        }
    }
}

}  // namespace
}  // namespace converter
