// Lossless BC2/BC3 -> BC1 transcoding: the BC1 block must decode to the source block's colours, never to a
// transparent or three-colour palette, and the texture must keep its shape.
#include "ops/transcode.h"

#include "bc/decoders.h"
#include "converter/job.h"
#include "rows/rows.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace converter {
namespace {

using test::Bytes;

// The palette of a swapped block is computed from the other endpoint, so an interpolated entry may differ from the
// source's in its last bits; a few units in the last place of values in [0, 1].
constexpr float rounding_tolerance = 4.0f / (1 << 24);

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Decodes a 16-byte BC2 or BC3 block and its transcoded BC1 block and compares every pixel's colour.
// Returns the largest channel difference; fails the test on a transparent or non-unit alpha in the BC1 result.
float compare_transcoded(const uint8_t* source, bool bc3) {
    uint8_t bc1[8];
    transcode_color_block(bc1, source + 8);
    EXPECT_TRUE(le16(bc1) > le16(bc1 + 2) || std::memcmp(bc1 + 4, "\0\0\0\0", 4) == 0)
        << "a BC1 block with c0 <= c1 must use index 0 only, or it decodes with the three-colour palette";
    alignas(16) Float4 expected[16];
    alignas(16) Float4 actual[16];
    (bc3 ? decode_bc3_block : decode_bc2_block)(expected, source);
    decode_bc1_block(actual, bc1);
    float worst = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(actual[i].a, 1.0f) << "pixel " << i << " lost its opacity";
        worst = std::max({worst, std::fabs(actual[i].r - expected[i].r), std::fabs(actual[i].g - expected[i].g),
                          std::fabs(actual[i].b - expected[i].b)});
    }
    return worst;
}

// A BC2 block with every alpha 15 in front of the colour block.
Bytes opaque_bc2(const Bytes& color) {
    Bytes block(16, 0xFF);
    std::memcpy(block.data() + 8, color.data(), 8);
    return block;
}

TEST(TranscodeBlock, EveryEndpointOrderDecodesToTheSourceColours) {
    struct Case {
        const char* what;
        uint16_t c0, c1;
    };
    const Case cases[] = {
        {"c0 > c1 (already the BC1 four-colour order)", 0xF800, 0x001F},
        {"c0 < c1 (BC1 would read three colours)", 0x001F, 0xF800},
        {"c0 = c1 (BC1 would read three colours, index 3 transparent)", 0x7BEF, 0x7BEF},
        {"both black", 0x0000, 0x0000},
        {"both white", 0xFFFF, 0xFFFF},
        {"white below black", 0x0000, 0xFFFF},
        {"endpoints one step apart", 0x8410, 0x8411},
    };
    // Every index pattern that matters: each index alone, and a mix of all four.
    const uint8_t mixed[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 2, 1, 3, 1, 3, 0, 2};
    for (const Case& c : cases) {
        for (uint8_t all = 0; all < 4; ++all) {
            const Bytes block = opaque_bc2(test::color_block(c.c0, c.c1, all));
            EXPECT_LE(compare_transcoded(block.data(), false), rounding_tolerance) << c.what << ", index " << int(all);
        }
        const Bytes block = opaque_bc2(test::color_block(c.c0, c.c1, mixed));
        EXPECT_LE(compare_transcoded(block.data(), false), rounding_tolerance) << c.what << ", mixed indices";
    }
}

TEST(TranscodeBlock, FourColourBlocksAreCopiedByteForByteAndEqualEndpointsDecodeExactly) {
    uint8_t out[8];
    const Bytes ordered = test::color_block(0xF81F, 0x07E0, uint8_t{2});
    transcode_color_block(out, ordered.data());
    EXPECT_EQ(0, std::memcmp(out, ordered.data(), 8));

    // Equal endpoints: all four source entries equal the endpoint, so the result must be bit-exact.
    const uint8_t mixed[16] = {3, 2, 1, 0, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 0, 0};
    const Bytes flat = opaque_bc2(test::color_block(0x5AEB, 0x5AEB, mixed));
    EXPECT_EQ(compare_transcoded(flat.data(), false), 0.0f);

    // Swapped endpoints: the indices are remapped 0<->1 and 2<->3.
    const Bytes reversed = test::color_block(0x0001, 0xFFFE, mixed);
    transcode_color_block(out, reversed.data());
    EXPECT_EQ(le16(out), 0xFFFE);
    EXPECT_EQ(le16(out + 2), 0x0001);
    for (int i = 0; i < 16; ++i) EXPECT_EQ((test::get32(Bytes(out, out + 8), 4) >> (2 * i)) & 3u, mixed[i] ^ 1u);
}

