/*
 * Checks the texture compressors against the single-block encoders. Each test builds a source set,
 * compresses it, then gathers the pixels of a block by itself, fills up missing columns and rows,
 * encodes them and compares the bytes. Other tests cover the description carried over to the
 * result and the error codes. They also tell two kinds of failure apart: a source refused at the
 * start leaves the caller's result untouched, while a failure during the work leaves it empty.
 */
#include "bc/bc1_encoder.h"
#include "bc/bc3_encoder.h"
#include "ops/ops.h"
#include "ops/walk.h"
#include "rows/rows.h"

#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

using test::info_2d;

// A pixel that tells where it came from: its red and green hold its column and row.
void fill_positions(const Surface& s) {
    for (uint64_t y = 0; y < s.height; ++y)
        for (uint64_t x = 0; x < s.width; ++x) {
            uint8_t* p = s.pixels + y * s.row_pitch + x * 4;
            // Up to 7 columns and 6 rows these products fit a byte (6 * 40 = 240, 5 * 50 = 250),
            // so each column and row has its own value. Larger surfaces wrap round, which is
            // harmless where only the shape is checked.
            p[0] = static_cast<uint8_t>(x * 40);
            p[1] = static_cast<uint8_t>(y * 50);
            p[2] = static_cast<uint8_t>(x * 13 + y * 29);
            p[3] = 255;
        }
}

// The block the encoder must see for the block at (bx, by): columns and rows picked by the replication pattern.
std::vector<uint8_t> encode_with_pattern(const Surface& s, uint64_t bx, uint64_t by, const int (&cols)[4],
                                         const int (&rows)[4]) {
    // Here `bx` and `by` are pixel coordinates of the block's top left corner, whereas `block_at`
    // below takes block coordinates.
    alignas(16) Float4 block[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The patterns hold offsets within the block, so a repeated offset reads the same
            // source pixel again and no read leaves the surface.
            const uint8_t* p = s.pixels + (by + rows[r]) * s.row_pitch + (bx + cols[c]) * 4;
            EXPECT_TRUE(unpack_row(&block[r * 4 + c], 1, p, 4, DXGI_FORMAT_R8G8B8A8_UNORM));
        }
    std::vector<uint8_t> out(8);
    encode_bc1_block(out.data(), block);
    return out;
}

std::vector<uint8_t> block_at(const Surface& bc1, uint64_t bx, uint64_t by) {
    // In a BC1 surface `row_pitch` spans one row of blocks, that is four pixel rows, and each
    // block takes 8 bytes.
    const uint8_t* p = bc1.pixels + by * bc1.row_pitch + bx * 8;
    return std::vector<uint8_t>(p, p + 8);
}

