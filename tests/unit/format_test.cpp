/*
 * Checks the format catalogue by sweeping numeric format codes, unassigned ones included, and
 * comparing each answer with a rule or with lists written out by hand. The pitch tests tie row
 * size, slice size and stored rows together and hold the checked and unchecked calculations to the
 * same results. The family, bit-size and mapping tests treat a code missing from their lists as a
 * definite expectation: not a member, 0 bits, or unchanged. A new format therefore has to be
 * entered in each list it belongs to.
 */
#include "texture/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace converter {
namespace {

TEST(FormatCatalogue, SlicePitchIsRowPitchTimesStoredRowsForEveryCodeAndFlag) {
    const uint32_t flag_sets[] = {pitch_none, force_24bpp, force_16bpp, force_8bpp, force_24bpp | force_8bpp,
                                  force_16bpp | force_8bpp, force_24bpp | force_16bpp | force_8bpp};
    // The sizes lie on and around multiples of 2, 4, 8 and 16, where rounding to pairs, blocks or
    // whole bytes changes the result, and 0 is included.
    const uint64_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 255, 256, 1023};
    for (PixelFormat f = 0; f <= 200; ++f)
        for (uint32_t flags : flag_sets)
            for (uint64_t w : sizes)
                for (uint64_t h : sizes) {
                    uint64_t row = 0, slice = 0;
                    compute_pitch(f, w, h, flags, row, slice);
                    // Fatal, so a broken rule stops at its first combination and does not report
                    // thousands of them.
                    ASSERT_EQ(slice, row * compute_scanlines(f, h)) << "format " << f << " " << w << "x" << h;
                    uint64_t crow = 0, cslice = 0;
                    // None of these sizes comes near 64 bits, so the checked form must accept them
                    // all, even for codes without a format.
                    ASSERT_TRUE(compute_pitch_checked(f, w, h, flags, crow, cslice));
                    ASSERT_EQ(crow, row);
                    ASSERT_EQ(cslice, slice);
                }
}

struct PitchCase {
    PixelFormat format;
    uint64_t width, height;
    uint32_t flags;
    uint64_t row, slice, scanlines;
};

TEST(FormatCatalogue, PitchEdgeCases) {
    // For block format 71, 5x5 rounds up to 2x2 blocks: 2 * 8 = 16 bytes a row, 2 rows, 32 in all.
    // For format 103, width 3 rounds up to 4 bytes, and 3 luma rows plus 2 chroma rows make 5, so
    // 20 bytes. A forced 24 bits turns 3 pixels into 9 bytes.
    const PitchCase cases[] = {
        {71, 0, 0, pitch_none, 8, 8, 1},          // a zero-sized block surface still holds one block
        {71, 1, 1, pitch_none, 8, 8, 1},
        {71, 5, 5, pitch_none, 16, 32, 2},
        {77, 4, 1, pitch_none, 16, 16, 1},
        {66, 9, 1, pitch_none, 2, 2, 1},           // R1_UNORM: bits round up to whole bytes
        {28, 3, 1, force_24bpp, 9, 9, 1},
        {28, 3, 1, force_8bpp, 3, 3, 1},
        {28, 3, 1, force_24bpp | force_8bpp, 9, 9, 1},  // first flag in order wins
        {28, 3, 2, force_16bpp, 6, 12, 2},
        {103, 3, 3, pitch_none, 4, 20, 5},         // NV12: luma rows plus half-height chroma
        {103, 3, 3, force_8bpp, 4, 20, 5},         // forced counts do not touch the special rows
        {68, 3, 2, pitch_none, 8, 16, 2},
        {108, 3, 2, pitch_none, 16, 32, 2},
        {110, 5, 3, pitch_none, 8, 48, 6},
        {130, 3, 3, pitch_none, 4, 24, 6},
        {131, 3, 3, pitch_none, 3, 21, 7},
        {132, 3, 3, pitch_none, 3, 21, 7},
        {150, 7, 7, pitch_none, 0, 0, 7},          // unassigned: no bits, rows still counted
        {150, 7, 7, force_24bpp, 21, 147, 7},      // forced counts apply to the plain rule even here
        {2, 2, 2, pitch_none, 32, 64, 2},
        {191, 4, 4, pitch_none, 0, 0, 4},
    };
    for (const PitchCase& c : cases) {
        uint64_t row = 0, slice = 0;
        compute_pitch(c.format, c.width, c.height, c.flags, row, slice);
        EXPECT_EQ(row, c.row) << "format " << c.format;
        EXPECT_EQ(slice, c.slice) << "format " << c.format;
        EXPECT_EQ(compute_scanlines(c.format, c.height), c.scanlines) << "format " << c.format;
    }
}