TEST(TranscodeBlock, RandomBlocksOfBothContainersStayWithinPaletteRounding) {
    std::mt19937 rng(7);
    float worst = 0;
    for (int n = 0; n < 200000; ++n) {
        uint8_t block[16];
        for (uint8_t& b : block) b = uint8_t(rng());
        if (n % 8 == 0) std::memcpy(block + 10, block + 8, 2);  // equal endpoints now and then
        const bool bc3 = n % 2 == 1;
        if (bc3) {
            block[0] = 255;  // alpha plays no part in the comparison, but keep the blocks opaque like real input
            block[1] = 255;
        }
        worst = std::max(worst, compare_transcoded(block, bc3));
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LE(worst, rounding_tolerance);
}

// What the colours of a decoded block become once stored as 8-bit RGBA by decompression: as they are, or for an sRGB
// texture through the sRGB curve.
std::array<uint8_t, 64> stored_bytes(Float4 (&pixels)[16], PixelFormat source) {
    convert_row(pixels, DXGI_FORMAT_R8G8B8A8_UNORM, source);
    std::array<uint8_t, 64> bytes{};
    EXPECT_TRUE(pack_row(bytes.data(), bytes.size(), DXGI_FORMAT_R8G8B8A8_UNORM, pixels, 16));
    return bytes;
}

// A block whose first endpoint is the smaller one is swapped, and its palette is then interpolated from the other
// end. The channels are decoded independently, so every pair of values of each channel in a swapped block covers
// every such block: its 8-bit colours, plain and through the sRGB curve, must be exactly the source's.
TEST(TranscodeBlock, SwappedBlocksStoreExactlyTheSourceColoursForEveryPairOfChannelValues) {
    const uint8_t every_index[16] = {0, 1, 2, 3, 3, 2, 1, 0, 2, 3, 0, 1, 1, 0, 3, 2};
    const auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r << 11 | g << 5 | b); };
    struct Pair {
        uint16_t c0, c1;
    };
    std::vector<Pair> pairs;
    for (uint32_t a = 0; a < 32; ++a)  // red decides the order: every pair with the smaller value first
        for (uint32_t b = a + 1; b < 32; ++b) pairs.push_back({rgb(a, 17, 30), rgb(b, 40, 3)});
    for (uint32_t a = 0; a < 64; ++a)  // red 0 and 31 make every green and blue pair a swapped block
        for (uint32_t b = 0; b < 64; ++b) pairs.push_back({rgb(0, a, b % 32), rgb(31, b, a % 32)});
    for (uint32_t a = 0; a < 32; ++a)  // equal red: green decides
        pairs.push_back({rgb(a, a, 31 - a), rgb(a, a + 1, a)});

    uint64_t last_bit_differences = 0;
    for (const Pair& p : pairs) {
        ASSERT_LT(p.c0, p.c1);
        const Bytes source = opaque_bc2(test::color_block(p.c0, p.c1, every_index));
        uint8_t bc1[8];
        transcode_color_block(bc1, source.data() + 8);
        ASSERT_GT(le16(bc1), le16(bc1 + 2));
        for (const auto& [from, to] : {std::pair{DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC1_UNORM},
                                      std::pair{DXGI_FORMAT_BC2_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM_SRGB}}) {
            alignas(16) Float4 expected[16];
            alignas(16) Float4 actual[16];
            decode_bc2_block(expected, source.data());
            decode_bc1_block(actual, bc1);
            if (from == DXGI_FORMAT_BC2_UNORM) last_bit_differences += std::memcmp(expected, actual, sizeof expected) != 0;
            EXPECT_EQ(stored_bytes(expected, from), stored_bytes(actual, to))
                << std::hex << "c0 " << p.c0 << " c1 " << p.c1 << std::dec << ", format " << from;
        }
    }
    // The float palettes do differ in their last bits for many of these blocks; that is what the 8-bit check is for.
    EXPECT_GT(last_bit_differences, 0u);
}

// A texture whose every block is a distinct random BC3 block.
void fill_random(SurfaceSet& set, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = uint8_t(rng());
}

TextureInfo bc3_array_info() {
    TextureInfo info;
    info.width = 10;  // not a multiple of 4, down to 1x1
    info.height = 6;
    info.depth = 1;
    info.array_size = 2;
    info.mip_levels = 0;
    info.format = DXGI_FORMAT_BC3_UNORM;
    info.dimension = texture_2d;
    return info;
}