// BC3 of the 32-bit layouts goes a run of blocks at a time from their bytes: every block, on every level (whole,
// short and narrow ones, padded), is what the block encoder makes of the unpacked, padded pixels, for RGBA and BGRA,
// alpha of every kind, on one thread and on several.
TEST(Compress, Bc3RunsGiveTheBlockEncodersBytesOnEveryLevel) {
    const PixelFormat formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                   DXGI_FORMAT_R8G8B8A8_UNORM_SRGB};
    // Whole and partial blocks at the top level: 272 x 40 divides evenly into 68 x 10 blocks, 38 x
    // 22 leaves two columns and two rows over, and 300 x 7 has a last block row of three pixel
    // rows. The mip chains add the narrow levels.
    const std::pair<uint64_t, uint64_t> sizes[] = {{272, 40}, {38, 22}, {300, 7}};
    std::mt19937 rng(24);
    for (const PixelFormat format : formats)
        for (const auto& [width, height] : sizes) {
            SurfaceSet source;
            ASSERT_EQ(source.initialise(info_2d(format, width, height, 0, 1)), S_OK);
            for (uint64_t i = 0; i < source.buffer_size; ++i) {
                // Smooth colour with noise, alpha of plateaus, ramps and noise by region.
                const uint64_t pixel = i / 4;
                const uint8_t smooth = static_cast<uint8_t>(pixel * 3 + (pixel >> 5));
                // Alpha goes by the pixel's number modulo 97: 0 to 29 are fully opaque, 30 to 59
                // form a ramp in steps of 5 that wraps at 256, and 60 to 96 are noise. Blocks
                // across the borders mix these kinds.
                source.buffer[i] = i % 4 != 3 ? static_cast<uint8_t>(smooth + rng() % 9)
                                   : pixel % 97 < 30 ? 255 : pixel % 97 < 60 ? static_cast<uint8_t>(pixel * 5) : static_cast<uint8_t>(rng());
            }
            const std::string name = "format " + std::to_string(format) + ", " + std::to_string(width) + " x " +
                                     std::to_string(height);
            SurfaceSet one, many;
            ASSERT_EQ(compress_texture_bc3(source.surfaces, source.surface_count, source.info, one), S_OK) << name;
            // Seven threads with chunks of three blocks. Chunk borders then fall inside block
            // rows, and the bytes must not depend on who encoded which chunk.
            ASSERT_EQ(compress_texture_bc3(source.surfaces, source.surface_count, source.info, many, WalkThreads{7, 3}),
                      S_OK) << name;
            ASSERT_EQ(one.buffer_size, many.buffer_size);
            EXPECT_EQ(std::memcmp(one.buffer, many.buffer, one.buffer_size), 0) << name;
            for (uint64_t i = 0; i < source.surface_count; ++i) {
                const Surface& s = source.surfaces[i];
                const Surface& t = one.surfaces[i];
                // Both loops step in pixels, so block indices are `bx / 4` and `by / 4`, and a BC3
                // block takes 16 bytes.
                for (uint64_t by = 0; by < s.height; by += 4)
                    for (uint64_t bx = 0; bx < s.width; bx += 4) {
                        alignas(16) Float4 block[16];
                        const uint64_t cols = std::min<uint64_t>(4, s.width - bx), rows = std::min<uint64_t>(4, s.height - by);
                        // Rows always start at multiples of four in the block, however few columns
                        // are real. The gaps this leaves are where padding puts its copies.
                        for (uint64_t r = 0; r < rows; ++r)
                            ASSERT_TRUE(unpack_row(block + 4 * r, cols, s.pixels + (by + r) * s.row_pitch + bx * 4, cols * 4,
                                                   format));
                        pad_edge_block(block, cols, rows);
                        // The target format comes before the source format. The conversion must
                        // follow the padding, so that the copied pixels are converted like the
                        // real ones; it matters for the sRGB source.
                        convert_row(block, DXGI_FORMAT_BC3_UNORM, format);
                        uint8_t expected[16];
                        encode_bc3_hq_block(expected, block);
                        ASSERT_EQ(std::memcmp(expected, t.pixels + (by / 4) * t.row_pitch + (bx / 4) * 16, 16), 0)
                            << name << ", level " << i << ", block " << bx / 4 << ", " << by / 4;
                    }
            }
        }
}

TEST(Compress, RefusesWrongSourcesLeavingResultAlone) {
    SurfaceSet source;
    ASSERT_EQ(source.initialise(info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4)), S_OK);
    SurfaceSet result;
    // The result already holds a texture, so its buffer pointer shows whether a refused call has
    // touched it.
    ASSERT_EQ(result.initialise(info_2d(DXGI_FORMAT_BC1_UNORM, 8, 8)), S_OK);
    uint8_t* kept = result.buffer;
    EXPECT_EQ(compress_texture(source.surfaces, 0, source.info, result), E_INVALIDARG);
    TextureInfo bc3 = source.info;
    // Only the description changes and the surfaces stay RGBA8, so the refusal rests on the format
    // named in the info.
    bc3.format = DXGI_FORMAT_BC3_UNORM;
    EXPECT_EQ(compress_texture(source.surfaces, 1, bc3, result), E_INVALIDARG);
    TextureInfo typeless = source.info;
    typeless.format = DXGI_FORMAT_R8G8B8A8_TYPELESS;
    EXPECT_EQ(compress_texture(source.surfaces, 1, typeless, result), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    // The same pointer after three refusals means that the arguments are checked before the old
    // result is given up.
    EXPECT_EQ(result.buffer, kept);
}