TEST(FormatCatalogue, CheckedPitchRefusesWhatWouldPass64Bits) {
    uint64_t row = 1, slice = 1;
    // Format 2 takes 16 bytes a pixel, so this row would need nearly 2^65 bytes.
    EXPECT_FALSE(compute_pitch_checked(2, UINT64_MAX / 8, 1, pitch_none, row, slice));       // row bytes overflow
    // The row fits at 2^22 bytes, but 2^50 of them make 2^72.
    EXPECT_FALSE(compute_pitch_checked(28, 1u << 20, uint64_t(1) << 50, pitch_none, row, slice));  // slice overflows
    // Rounding this width up to whole blocks already passes 64 bits, before any multiplication.
    EXPECT_FALSE(compute_pitch_checked(71, UINT64_MAX, 4, pitch_none, row, slice));
    // 2^18 bytes a row times 2^16 rows is 2^34: beyond 32 bits, yet accepted.
    EXPECT_TRUE(compute_pitch_checked(28, 1u << 16, 1u << 16, pitch_none, row, slice));
    EXPECT_EQ(slice, uint64_t(1) << 34);
}

// Reference lists, written out code by code, that the range tables of the catalogue are checked against.
std::vector<PixelFormat> expand(std::initializer_list<std::pair<PixelFormat, PixelFormat>> ranges) {
    // Both ends of a range are included, so {65, 65} yields one code.
    std::vector<PixelFormat> v;
    for (auto [a, b] : ranges)
        for (PixelFormat f = a; f <= b; ++f) v.push_back(f);
    return v;
}

void expect_exactly(bool (*predicate)(PixelFormat), const std::vector<PixelFormat>& members, const char* name) {
    // Goes well past the highest listed code, so a predicate that accepts too much fails as surely
    // as one that misses a member.
    for (PixelFormat f = 0; f <= 300; ++f) {
        bool expected = false;
        for (PixelFormat m : members) expected |= (m == f);
        EXPECT_EQ(predicate(f), expected) << name << " of " << f;
    }
    EXPECT_FALSE(predicate(0xFFFFFFFFu)) << name;
}

// The families overlap, so each list is complete by itself: 72 is compressed, sRGB and has alpha,
// while 119 is both planar and typeless.
TEST(FormatCatalogue, FamiliesHoldExactlyTheirCodes) {
    expect_exactly(is_compressed, expand({{70, 84}, {94, 99}}), "is_compressed");
    expect_exactly(is_planar, {103, 104, 105, 106, 110, 118, 119, 120, 130, 131, 132}, "is_planar");
    expect_exactly(is_typeless,
                   {1, 5, 9, 15, 19, 21, 22, 23, 27, 33, 39, 44, 46, 47, 48, 53, 60, 70, 73, 76, 79, 82, 90, 92, 94,
                    97, 119, 120},
                   "is_typeless");
    expect_exactly(has_alpha,
                   expand({{1, 4}, {9, 14}, {23, 25}, {27, 32}, {65, 65}, {70, 78}, {86, 87}, {89, 91}, {97, 102},
                           {111, 112}, {114, 117}, {189, 189}}),
                   "has_alpha");
    expect_exactly(is_palettized, {111, 112, 113, 114}, "is_palettized");
    expect_exactly(is_srgb, {29, 72, 75, 78, 91, 93, 99}, "is_srgb");
}

TEST(FormatCatalogue, BitsPerPixel) {
    struct Row {
        uint64_t bits;
        std::vector<PixelFormat> codes;
    };
    // No code appears in two rows. Block formats give their average: 8 bytes for 16 pixels is 4
    // bits.
    const Row rows[] = {
        {128, expand({{1, 4}})},
        {96, expand({{5, 8}})},
        {64, expand({{9, 22}, {102, 102}, {108, 109}})},
        {32, expand({{23, 47}, {67, 69}, {87, 93}, {100, 101}, {107, 107}, {116, 117}, {189, 189}})},
        {24, {104, 105, 118, 119, 120, 132}},
        {16, expand({{48, 59}, {85, 86}, {114, 115}, {130, 131}})},
        {12, {103, 106, 110}},
        {8, expand({{60, 65}, {73, 78}, {82, 84}, {94, 99}, {111, 113}, {190, 190}})},
        {4, {70, 71, 72, 79, 80, 81}},
        {1, {66}},
    };
    for (PixelFormat f = 0; f <= 300; ++f) {
        // Stays 0 for a code in none of the rows, such as 150, which agrees with its zero row size
        // in the pitch cases.
        uint64_t expected = 0;
        for (const Row& r : rows)
            for (PixelFormat c : r.codes)
                if (c == f) expected = r.bits;
        EXPECT_EQ(bits_per_pixel(f), expected) << "format " << f;
    }
}

TEST(FormatCatalogue, TypedBlockFormat) {
    // These are the typeless codes among the compressed ones, each mapped to the code after it.
    // Anything else comes back unchanged, including sRGB codes such as 72 and typeless formats
    // that are not compressed, such as 27.
    const std::pair<PixelFormat, PixelFormat> mapped[] = {{70, 71}, {73, 74}, {76, 77}, {79, 80},
                                                          {82, 83}, {94, 95}, {97, 98}};
    for (PixelFormat f = 0; f <= 200; ++f) {
        PixelFormat expected = f;
        for (auto [from, to] : mapped)
            if (f == from) expected = to;
        EXPECT_EQ(typed_block_format(f), expected) << f;
    }
}

}  // namespace
}  // namespace converter