TEST(TranscodeTexture, KeepsTheShapeAndTranscodesEveryBlockOfEverySurface) {
    for (PixelFormat format : {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC2_TYPELESS,
                               DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC2_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM_SRGB}) {
        TextureInfo info = bc3_array_info();
        info.format = format;
        SurfaceSet source;
        ASSERT_EQ(source.initialise(info), S_OK);
        fill_random(source, format);

        SurfaceSet result;
        ASSERT_EQ(transcode_to_bc1(source.surfaces, source.surface_count, source.info, result), S_OK);
        const bool srgb = format == DXGI_FORMAT_BC2_UNORM_SRGB || format == DXGI_FORMAT_BC3_UNORM_SRGB;
        EXPECT_EQ(result.info.format, srgb ? DXGI_FORMAT_BC1_UNORM_SRGB : DXGI_FORMAT_BC1_UNORM) << format;
        EXPECT_EQ(result.info.width, source.info.width);
        EXPECT_EQ(result.info.height, source.info.height);
        EXPECT_EQ(result.info.mip_levels, source.info.mip_levels);
        EXPECT_EQ(result.info.array_size, source.info.array_size);
        ASSERT_EQ(result.surface_count, source.surface_count);
        EXPECT_EQ(result.buffer_size * 2, source.buffer_size);

        for (uint64_t s = 0; s < source.surface_count; ++s) {
            const Surface& in = source.surfaces[s];
            const Surface& out = result.surfaces[s];
            ASSERT_EQ(out.slice_pitch * 2, in.slice_pitch);
            for (uint64_t b = 0; b < out.slice_pitch / 8; ++b) {
                uint8_t expected[8];
                transcode_color_block(expected, in.pixels + b * 16 + 8);
                ASSERT_EQ(0, std::memcmp(out.pixels + b * 8, expected, 8))
                    << "format " << format << ", surface " << s << ", block " << b;
            }
        }
    }
}

TEST(TranscodeTexture, RefusesOtherFormatsAndBrokenSetsWithoutLeavingAPartialResult) {
    // Refused before the result is touched: it keeps what it held.
    for (PixelFormat format : {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM,
                               DXGI_FORMAT_BC7_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM}) {
        TextureInfo info = bc3_array_info();
        SurfaceSet source;
        ASSERT_EQ(source.initialise(info), S_OK);
        info.format = format;
        SurfaceSet result;
        ASSERT_EQ(result.initialise(bc3_array_info()), S_OK);
        const Surface* kept = result.surfaces;
        EXPECT_EQ(transcode_to_bc1(source.surfaces, source.surface_count, info, result), E_INVALIDARG) << format;
        EXPECT_EQ(result.surfaces, kept);
    }
    {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(bc3_array_info()), S_OK);
        SurfaceSet result;
        ASSERT_EQ(result.initialise(bc3_array_info()), S_OK);
        EXPECT_EQ(transcode_to_bc1(source.surfaces, 0, source.info, result), E_INVALIDARG);
        EXPECT_NE(result.surfaces, nullptr);
    }

    // Refused after the result was rebuilt: it is left empty.
    struct Broken {
        const char* what;
        HRESULT expected;
        void (*damage)(SurfaceSet&, uint64_t& count);
    };
    const Broken broken[] = {
        {"one surface too few", E_FAIL, [](SurfaceSet&, uint64_t& count) { --count; }},
        {"a surface of another size", E_FAIL, [](SurfaceSet& s, uint64_t&) { s.surfaces[3].width = 3; }},
        {"a surface of another format", E_FAIL,
         [](SurfaceSet& s, uint64_t&) { s.surfaces[1].format = DXGI_FORMAT_BC1_UNORM; }},
        {"a surface without pixels", E_POINTER, [](SurfaceSet& s, uint64_t&) { s.surfaces[5].pixels = nullptr; }},
        {"a pitch too short for its blocks", E_FAIL, [](SurfaceSet& s, uint64_t&) { s.surfaces[0].row_pitch = 16; }},
    };
    for (const Broken& b : broken) {
        SurfaceSet source;
        ASSERT_EQ(source.initialise(bc3_array_info()), S_OK);
        std::memset(source.buffer, 0, source.buffer_size);  // the surfaces before the broken one are transcoded
        uint64_t count = source.surface_count;
        b.damage(source, count);
        SurfaceSet result;
        EXPECT_EQ(transcode_to_bc1(source.surfaces, count, source.info, result), b.expected) << b.what;
        EXPECT_EQ(result.surfaces, nullptr) << b.what;
        EXPECT_EQ(result.buffer, nullptr) << b.what;
    }
}