TEST(Compress, PartialBlocksArePaddedByReplication) {
    struct Case {
        uint64_t w, h;
    };
    // Valid count -> pattern of the four columns (rows alike).
    const int patterns[5][4] = {{0, 1, 2, 3}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    // Together these sizes leave one, two, three and four valid columns. In 6 x 5 the second block
    // column has two, so it reads pixel columns 4, 5, 4, 5, and the second block row has one, so
    // it reads row 4 four times.
    for (Case c : {Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{6, 5}, Case{4, 4}, Case{7, 2}}) {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, c.w, c.h)), S_OK);
        fill_positions(source.surfaces[0]);
        SurfaceSet result;
        ASSERT_EQ(compress_texture(source.surfaces, 1, source.info, result), S_OK);
        const Surface& bc1 = result.surfaces[0];
        for (uint64_t by = 0; by * 4 < c.h; ++by)
            for (uint64_t bx = 0; bx * 4 < c.w; ++bx) {
                // At least 1, because the loops stop before a block without pixels; the first
                // entry of `patterns` is never picked.
                const uint64_t cols = std::min<uint64_t>(4, c.w - bx * 4);
                const uint64_t rows = std::min<uint64_t>(4, c.h - by * 4);
                EXPECT_EQ(block_at(bc1, bx, by),
                          encode_with_pattern(source.surfaces[0], bx * 4, by * 4, patterns[cols], patterns[rows]))
                    << c.w << "x" << c.h << " block (" << bx << ", " << by << ")";
            }
    }
}

TEST(Compress, EveryShapeKeepsItsDescription) {
    // Twelve items make two cubes of six faces. The flags are set to nonzero values so that losing
    // them would show.
    TextureInfo cube = info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 0, 12);
    cube.misc_flags = misc_texture_cube;
    cube.misc_flags2 = 2;
    TextureInfo volume = info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 0);
    volume.dimension = texture_3d;
    volume.depth = 5;
    TextureInfo line = info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 9, 1, 0, 2);
    line.dimension = texture_1d;
    for (const TextureInfo& info : {info_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 0), cube, volume, line}) {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(info), S_OK);
        for (uint64_t s = 0; s < source.surface_count; ++s) fill_positions(source.surfaces[s]);
        SurfaceSet result;
        ASSERT_EQ(compress_texture(source.surfaces, source.surface_count, source.info, result), S_OK);
        // Copied from the set and not from the request, which asked for 0 mip levels. Only the
        // format may differ afterwards.
        TextureInfo expected = source.info;
        expected.format = DXGI_FORMAT_BC1_UNORM;
        // Comparing the raw bytes covers every field at once, including any that are added to the
        // struct later.
        EXPECT_EQ(0, std::memcmp(&result.info, &expected, sizeof expected));
        ASSERT_EQ(result.surface_count, source.surface_count);
        // The smallest levels (2x2 and 1x1) are one block each.
        const Surface& last = result.surfaces[result.surface_count - 1];
        EXPECT_EQ(last.slice_pitch, 8u);
    }
}

TEST(Compress, UnsupportedSourceFormatsFailAndReleaseTheResult) {
    // 4-bit and 0-bit formats cannot be unpacked by pixel address.
    Surface source{4, 4, DXGI_FORMAT_BC1_UNORM, 8, 8, nullptr};
    // Real memory behind the source makes sure that the format is what gets refused, not a null
    // pointer.
    uint8_t bytes[64] = {};
    source.pixels = bytes;
    uint8_t out[8];
    Surface target{4, 4, DXGI_FORMAT_BC1_UNORM, 8, 8, out};
    EXPECT_EQ(compress_surface(source, target), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    source.format = 150;
    EXPECT_EQ(compress_surface(source, target), E_FAIL);
    // The format has to be valid again before the pointer is cleared, or the format error would be
    // the one reported.
    source.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    source.pixels = nullptr;
    EXPECT_EQ(compress_surface(source, target), E_POINTER);
    // A format without a row rule (R8G8_UNORM) passes the checks but its rows cannot be read.
    SurfaceSet rg;
    ASSERT_EQ(rg.initialise(info_2d(DXGI_FORMAT_R8G8_UNORM, 4, 4)), S_OK);
    SurfaceSet result;
    EXPECT_EQ(compress_texture(rg.surfaces, 1, rg.info, result), E_FAIL);
    // Unlike the refusals tested above, this failure comes after the result was set up, so it must
    // be released and not left half filled.
    EXPECT_EQ(result.buffer, nullptr);
}

}  // namespace
}  // namespace converter
