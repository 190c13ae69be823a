// The fast texture walks (vector kernels, alpha without colours, and the job's fused decompress-and-compress)
// against the plain walks written out from the scalar codecs, on textures of awkward sizes and every block format.
#include "bc/block_alpha.h"
#include "bc/decoders.h"
#include "bc/simd.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "support/reference_walks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace converter {
namespace {

using test::reference_block_surface_opaque;
using test::reference_compress;
using test::reference_decompress;

// Sizes with every kind of edge: single pixels, partial columns, partial rows, both, and whole blocks.
struct Size {
    // Both are in pixels, not blocks: 5 x 7 takes 2 x 2 blocks, whose last column holds one pixel
    // and last row three that lie inside the surface.
    uint64_t width, height;
};
constexpr Size kSizes[] = {{1, 1}, {2, 3}, {4, 4}, {5, 7}, {13, 9}, {64, 8}, {37, 21}, {130, 66}};

// Returns a value, so it has to use EXPECT: gtest's ASSERT macros only compile in functions
// returning void. The set is handed back even if initialise fails.
SurfaceSet make_texture(PixelFormat format, Size size, uint64_t mips, std::mt19937& rng) {
    SurfaceSet set;
    TextureInfo info;
    info.width = size.width;
    info.height = size.height;
    info.depth = 1;
    info.array_size = 1;
    info.mip_levels = mips;
    info.format = format;
    info.dimension = texture_2d;
    EXPECT_EQ(set.initialise(info), S_OK);
    // One draw per byte from a generator with a fixed seed, so each run sees the same textures.
    // Adding a size or a format shifts the bytes of every later texture in that test.
    for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = static_cast<uint8_t>(rng());
    return set;
}

TEST(SimdWalks, AlphaMasksEqualTheDecodersAlphaBelowTheThreshold) {
    struct Case {
        const char* name;
        BlockDecoder decode;
        // Bit i answers for pixel i, counted along the rows, and is set when its alpha is strictly
        // below the threshold.
        uint32_t (*alpha_below)(const uint8_t*, float);
    };
    const Case cases[] = {{"BC1", decode_bc1_block, bc1_alpha_below},
                          {"BC2", decode_bc2_block, bc2_alpha_below},
                          {"BC3", decode_bc3_block, bc3_alpha_below},
                          {"BC7", decode_bc7_block, bc7_alpha_below}};
    std::mt19937 rng(3);
    for (const Case& c : cases)
        for (int n = 0; n < 200000; ++n) {
            uint8_t block[16];
            for (uint8_t& v : block) v = static_cast<uint8_t>(rng());
            // Remainders 4 to 7 stay fully random, so of the 200000 blocks per format each shape
            // below gets 25000 and random ones 100000.
            switch (n % 8) {  // the shapes that take the shortcuts
            // Read as BC1, these bytes are c0 = c1 = 0xFFFF with every index 3, the transparent
            // entry of a three-colour block, so all sixteen pixels have alpha 0.
            case 0: std::memset(block, 0xFF, 8); break;                 // BC2 all 15; BC3 a0 = a1 = 255
            // BC7 takes its mode from the lowest set bit of the first byte, so 1 << m gives
            // exactly mode m.
            case 1: block[0] = static_cast<uint8_t>(1u << (rng() % 8)); break;  // every BC7 mode
            case 2: block[0] = 0; break;                                // invalid BC7 block
            case 3: block[1] = block[0]; break;                         // BC3 six-value ramp, a0 = a1
            default: break;
            }
            alignas(16) Float4 px[16];
            c.decode(px, block);
            // The comparison is strict, so at 1.0 an opaque pixel stays out while 254/255 is in.
            // At 0.99, 254/255 (0.996) is out too. 1.5 lies above every alpha, so the mask must be
            // 0xFFFF.
            for (float threshold : {0.99f, 0.5f, 1.0f, 1.5f}) {
                uint32_t expected = 0;
                for (uint32_t i = 0; i < 16; ++i)
                    if (px[i].a < threshold) expected |= 1u << i;
                ASSERT_EQ(c.alpha_below(block, threshold), expected) << c.name << " block " << n << " at " << threshold;
            }
        }
}

TEST(SimdWalks, DecompressionMatchesThePlainWalkForEveryBlockFormatAndEdge) {
    const PixelFormat formats[] = {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC2_UNORM,
                                   DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM};
    std::mt19937 rng(11);
    for (PixelFormat format : formats)
        for (Size size : kSizes) {
            SurfaceSet source = make_texture(format, size, 0, rng);
            SurfaceSet result;
            ASSERT_EQ(decompress_texture(source.surfaces, source.surface_count, source.info, result), S_OK);
            for (uint64_t i = 0; i < source.surface_count; ++i) {
                const Surface& s = result.surfaces[i];
                std::vector<uint8_t> actual(s.width * s.height * 4);
                // The reference is packed without gaps, so rows are copied one by one to drop
                // whatever padding the row pitch adds; 5 x 7 gives 140 bytes.
                for (uint64_t y = 0; y < s.height; ++y)
                    std::memcpy(&actual[y * s.width * 4], s.pixels + y * s.row_pitch, s.width * 4);
                ASSERT_EQ(actual, reference_decompress(source.surfaces[i]))
                    << "format " << format << ", " << size.width << "x" << size.height << " level " << i;
            }
        }
}

TEST(SimdWalks, CompressionMatchesThePlainWalkAtEveryEdge) {
    std::mt19937 rng(12);
    for (Size size : kSizes) {
        SurfaceSet source = make_texture(DXGI_FORMAT_R8G8B8A8_UNORM, size, 0, rng);
        SurfaceSet result;
        ASSERT_EQ(compress_texture(source.surfaces, source.surface_count, source.info, result), S_OK);
        for (uint64_t i = 0; i < source.surface_count; ++i) {
            const Surface& s = source.surfaces[i];
            // The whole slice is taken, so the vector comparison checks the size as well as the
            // bytes: 5 x 7 is four BC1 blocks, 32 bytes.
            const std::vector<uint8_t> actual(result.surfaces[i].pixels,
                                              result.surfaces[i].pixels + result.surfaces[i].slice_pitch);
            // The reference gets no row pitch, so this relies on the source rows being laid out
            // without gaps.
            ASSERT_EQ(actual, reference_compress(s.pixels, s.width, s.height))
                << size.width << "x" << size.height << " level " << i;
        }
    }
}

// The job's single walk must give the bytes of compressing what decompression gives, for formats with and
// without run decoders (the others decode block by block into the strip).
TEST(SimdWalks, FusedReencodingEqualsDecompressingThenCompressing) {
    const PixelFormat formats[] = {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM,  DXGI_FORMAT_BC2_UNORM_SRGB,
                                   DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC4_SNORM,  DXGI_FORMAT_BC5_UNORM,
                                   DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC7_UNORM};
    std::mt19937 rng(13);
    for (PixelFormat format : formats)
        for (Size size : kSizes) {
            SurfaceSet source = make_texture(format, size, 0, rng);
            SurfaceSet result;
            bool in_compression = true;
            // Without vector kernels the fused walk must decline every set; that refusal is then
            // all this test checks.
            if (best_block_kernels() == nullptr) {
                EXPECT_FALSE(reencode_applies(source));
                continue;
            }
            ASSERT_TRUE(reencode_applies(source));
            ASSERT_EQ(reencode_texture_bc1(source, result, in_compression), S_OK);
            ASSERT_EQ(result.surface_count, source.surface_count);
            // This holds for the BC2_UNORM_SRGB source too: the result is plain BC1_UNORM, not its
            // sRGB variant.
            EXPECT_EQ(result.info.format, static_cast<PixelFormat>(DXGI_FORMAT_BC1_UNORM));
            EXPECT_EQ(result.info.mip_levels, source.info.mip_levels);
            for (uint64_t i = 0; i < source.surface_count; ++i) {
                const Surface& s = source.surfaces[i];
                // The expected bytes pass through 8-bit RGBA, so its rounding is part of the
                // contract. Encoding the decoded floats directly could give other blocks, notably
                // for BC6H.
                const std::vector<uint8_t> rgba = reference_decompress(s);
                const std::vector<uint8_t> actual(result.surfaces[i].pixels,
                                                  result.surfaces[i].pixels + result.surfaces[i].slice_pitch);
                ASSERT_EQ(actual, reference_compress(rgba.data(), s.width, s.height))
                    << "format " << format << ", " << size.width << "x" << size.height << " level " << i;
            }
        }
}

// A surface whose rows are not laid out as a loaded set lays them out is left to the plain walks.
TEST(SimdWalks, UnusualLayoutsAreLeftToThePlainWalks) {
    std::mt19937 rng(14);
    SurfaceSet source = make_texture(DXGI_FORMAT_BC1_UNORM, {16, 16}, 1, rng);
    Surface odd = source.surfaces[0];
    odd.row_pitch += 8;  // a gap after every block row
    // 16 x 16 in BC1 is four block rows of 32 bytes, 128 in all. With the pitch now 40, three rows
    // make 120, which stays within those bytes but is not the 160 that four rows would need.
    odd.slice_pitch = odd.row_pitch * 3;
    SurfaceSet rgba = make_texture(DXGI_FORMAT_R8G8B8A8_UNORM, {16, 16}, 1, rng);
    HRESULT hr = S_OK;
    EXPECT_FALSE(decompress_surface_fast(odd, rgba.surfaces[0], hr));
    Surface short_target = source.surfaces[0];
    // One block short: 120 bytes where the sixteen blocks need 128.
    short_target.slice_pitch -= 8;
    EXPECT_FALSE(compress_surface_fast(rgba.surfaces[0], short_target, hr));
    Surface* saved = source.surfaces;
    // The set only borrows this stack object, so its own array must be put back before it is
    // destroyed. The check in between is an EXPECT because a failing ASSERT would return before
    // that happens.
    source.surfaces = &odd;
    EXPECT_FALSE(reencode_applies(source));
    source.surfaces = saved;
}

// Decompression would refuse to describe the 8-bit image of a texture this large (its size passes 64 bits) although
// the BC1 result would fit; the fused walk must fail the same way: as a decompression failure, result released.
TEST(SimdWalks, FusedWalkFailsLikeDecompressionWhenTheEightBitImageCannotBeDescribed) {
    if (best_block_kernels() == nullptr) GTEST_SKIP() << "no fused walk in this build";
    Surface huge{};
    // As RGBA8 this is 2^31 x 2^31 x 4 = 2^64 bytes, one more than 64 bits can hold. As BC1 it is
    // 2^29 x 2^29 blocks of 8 bytes, 2^61, which fits.
    huge.width = huge.height = uint64_t{1} << 31;
    huge.format = DXGI_FORMAT_BC1_UNORM;
    SurfaceSet source;
    source.info = {huge.width, huge.height, 1, 1, 1, 0, 0, DXGI_FORMAT_BC1_UNORM, texture_2d};
    source.surface_count = 1;
    source.surfaces = &huge;
    SurfaceSet result;
    std::mt19937 rng(16);
    // The result starts out holding a real texture, so the null pointers checked at the end show
    // that the failing call released it.
    SurfaceSet previous = make_texture(DXGI_FORMAT_BC1_UNORM, {4, 4}, 1, rng);
    result = static_cast<SurfaceSet&&>(previous);
    // Starts as true so that the false expected below must have been written by the call.
    bool in_compression = true;
    EXPECT_EQ(reencode_texture_bc1(source, result, in_compression), E_INVALIDARG);
    EXPECT_FALSE(in_compression);
    EXPECT_EQ(result.surfaces, nullptr);
    EXPECT_EQ(result.buffer, nullptr);
    source.surfaces = nullptr;  // not owned
    source.surface_count = 0;
}

TEST(SimdWalks, OpaqueTestAgreesWithDecodingEveryBlockInsideTheSurface) {
    const PixelFormat formats[] = {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM,
                                   DXGI_FORMAT_BC7_UNORM};
    std::mt19937 rng(15);
    int opaque_seen = 0, transparent_seen = 0;
    for (PixelFormat format : formats)
        for (Size size : kSizes)
            for (int trial = 0; trial < 40; ++trial) {
                // A single level, because the reference below looks at the first surface alone.
                SurfaceSet set = make_texture(format, size, 1, rng);
                // Mostly opaque blocks, so that both answers come up and the edge pixels decide some of them.
                const size_t block_bytes = test::reference_codec(format).block_bytes;
                for (uint64_t at = 0; at + block_bytes <= set.buffer_size; at += block_bytes) {
                    uint8_t* b = set.buffer + at;
                    // About one block in eight stays random. A 1 x 1 texture has one block and is
                    // usually opaque; 130 x 66 has 33 x 17 = 561, so some 70 stay random.
                    if (rng() % 8 == 0) continue;
                    // High bytes of 0xFF and 0 make c0 at least 0xFF00 and c1 at most 0x00FF. With
                    // c0 > c1 the block has four colours and no transparent entry.
                    if (format == DXGI_FORMAT_BC1_UNORM && b[0] <= b[2] && b[1] <= b[3]) b[1] = 0xFF, b[3] = 0;
                    if (format == DXGI_FORMAT_BC2_UNORM) std::memset(b, 0xFF, 8);
                    // With a0 = a1 = 255 the ramp has six values, and only code 6 gives alpha 0.
                    // The two zeroed index bytes fix pixels 0 to 4 at code 0, opaque; pixels 5 to
                    // 15 can still draw code 6, and count only if they lie inside the surface.
                    if (format == DXGI_FORMAT_BC3_UNORM) b[0] = b[1] = 0xFF, b[2] = b[3] = 0;
                    // Modes 0 to 3 store no alpha, so these blocks decode as opaque.
                    if (format == DXGI_FORMAT_BC7_UNORM) b[0] = static_cast<uint8_t>(1u << (rng() % 4));
                }
                const bool expected = reference_block_surface_opaque(set.surfaces[0]);
                (expected ? opaque_seen : transparent_seen)++;
                ASSERT_EQ(is_alpha_all_opaque(set), expected)
                    << "format " << format << ", " << size.width << "x" << size.height << " trial " << trial;
            }
    // Guards the test itself: if the 1280 textures nearly all gave one answer, the comparisons
    // above would pass while proving little.
    EXPECT_GT(opaque_seen, 20);
    EXPECT_GT(transparent_seen, 20);
}

}  // namespace
}  // namespace converter
