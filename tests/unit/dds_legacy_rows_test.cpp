/*
 * Tests the row functions that turn legacy DDS pixels into their loaded format: choosing an
 * expansion kind, widening a row, forcing alpha opaque and swapping channels. Widening goes from
 * one buffer to another, while the other two change a row in place. All of them get byte counts
 * that need not be whole pixels, so the tests check the untouched tail as closely as the converted
 * pixels. A refusal is reported as false and must leave the row as it was.
 */
#include "dds/legacy_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace converter {
namespace {

using Bytes = std::vector<uint8_t>;
using LC = LegacyConversion;
using LE = LegacyExpansion;

// Rows live in allocations of exactly their size, so that AddressSanitizer catches a byte read or written past them.
struct Row {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    explicit Row(const Bytes& init) : bytes(new uint8_t[init.size() ? init.size() : 1]), size(init.size()) {
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (size) std::memcpy(bytes.get(), init.data(), size);
    }
    Bytes contents() const { return Bytes(bytes.get(), bytes.get() + size); }
};

// Fills the table with a pattern that steps by 7 and wraps at 256, then overwrites one entry, so a
// lookup at the wrong index returns different bytes. Index 5 covers bytes 20 to 23; entry must
// hold at least 4 bytes.
Bytes palette_with(uint8_t index, Bytes entry) {
    Bytes p(1024);
    for (size_t i = 0; i < 1024; ++i) p[i] = static_cast<uint8_t>(i * 7);
    std::memcpy(p.data() + index * 4, entry.data(), 4);
    return p;
}

// When several flags are set the order decides: palette kinds, then rgb888, rgb332, argb8332 and
// a4l4. The expand flag is not needed for a kind to be chosen, as the rgb332 | argb8332 line
// shows.
TEST(DdsLegacyRows, ExpansionKindFollowsItsPriority) {
    EXPECT_EQ(legacy_expansion_kind(LC::expand | LC::palette | LC::a8p8), LE::a8p8);
    EXPECT_EQ(legacy_expansion_kind(LC::expand | LC::palette | LC::rgb888), LE::p8);  // palette first
    EXPECT_EQ(legacy_expansion_kind(LC::expand | LC::rgb888 | LC::rgb332), LE::rgb888);
    EXPECT_EQ(legacy_expansion_kind(LC::rgb332 | LC::argb8332), LE::rgb332);
    EXPECT_EQ(legacy_expansion_kind(LC::argb8332 | LC::a4l4), LE::argb8332);
    EXPECT_EQ(legacy_expansion_kind(LC::a4l4), LE::a4l4);
    EXPECT_EQ(legacy_expansion_kind(LC::a8p8), LE::none);  // a8p8 means nothing without palette
    EXPECT_EQ(legacy_expansion_kind(LC::expand | LC::no_alpha | LC::swizzle), LE::none);
}

struct WidenCase {
    const char* what;
    LE kind;
    PixelFormat target;
    Bytes src;
    size_t dst_size;
    Bytes expected;  // whole destination; 0xEE marks bytes that must stay untouched
};

// A narrow channel is widened by repeating its bits from the top. For 0x6D in 3-3-2, red 011
// becomes 01101, green 011 becomes 011011 and blue 01 becomes 01010, giving 0x6B6A, stored low
// byte first as 6A 6B. In argb8332, 0x49 has red 010, which becomes 01001001 = 0x49, and blue 01,
// which becomes 0x55. For a4l4, 0x5A gives alpha 5 and luminance A three times: 0x5AAA.
TEST(DdsLegacyRows, WideningReplicatesHighBitsAndStopsAtTheShorterRow) {
    const Bytes pal = palette_with(5, {0x11, 0x22, 0x33, 0x01});
    const WidenCase cases[] = {
        {"rgb888 three pixels", LE::rgb888, 28, {0x10, 0x20, 0x30, 1, 2, 3, 4, 5, 6}, 12,
         {0x30, 0x20, 0x10, 0xFF, 3, 2, 1, 0xFF, 6, 5, 4, 0xFF}},
        {"rgb888 source of one pixel and a byte", LE::rgb888, 28, {0x10, 0x20, 0x30, 0x40}, 12,
         {0x30, 0x20, 0x10, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"rgb888 destination of one pixel and a byte", LE::rgb888, 28, {1, 2, 3, 4, 5, 6}, 5,
         {3, 2, 1, 0xFF, 0xEE}},
        {"rgb332 extremes and a mixed value", LE::rgb332, 85, {0xFF, 0x00, 0x6D}, 6, {0xFF, 0xFF, 0, 0, 0x6A, 0x6B}},
        {"argb8332", LE::argb8332, 28, {0x49, 0x7F}, 4, {0x49, 0x49, 0x55, 0x7F}},
        {"argb8332 full", LE::argb8332, 28, {0xFF, 0x00}, 4, {0xFF, 0xFF, 0xFF, 0x00}},
        {"a4l4", LE::a4l4, 115, {0x5A}, 2, {0xAA, 0x5A}},
        {"p8 copies the whole entry", LE::p8, 28, {5}, 4, {0x11, 0x22, 0x33, 0x01}},
        {"a8p8 ORs the alpha into the entry's own", LE::a8p8, 28, {5, 0x80}, 4, {0x11, 0x22, 0x33, 0x81}},
    };
    for (const WidenCase& c : cases) {
        Row src(c.src);
        Row dst(Bytes(c.dst_size, 0xEE));
        // Returns true even if one row ends early, as long as at least one whole pixel fits in
        // both.
        ASSERT_TRUE(expand_legacy_row(dst.bytes.get(), dst.size, c.target, src.bytes.get(), src.size, c.kind,
                                      pal.data()))
            << c.what;
        EXPECT_EQ(dst.contents(), c.expected) << c.what;
    }
}

// The cases that are not about a missing palette do get one, so that their refusal can only come
// from the target format, the kind or a row too short for one pixel.
TEST(DdsLegacyRows, WideningRefusesWithoutWritingAnything) {
    const Bytes pal(1024, 0x42);
    struct Case {
        const char* what;
        LE kind;
        PixelFormat target;
        size_t src_size, dst_size;
        bool with_palette;
    };
    const Case cases[] = {
        {"p8 without palette", LE::p8, 28, 4, 16, false},
        {"a8p8 without palette", LE::a8p8, 28, 4, 16, false},
        {"rgb888 into 5-6-5", LE::rgb888, 85, 6, 8, true},
        {"rgb332 into RGBA", LE::rgb332, 28, 4, 16, true},
        {"a4l4 into RGBA", LE::a4l4, 28, 4, 16, true},
        {"kind none", LE::none, 28, 4, 16, true},
        {"rgb888 source of 2 bytes", LE::rgb888, 28, 2, 16, true},
        {"RGBA destination of 3 bytes", LE::argb8332, 28, 4, 3, true},
        {"p8 destination of 3 bytes", LE::p8, 28, 4, 3, true},
        {"5-6-5 destination of 1 byte", LE::rgb332, 85, 4, 1, true},
    };
    for (const Case& c : cases) {
        Row src(Bytes(c.src_size, 0x33));
        Row dst(Bytes(c.dst_size, 0xEE));
        EXPECT_FALSE(expand_legacy_row(dst.bytes.get(), dst.size, c.target, src.bytes.get(), src.size, c.kind,
                                       c.with_palette ? pal.data() : nullptr))
            << c.what;
        // Checks that the refusal comes before the first write, not halfway through the row.
        EXPECT_EQ(dst.contents(), Bytes(c.dst_size, 0xEE)) << c.what;
    }
}

TEST(DdsLegacyRows, ForcingOpaqueTouchesOnlyAlphaOfWholePixels) {
    struct Case {
        PixelFormat format;
        Bytes in, out;
    };
    // Format 28 has alpha in the fourth byte. In 86 it is the top bit of a 16-bit pixel, so high
    // byte 0x12 becomes 0x92; in 115 it is the top four bits, so 0x02 becomes 0xF2. A row shorter
    // than one pixel still returns true, unlike widening.
    const Case cases[] = {
        {28, {1, 2, 3, 0, 4, 5, 6, 0x7F, 9, 9}, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF, 9, 9}},  // trailing partial pixel kept
        {86, {0x34, 0x12, 0xFF, 0x7F, 0x00}, {0x34, 0x92, 0xFF, 0xFF, 0x00}},
        {115, {0x34, 0x02, 0x00, 0x00}, {0x34, 0xF2, 0x00, 0xF0}},
        {28, {1, 2, 3}, {1, 2, 3}},  // shorter than a pixel
    };
    for (const Case& c : cases) {
        Row row(c.in);
        EXPECT_TRUE(force_row_opaque(row.bytes.get(), row.size, c.format));
        EXPECT_EQ(row.contents(), c.out) << "format " << c.format;
    }
    Row other(Bytes{1, 2, 3, 4});
    // This format has an alpha byte as well, but no legacy layout that needs forcing loads as it,
    // so it is refused.
    EXPECT_FALSE(force_row_opaque(other.bytes.get(), other.size, DXGI_FORMAT_B8G8R8A8_UNORM));
    EXPECT_EQ(other.contents(), (Bytes{1, 2, 3, 4}));
}

TEST(DdsLegacyRows, SwizzleSwapsRedAndBlueOrYuvBytesAndUndoesItself) {
    // R10G10B10A2 word with red 0x3FF, green 0x155, blue 0, alpha 3; then a 3-byte tail that must stay.
    const uint32_t word = 0x3FFu | (0x155u << 10) | (3u << 30);
    Bytes in(7, 0x99);
    std::memcpy(in.data(), &word, 4);
    Row row(in);
    ASSERT_TRUE(swizzle_row(row.bytes.get(), row.size, DXGI_FORMAT_R10G10B10A2_UNORM));
    uint32_t swapped;
    std::memcpy(&swapped, row.bytes.get(), 4);
    EXPECT_EQ(swapped & 0x3FFu, 0u);                  // red
    EXPECT_EQ((swapped >> 10) & 0x3FFu, 0x155u);      // green kept
    EXPECT_EQ((swapped >> 20) & 0x3FFu, 0x3FFu);      // blue
    EXPECT_EQ(swapped >> 30, 3u);                     // alpha kept
    EXPECT_EQ(row.bytes[4], 0x99);
    // The swap is its own inverse, so a second pass must restore the whole row, tail included.
    ASSERT_TRUE(swizzle_row(row.bytes.get(), row.size, DXGI_FORMAT_R10G10B10A2_UNORM));
    EXPECT_EQ(row.contents(), in);

    // Two whole 4-byte groups are swapped pair by pair. The last two bytes form an incomplete
    // group and stay in place.
    Row yuv(Bytes{'U', '0', 'V', '1', 'u', '2', 'v', '3', 'x', 'y'});
    ASSERT_TRUE(swizzle_row(yuv.bytes.get(), yuv.size, DXGI_FORMAT_YUY2));
    EXPECT_EQ(yuv.contents(), (Bytes{'0', 'U', '1', 'V', '2', 'u', '3', 'v', 'x', 'y'}));

    Row other(Bytes{1, 2, 3, 4});
    EXPECT_FALSE(swizzle_row(other.bytes.get(), other.size, DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(other.contents(), (Bytes{1, 2, 3, 4}));
}

TEST(DdsLegacyRows, WideningEveryByteValueMatchesTheBitReplicationFormulas) {
    // All 256 values of the one-byte kinds, checked against the channel formulas written out per channel.
    Bytes src(256);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
    Row in(src);
    Row dst565(Bytes(512, 0));
    // Neither of these kinds looks up a palette, so null is accepted here.
    ASSERT_TRUE(expand_legacy_row(dst565.bytes.get(), 512, 85, in.bytes.get(), 256, LE::rgb332, nullptr));
    Row dst4444(Bytes(512, 0));
    ASSERT_TRUE(expand_legacy_row(dst4444.bytes.get(), 512, 115, in.bytes.get(), 256, LE::a4l4, nullptr));
    for (int v = 0; v < 256; ++v) {
        const uint16_t p = uint16_t(dst565.bytes[2 * v] | dst565.bytes[2 * v + 1] << 8);
        // Each widened channel, scaled back to 0..1, is the narrow channel's value to within half a step.
        const double r3 = (v >> 5) / 7.0, g3 = ((v >> 2) & 7) / 7.0, b2 = (v & 3) / 3.0;
        // For v = 0x6D the red channel is 13/31 = 0.419 against 3/7 = 0.429, a gap of 0.009 where
        // half a step is 0.016.
        EXPECT_NEAR((p >> 11) / 31.0, r3, 0.5 / 31) << v;
        EXPECT_NEAR(((p >> 5) & 63) / 63.0, g3, 0.5 / 63) << v;
        EXPECT_NEAR((p & 31) / 31.0, b2, 0.5 / 31) << v;
        const uint16_t q = uint16_t(dst4444.bytes[2 * v] | dst4444.bytes[2 * v + 1] << 8);
        // Alpha sits in the top four bits; the three colour channels below it all repeat the
        // luminance.
        EXPECT_EQ(q >> 12, v >> 4);
        EXPECT_EQ((q >> 8) & 15, v & 15);
        EXPECT_EQ((q >> 4) & 15, v & 15);
        EXPECT_EQ(q & 15, v & 15);
    }
}

}  // namespace
}  // namespace converter