// The job with the lossless option, on files: BC2/BC3 (sRGB too) take the transcode, BC7 takes the normal path, and
// the opacity rule still turns real alpha away.
TEST(LosslessJob, TranscodesOpaqueBc3FilesAndLeavesOthersToTheNormalJob) {
    // An 8x8 BC3 texture with two mip levels (4 + 1 blocks): endpoints in every order, all alphas 255.
    const uint8_t mixed[16] = {0, 1, 2, 3, 3, 2, 1, 0, 2, 2, 3, 3, 0, 0, 1, 1};
    const uint8_t codes[16] = {};
    const Bytes colors[5] = {test::color_block(0xF800, 0x07E0, mixed), test::color_block(0x001F, 0xFFE0, mixed),
                             test::color_block(0x4208, 0x4208, mixed), test::color_block(0x0000, 0xFFFF, mixed),
                             test::color_block(0x1234, 0x0123, mixed)};
    Bytes blocks;
    for (const Bytes& color : colors) test::append(blocks, test::bc3_block(255, 255, codes, color));

    struct Case {
        const char* name;
        uint32_t fourcc;
        uint32_t dxgi;
        bool real_alpha;
        JobOutcome outcome;
        bool lossless;
    };
    const Case cases[] = {
        {"lossless_bc3.dds", test::fourcc("DXT5"), 0, false, JobOutcome::converted, true},
        {"lossless_typeless.dds", test::fourcc("DX10"), DXGI_FORMAT_BC3_TYPELESS, false, JobOutcome::converted, true},
        {"lossless_srgb.dds", test::fourcc("DX10"), DXGI_FORMAT_BC3_UNORM_SRGB, false, JobOutcome::converted, true},
        {"lossless_bc7.dds", test::fourcc("DX10"), DXGI_FORMAT_BC7_UNORM, false, JobOutcome::converted, false},
        {"lossless_alpha.dds", test::fourcc("DXT5"), 0, true, JobOutcome::skipped_alpha, false},
    };
    for (const Case& c : cases) {
        test::DdsFront front;
        front.width = 8;
        front.height = 8;
        front.mips = 2;
        front.pf_fourcc = c.fourcc;
        front.dxgi_format = c.dxgi;
        Bytes file = test::dds_front(front);
        Bytes data = blocks;
        if (c.real_alpha) data[data.size() - 16] = data[data.size() - 15] = 252;  // last mip level, 252/255
        test::append(file, data);
        ASSERT_TRUE(test::write_file(c.name, file));

        JobOptions options;
        options.lossless = true;
        JobReport report;
        EXPECT_EQ(run_job(test::u16(c.name).c_str(), options, &report), status_done) << c.name;
        EXPECT_EQ(report.outcome, c.outcome) << c.name;
        EXPECT_EQ(report.lossless, c.lossless) << c.name;

        const Bytes after = test::read_file(c.name);
        if (c.outcome != JobOutcome::converted) {
            EXPECT_EQ(after, file) << c.name << " must be left byte for byte";
        } else if (c.lossless) {
            // An sRGB source stays sRGB, which only the DX10 header can say.
            const bool srgb = c.dxgi == DXGI_FORMAT_BC3_UNORM_SRGB;
            const size_t header = srgb ? 148 : 128;
            ASSERT_EQ(after.size(), header + 5 * 8) << c.name;
            EXPECT_EQ(test::get32(after, 84), test::fourcc(srgb ? "DX10" : "DXT1")) << c.name;
            if (srgb) {
                EXPECT_EQ(test::get32(after, 128), uint32_t(DXGI_FORMAT_BC1_UNORM_SRGB)) << c.name;
            }
            for (size_t b = 0; b < 5; ++b) {
                uint8_t expected[8];
                transcode_color_block(expected, data.data() + b * 16 + 8);
                EXPECT_EQ(0, std::memcmp(after.data() + header + b * 8, expected, 8)) << c.name << ", block " << b;
            }
        } else {
            // The normal job re-encodes the decoded pixels: same size, other blocks.
            ASSERT_EQ(after.size(), 128u + 5 * 8) << c.name;
            bool all_copied = true;
            for (size_t b = 0; b < 5; ++b) {
                uint8_t expected[8];
                transcode_color_block(expected, data.data() + b * 16 + 8);
                all_copied = all_copied && std::memcmp(after.data() + 128 + b * 8, expected, 8) == 0;
            }
            EXPECT_FALSE(all_copied) << c.name << " went through the transcode";
        }
        std::remove(c.name);
    }
}

}  // namespace
}  // namespace converter
