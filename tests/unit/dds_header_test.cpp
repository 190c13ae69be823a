/*
 * Checks how the leading bytes of a DDS file become a TextureInfo, a set of conversion flags and
 * an HRESULT, with no pixels involved. A test fills a DdsFront, test::dds_front turns it into
 * bytes, and decode hands those to decode_dds_header. One large table pins down the legacy pixel
 * layouts; the other tests cover near misses, cube maps, volumes, mip counts, DX10 fronts and the
 * order in which faults are found. The exact HRESULT matters as much as the failure, since E_FAIL,
 * invalid_data and not_supported are expected for different faults.
 */
#include "dds/header.h"

#include "support/dds_file.h"

#include <gtest/gtest.h>

namespace converter {
namespace {

using test::Bytes;
using test::DdsFront;
using test::fourcc;

constexpr HRESULT invalid_data = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT not_supported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

// Clears conversion before the call, so a test may pass one it never initialised and a reused one
// carries no flags over from the previous front. Tests that call decode_dds_header directly do so
// to state a length shorter than the buffer.
HRESULT decode(const Bytes& front, TextureInfo& info, LegacyConversion& conversion) {
    conversion = LegacyConversion::none;
    return decode_dds_header(front.data(), front.size(), info, conversion);
}

DdsFront legacy(uint32_t pf_flags, uint32_t four_cc, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return test::legacy_front(pf_flags, four_cc, bits, r, g, b, a);
}

// The FourCC "DX10" is what makes the 20-byte extension count. The format is signed here so that a
// test can ask for -1, which goes into the front as 0xFFFFFFFF.
DdsFront dx10(int32_t format, uint32_t dimension, uint32_t array_size = 1, uint32_t misc = 0) {
    DdsFront f;
    f.pf_fourcc = fourcc("DX10");
    f.dxgi_format = static_cast<uint32_t>(format);
    f.dimension = dimension;
    f.array_size = array_size;
    f.misc = misc;
    return f;
}

// Every legacy layout, written out from the DDS pixel-format conventions independently of the library's table, with
// the format and conversion it must load as. Earlier rows shadow later ones, so each case also checks the order.
struct LegacyCase {
    // Printed when a check fails; the lookup itself never sees it.
    int row;
    uint32_t flags, four_cc, bits, r, g, b, a;
    PixelFormat format;
    // Raw LegacyConversion bits, compared after a cast. For example 0x9 in row 40 is expand |
    // palette, which the next test checks by name.
    uint32_t conversion;
};

// Spelled as numbers instead of the DDPF_ names, so that a wrong constant in the library shows up
// as a mismatch here.
constexpr uint32_t RGB = 0x40, ALPHAPIXELS = 0x1, FOURCC = 0x4, LUMINANCE = 0x20000, ALPHA = 0x2, PAL8 = 0x20,
                   BUMP = 0x80000;

// Columns follow LegacyCase: row, flags, FourCC, bit count, four masks, DXGI format number,
// conversion bits. Rows 18 and 19 differ in which end holds the red mask: red in the low bits
// takes the swap 0x4, red in the high bits takes none. Rows without an alpha mask that load into a
// format with alpha, such as 16, 23 and 42, carry 0x2. Rows whose pixels must grow, such as 20 (24
// bits to 32), carry bit 0x1.
const LegacyCase legacy_cases[] = {
    {0, FOURCC, fourcc("DXT1"), 0, 0, 0, 0, 0, 71, 0},
    {1, FOURCC, fourcc("DXT3"), 0, 0, 0, 0, 0, 74, 0},
    {2, FOURCC, fourcc("DXT5"), 0, 0, 0, 0, 0, 77, 0},
    {3, FOURCC, fourcc("DXT2"), 0, 0, 0, 0, 0, 74, 0x20000},
    {4, FOURCC, fourcc("DXT4"), 0, 0, 0, 0, 0, 77, 0x20000},
    {5, FOURCC, fourcc("BC4U"), 0, 0, 0, 0, 0, 80, 0},
    {6, FOURCC, fourcc("BC4S"), 0, 0, 0, 0, 0, 81, 0},
    {7, FOURCC, fourcc("BC5U"), 0, 0, 0, 0, 0, 83, 0},
    {8, FOURCC, fourcc("BC5S"), 0, 0, 0, 0, 0, 84, 0},
    {9, FOURCC, fourcc("ATI1"), 0, 0, 0, 0, 0, 80, 0},
    {10, FOURCC, fourcc("ATI2"), 0, 0, 0, 0, 0, 83, 0},
    {11, FOURCC, fourcc("RGBG"), 0, 0, 0, 0, 0, 68, 0},
    {12, FOURCC, fourcc("GRGB"), 0, 0, 0, 0, 0, 69, 0},
    {13, RGB | ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87, 0},
    {14, RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88, 0},
    {15, RGB | ALPHAPIXELS, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28, 0},
    {16, RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, 28, 0x2},
    {17, RGB, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35, 0},
    {18, RGB, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 24, 0x4},
    {19, RGB, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24, 0},
    {20, RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 28, 0x13},
    {21, RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 85, 0},
    {22, RGB | ALPHAPIXELS, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86, 0},
    {23, RGB, 0, 16, 0x7C00, 0x3E0, 0x1F, 0, 86, 0x2},
    {24, RGB, 0, 16, 0xE0, 0x1C, 0x3, 0xFF00, 28, 0x401},
    {25, RGB, 0, 8, 0xE0, 0x1C, 0x3, 0, 85, 0x201},
    {26, LUMINANCE, 0, 8, 0xFF, 0, 0, 0, 61, 0},
    {27, LUMINANCE, 0, 16, 0xFFFF, 0, 0, 0, 56, 0},
    {28, LUMINANCE | ALPHAPIXELS, 0, 16, 0xFF, 0, 0, 0xFF00, 49, 0},
    {29, ALPHA, 0, 8, 0, 0, 0, 0xFF, 65, 0},
    {30, FOURCC, 36, 0, 0, 0, 0, 0, 11, 0},
    {31, FOURCC, 110, 0, 0, 0, 0, 0, 13, 0},
    {32, FOURCC, 111, 0, 0, 0, 0, 0, 54, 0},
    {33, FOURCC, 112, 0, 0, 0, 0, 0, 34, 0},
    {34, FOURCC, 113, 0, 0, 0, 0, 0, 10, 0},
    {35, FOURCC, 114, 0, 0, 0, 0, 0, 41, 0},
    {36, FOURCC, 115, 0, 0, 0, 0, 0, 16, 0},
    {37, FOURCC, 116, 0, 0, 0, 0, 0, 2, 0},
    {38, RGB, 0, 32, 0xFFFFFFFF, 0, 0, 0, 41, 0},
    {39, PAL8, 0, 16, 0, 0, 0, 0, 28, 0x809},
    {40, PAL8, 0, 8, 0, 0, 0, 0, 28, 0x9},
    {41, RGB | ALPHAPIXELS, 0, 16, 0xF00, 0xF0, 0xF, 0xF000, 115, 0},
    {42, RGB, 0, 16, 0xF00, 0xF0, 0xF, 0, 115, 0x2},
    {43, LUMINANCE, 0, 8, 0xF, 0, 0, 0xF0, 115, 0x101},
    {44, FOURCC, fourcc("YUY2"), 0, 0, 0, 0, 0, 107, 0},
    {45, FOURCC, fourcc("UYVY"), 0, 0, 0, 0, 0, 107, 0x4},
    {46, BUMP, 0, 16, 0xFF, 0xFF00, 0, 0, 51, 0},
    {47, BUMP, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 31, 0},
    {48, BUMP, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0, 37, 0},
};

TEST(DdsHeader, EveryLegacyLayoutGivesItsFormatAndConversion) {
    // A row added to or dropped from the library's table stops the build until this list follows.
    static_assert(std::size(legacy_cases) == legacy_format_count);
    for (const LegacyCase& c : legacy_cases) {
        TextureInfo info;
        LegacyConversion conversion;
        // ASSERT, not EXPECT: after a failed decode, info holds nothing worth comparing.
        ASSERT_EQ(decode(test::dds_front(legacy(c.flags, c.four_cc, c.bits, c.r, c.g, c.b, c.a)), info, conversion),
                  S_OK)
            << "row " << c.row;
        EXPECT_EQ(info.format, c.format) << "row " << c.row;
        EXPECT_EQ(static_cast<uint32_t>(conversion), c.conversion) << "row " << c.row;
        // Bit 0x20000 appears in rows 3 and 4, DXT2 and DXT4, whose colours are premultiplied by
        // alpha. It must also reach misc_flags2 as alpha mode 2, the DX10 value for premultiplied.
        EXPECT_EQ(info.misc_flags2, (c.conversion & 0x20000) ? 2u : 0u) << "row " << c.row;
        EXPECT_EQ(info.dimension, texture_2d);
        EXPECT_EQ(info.array_size, 1u);
    }
}

// Calls find_legacy_format directly, because the rules for matching a row are easier to isolate on
// a bare pixel format than through a whole front.
TEST(DdsHeader, TableRowsMatchOnlyTheFieldsOfTheirKind) {
    // FourCC rows ignore bit count and masks; palette rows ignore the masks.
    DdsPixelFormat pf{32, DDPF_FOURCC, fourcc("DXT5"), 32, 1, 2, 3, 4};
    LegacyConversion conversion = LegacyConversion::none;
    EXPECT_EQ(find_legacy_format(pf, conversion), DXGI_FORMAT_BC3_UNORM);
    // The FourCC field says DXT1, but without DDPF_FOURCC no FourCC row is a candidate. The bit
    // count still counts for palettes: 8 selects row 40, while 16 would select row 39.
    pf = {32, DDPF_PALETTEINDEXED8, fourcc("DXT1"), 8, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(find_legacy_format(pf, conversion), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(conversion, LegacyConversion::expand | LegacyConversion::palette);

    // One shared flag bit makes a candidate: RGB without ALPHAPIXELS but with an alpha mask matches row 13, and so
    // does ALPHAPIXELS alone.
    pf = {32, DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    EXPECT_EQ(find_legacy_format(pf, conversion), DXGI_FORMAT_B8G8R8A8_UNORM);
    // Row 13 has flags 0x41 and this format has 0x1. The two share a bit, and the bit count and
    // all four masks are equal, so the row matches.
    pf.flags = DDPF_ALPHAPIXELS;
    EXPECT_EQ(find_legacy_format(pf, conversion), DXGI_FORMAT_B8G8R8A8_UNORM);

    // No match leaves the conversion as it was.
    conversion = LegacyConversion::swizzle;
    pf = {32, DDPF_RGB, fourcc("DXT1"), 0, 0, 0, 0, 0};  // no shared bit with the FourCC rows
    // Zero is the "no match" result. The RGB rows cannot match either, since their bit counts run
    // from 8 to 32 and this one is 0.
    EXPECT_EQ(find_legacy_format(pf, conversion), 0u);
    EXPECT_EQ(conversion, LegacyConversion::swizzle);
}

TEST(DdsHeader, NearMissesAreRefusedAsNotSupported) {
    TextureInfo info;
    LegacyConversion conversion;
    // Each entry fails on one detail. The luminance one, for instance, has red mask 0xFF as in row
    // 26, but that row needs an alpha mask of 0, and row 43, which does have an alpha mask, needs
    // red 0xF.
    const DdsFront misses[] = {
        legacy(DDPF_RGB, fourcc("DXT1"), 0, 0, 0, 0, 0),                   // FourCC, but only the RGB flag
        legacy(DDPF_RGB, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0),                // 24-bit with red in the low byte
        legacy(DDPF_FOURCC, fourcc("DXT9"), 0, 0, 0, 0, 0),                // unknown FourCC
        legacy(DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0xFF),                    // luminance with a stray alpha mask
        legacy(0, fourcc("DXT1"), 0, 0, 0, 0, 0),                          // no flags at all
    };
    for (const DdsFront& f : misses) EXPECT_EQ(decode(test::dds_front(f), info, conversion), not_supported);
}

TEST(DdsHeader, LegacyCubeMapsNeedAllSixFacesAndVolumesIgnoreCubeBits) {
    TextureInfo info;
    LegacyConversion conversion;
    DdsFront f;  // DXT1
    // 0x200 is the cube bit and 0xFC00 the six face bits, 0x400 to 0x8000. Together they make
    // 0xFE00, and the one cube becomes six array elements.
    f.caps2 = 0xFE00;
    ASSERT_EQ(decode(test::dds_front(f), info, conversion), S_OK);
    EXPECT_EQ(info.array_size, 6u);
    EXPECT_EQ(info.misc_flags, misc_texture_cube);
    EXPECT_EQ(info.dimension, texture_2d);

    f.caps2 = 0x7E00;  // cube bit and five faces
    EXPECT_EQ(decode(test::dds_front(f), info, conversion), not_supported);
    f.caps2 = 0xFC00;  // faces without the cube bit: a plain 2-D texture
    ASSERT_EQ(decode(test::dds_front(f), info, conversion), S_OK);
    EXPECT_EQ(info.array_size, 1u);
    EXPECT_EQ(info.misc_flags, 0u);

    // The same bits were refused above as an incomplete cube. With DDSD_DEPTH set the front is a
    // volume, so they no longer matter and array_size stays 1.
    f.caps2 = 0x7E00;
    f.flags |= DDSD_DEPTH;
    f.depth = 3;
    ASSERT_EQ(decode(test::dds_front(f), info, conversion), S_OK);
    EXPECT_EQ(info.dimension, texture_3d);
    EXPECT_EQ(info.depth, 3u);
    EXPECT_EQ(info.array_size, 1u);
    EXPECT_EQ(info.misc_flags, 0u);
}

TEST(DdsHeader, FrontLengthMagicAndSizeFields) {
    TextureInfo info;
    LegacyConversion conversion;
    Bytes front = test::dds_front(DdsFront{});
    // 4 bytes of magic and a 124-byte header.
    ASSERT_EQ(front.size(), 128u);
    EXPECT_EQ(decode(front, info, conversion), S_OK);  // exactly 128 bytes of a legacy header
    EXPECT_EQ(decode_dds_header(front.data(), 127, info, conversion), invalid_data);
    // Zeros also have a wrong magic, which on its own gives E_FAIL. Getting invalid_data shows
    // that the length is tested before the contents.
    const Bytes zeros(127, 0);
    EXPECT_EQ(decode(zeros, info, conversion), invalid_data);  // whatever the bytes hold

    const size_t fields[] = {0, 4, 76};  // magic, dwSize, ddspf.dwSize
    for (size_t at : fields) {
        Bytes bad = front;
        // Flipping the lowest bit turns the sizes 124 and 32 into 125 and 33, so a value off by
        // one must already be refused.
        bad[at] ^= 1;
        EXPECT_EQ(decode(bad, info, conversion), E_FAIL) << "offset " << at;
    }

    Bytes ext = test::dds_front(dx10(71, texture_2d));
    ASSERT_EQ(ext.size(), 148u);
    // The 20-byte extension makes 148 bytes. Cutting into it gives E_FAIL, unlike a front shorter
    // than 128 bytes, which gives invalid_data.
    EXPECT_EQ(decode_dds_header(ext.data(), 147, info, conversion), E_FAIL);
    EXPECT_EQ(decode_dds_header(ext.data(), 140, info, conversion), E_FAIL);
    ASSERT_EQ(decode(ext, info, conversion), S_OK);
    // An exact comparison: a DX10 front sets this flag and none that would alter pixels.
    EXPECT_EQ(conversion, LegacyConversion::dx10_header);
}

TEST(DdsHeader, MipCountZeroMeansOneAndTheFlagIsNotConsulted) {
    TextureInfo info;
    LegacyConversion conversion;
    DdsFront f;
    f.mips = 0;
    ASSERT_EQ(decode(test::dds_front(f), info, conversion), S_OK);
    EXPECT_EQ(info.mip_levels, 1u);
    Bytes front = test::dds_front(f);
    // Offset 28 is the mip count, behind the magic and six 4-byte fields. Patching the bytes
    // changes the count alone, where setting f.mips could also set the flag.
    test::put32(front, 28, 5);  // DDSD_MIPMAPCOUNT stays clear
    ASSERT_EQ(decode(front, info, conversion), S_OK);
    EXPECT_EQ(info.mip_levels, 5u);
}

TEST(DdsHeader, Dx10FormatRange) {
    struct Case {
        int32_t format;
        HRESULT expected;
    };
    // Probes both sides of each boundary: 1 to 110 and 115 to 190 load at their ends, while 0,
    // 111, 114 and 191 are refused.
    const Case cases[] = {{1, S_OK},          {110, S_OK},         {111, not_supported}, {113, not_supported},
                          {114, not_supported}, {115, S_OK},       {190, S_OK},          {191, not_supported},
                          {0, not_supported}, {-1, not_supported}, {150, S_OK}};
    for (const Case& c : cases) {
        TextureInfo info;
        LegacyConversion conversion;
        EXPECT_EQ(decode(test::dds_front(dx10(c.format, texture_2d)), info, conversion), c.expected)
            << "format " << c.format;
        if (c.expected == S_OK) {
            EXPECT_EQ(info.format, PixelFormat(c.format));
        }
    }
}

TEST(DdsHeader, Dx10Shapes) {
    TextureInfo info;
    LegacyConversion conversion;

    // Cube: faces counted; the cube bit survives only on 2-D textures.
    ASSERT_EQ(decode(test::dds_front(dx10(71, texture_2d, 2, 0x4 | 0x10)), info, conversion), S_OK);
    EXPECT_EQ(info.array_size, 12u);
    EXPECT_EQ(info.misc_flags, misc_texture_cube | 0x10);
    // On a 1-D texture the cube bit is dropped and the array size is not multiplied by six: 3
    // stays 3.
    DdsFront one_d = dx10(71, texture_1d, 3, 0x4);
    one_d.flags &= ~DDSD_HEIGHT;
    one_d.height = 77;  // ignored without DDSD_HEIGHT
    ASSERT_EQ(decode(test::dds_front(one_d), info, conversion), S_OK);
    EXPECT_EQ(info.dimension, texture_1d);
    EXPECT_EQ(info.height, 1u);
    EXPECT_EQ(info.array_size, 3u);
    EXPECT_EQ(info.misc_flags, 0u);
    // Once the flag makes the height count, a 1-D texture must have height 1, so 77 is invalid and
    // 1 loads.
    one_d.flags |= DDSD_HEIGHT;
    EXPECT_EQ(decode(test::dds_front(one_d), info, conversion), invalid_data);
    one_d.height = 1;
    EXPECT_EQ(decode(test::dds_front(one_d), info, conversion), S_OK);

    DdsFront volume = dx10(71, texture_3d, 1, 0x4);
    volume.flags |= DDSD_DEPTH;
    volume.depth = 8;
    ASSERT_EQ(decode(test::dds_front(volume), info, conversion), S_OK);
    EXPECT_EQ(info.dimension, texture_3d);
    EXPECT_EQ(info.depth, 8u);
    EXPECT_EQ(info.misc_flags, 0u);
    // Arrays of volumes are well formed but unsupported, hence a different result from the
    // contradictory fronts around it.
    volume.array_size = 2;
    EXPECT_EQ(decode(test::dds_front(volume), info, conversion), not_supported);
    volume.flags &= ~DDSD_DEPTH;  // missing depth flag wins over the array size
    EXPECT_EQ(decode(test::dds_front(volume), info, conversion), invalid_data);

    // An array size of 0 is refused instead of being read as 1, unlike a mip count of 0.
    // Dimensions 1 and 5 lie just outside the values for 1-D, 2-D and 3-D textures, which are 2, 3
    // and 4.
    EXPECT_EQ(decode(test::dds_front(dx10(71, texture_2d, 0)), info, conversion), invalid_data);
    EXPECT_EQ(decode(test::dds_front(dx10(71, 5)), info, conversion), invalid_data);
    EXPECT_EQ(decode(test::dds_front(dx10(71, 1)), info, conversion), invalid_data);

    DdsFront alpha_mode = dx10(71, texture_2d);
    alpha_mode.misc2 = 0xABCD0002;  // copied whole, bits above the alpha mode included
    ASSERT_EQ(decode(test::dds_front(alpha_mode), info, conversion), S_OK);
    EXPECT_EQ(info.misc_flags2, 0xABCD0002u);
}

}  // namespace
}  // namespace converter
