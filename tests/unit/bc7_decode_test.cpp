// BC7 decoding: every mode from a block packed field by field, p-bits, anchors, rotation, index selection, the
// ends of the index range and the invalid mode.
#include "bc/decoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace converter {
namespace {

constexpr float k255 = 0.00392156886f;  // nearest single-precision value to 1/255

using Block = std::array<uint8_t, 16>;

// The published mode table, written out separately from the decoder's: subsets, partition, rotation and
// index-selection bits, stored colour and alpha bits, p-bits, index and secondary index bits.
struct ModeShape {
    unsigned subsets, partition_bits, rotation_bits, selection_bits, color_bits, alpha_bits, pbits, index_bits,
        index2_bits;
};
constexpr ModeShape shapes[8] = {
    {3, 4, 0, 0, 4, 0, 6, 3, 0}, {2, 6, 0, 0, 6, 0, 2, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 4, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 2, 4, 0}, {2, 6, 0, 0, 5, 5, 4, 2, 0},
};

// Subset of every pixel and the anchors, for the partitions the cases use (the published rows).
struct Partition {
    unsigned subsets, number;
    const char* digits;
    unsigned anchors[3];
};
constexpr Partition partitions[] = {
    {1, 0, "0000000000000000", {0, 0, 0}},   {2, 13, "0000000011111111", {0, 15, 0}},
    {2, 17, "0111000100000000", {0, 2, 0}},  {2, 63, "0100010001110111", {0, 15, 0}},
    {3, 13, "0122012201220122", {0, 5, 15}}, {3, 63, "0111201122012220", {0, 3, 8}},
};

const Partition& partition_of(unsigned subsets, unsigned number) {
    for (const Partition& p : partitions) {
        if (p.subsets == subsets && p.number == number) return p;
    }
    ADD_FAILURE() << "no partition " << number << " of " << subsets << " subsets in the test";
    return partitions[0];
}

bool is_anchor(const Partition& p, unsigned pixel) {
    return pixel == p.anchors[0] || pixel == p.anchors[1] || pixel == p.anchors[2];
}

struct BitWriter {
    Block block{};
    unsigned pos = 0;
    void put(unsigned value, unsigned count) {
        for (unsigned k = 0; k < count; ++k, ++pos) {
            if ((value >> k) & 1u) block[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
        }
    }
};

struct Fields {
    unsigned mode, partition, rotation, selection;
    unsigned stored[6][4];  // raw stored channel values, R G B A, per endpoint
    unsigned pbits[6];
    unsigned primary[16];
    unsigned secondary[16];
};

// Packs in the published field order: mode bit, partition, rotation, index selection, R of every endpoint, then G,
// B, A, the p-bits, the primary indices (anchors one bit short), the secondary indices (pixel 0 one bit short).
Block pack(const Fields& f) {
    const ModeShape& s = shapes[f.mode];
    const Partition& part = partition_of(s.subsets, f.partition);
    BitWriter w;
    w.put(1u << f.mode, f.mode + 1);
    w.put(f.partition, s.partition_bits);
    w.put(f.rotation, s.rotation_bits);
    w.put(f.selection, s.selection_bits);
    for (unsigned c = 0; c < 4; ++c) {
        for (unsigned e = 0; e < 2 * s.subsets; ++e) w.put(f.stored[e][c], c < 3 ? s.color_bits : s.alpha_bits);
    }
    for (unsigned k = 0; k < s.pbits; ++k) w.put(f.pbits[k], 1);
    for (unsigned i = 0; i < 16; ++i) w.put(f.primary[i], s.index_bits - (is_anchor(part, i) ? 1 : 0));
    if (s.index2_bits) {
        for (unsigned i = 0; i < 16; ++i) w.put(f.secondary[i], s.index2_bits - (i == 0 ? 1 : 0));
    }
    EXPECT_EQ(w.pos, 128u) << "mode " << f.mode;
    return w.block;
}

unsigned weight(unsigned bits, unsigned index) {
    static constexpr unsigned w2[4] = {0, 21, 43, 64};
    static constexpr unsigned w3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
    static constexpr unsigned w4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    return bits == 2 ? w2[index] : bits == 3 ? w3[index] : w4[index];
}

struct ModeCase {
    const char* what;
    unsigned mode, partition, rotation, selection;
    unsigned stored[6][4];
    unsigned pbits[6];
    unsigned expanded[6][4];  // the endpoints at 8 bits, worked out by hand from stored values and p-bits
};

// One row per mode (two for modes 4 and 5, to cover index selection and the rotations).
constexpr ModeCase mode_cases[] = {
    {"mode 0: three subsets, a p-bit per endpoint",
     0, 13, 0, 0,
     {{14, 14, 14, 0}, {6, 5, 15, 0}, {5, 3, 14, 0}, {9, 4, 2, 0}, {1, 12, 14, 0}, {5, 0, 2, 0}},
     {0, 0, 0, 0, 0, 1},
     {{231, 231, 231, 255}, {99, 82, 247, 255}, {82, 49, 231, 255},
      {148, 66, 33, 255}, {16, 198, 231, 255}, {90, 8, 41, 255}}},
    {"mode 1: one p-bit shared by the two endpoints of a subset",
     1, 17, 0, 0,
     {{41, 56, 25, 0}, {29, 37, 63, 0}, {0, 10, 58, 0}, {35, 52, 10, 0}},
     {1, 0, 0, 0, 0, 0},
     {{167, 227, 102, 255}, {118, 151, 255, 255}, {0, 40, 233, 255}, {141, 209, 40, 255}}},
    {"mode 2: three subsets, no p-bits, 2-bit indices",
     2, 63, 0, 0,
     {{14, 18, 1, 0}, {4, 6, 25, 0}, {6, 18, 24, 0}, {4, 1, 0, 0}, {13, 13, 3, 0}, {30, 24, 25, 0}},
     {0, 0, 0, 0, 0, 0},
     {{115, 148, 8, 255}, {33, 49, 206, 255}, {49, 148, 198, 255},
      {33, 8, 0, 255}, {107, 107, 24, 255}, {247, 198, 206, 255}}},
    {"mode 3: 7-bit colour and p-bits to 8 bits",
     3, 63, 0, 0,
     {{107, 18, 50, 0}, {69, 86, 22, 0}, {79, 85, 3, 0}, {104, 30, 34, 0}},
     {1, 0, 1, 1, 0, 0},
     {{215, 37, 101, 255}, {138, 172, 44, 255}, {159, 171, 7, 255}, {209, 61, 69, 255}}},
    {"mode 4: colour from 2-bit, alpha from 3-bit indices",
     4, 0, 0, 0,
     {{29, 31, 11, 24}, {28, 12, 8, 53}},
     {0, 0, 0, 0, 0, 0},
     {{239, 255, 90, 97}, {231, 99, 66, 215}}},
    {"mode 4: selection 1 gives colour the 3-bit indices; rotation 2",
     4, 0, 2, 1,
     {{24, 7, 25, 53}, {13, 0, 17, 38}},
     {0, 0, 0, 0, 0, 0},
     {{198, 57, 206, 215}, {107, 0, 140, 154}}},
    {"mode 5: rotation 1 swaps alpha and red",
     5, 0, 1, 0,
     {{5, 53, 47, 201}, {25, 10, 37, 109}},
     {0, 0, 0, 0, 0, 0},
     {{10, 106, 94, 201}, {50, 20, 74, 109}}},
    {"mode 6: 4-bit indices, 7-bit channels and p-bits",
     6, 0, 0, 0,
     {{113, 66, 2, 84}, {75, 98, 18, 19}},
     {1, 0, 0, 0, 0, 0},
     {{227, 133, 5, 169}, {150, 196, 36, 38}}},
    {"mode 7: two subsets with alpha, a p-bit per endpoint",
     7, 13, 0, 0,
     {{15, 0, 23, 23}, {29, 8, 30, 8}, {24, 11, 9, 19}, {14, 15, 12, 10}},
     {0, 1, 1, 0, 0, 0},
     {{121, 0, 186, 186}, {239, 69, 247, 69}, {199, 93, 77, 158}, {113, 121, 97, 81}}},
    {"mode 5: rotation 3 swaps alpha and blue",
     5, 0, 3, 0,
     {{107, 12, 26, 55}, {9, 65, 61, 200}},
     {0, 0, 0, 0, 0, 0},
     {{215, 24, 52, 55}, {18, 131, 122, 200}}},
};

Fields fields_of(const ModeCase& c) {
    Fields f{};
    f.mode = c.mode;
    f.partition = c.partition;
    f.rotation = c.rotation;
    f.selection = c.selection;
    std::memcpy(f.stored, c.stored, sizeof f.stored);
    std::memcpy(f.pbits, c.pbits, sizeof f.pbits);
    const ModeShape& s = shapes[c.mode];
    const Partition& part = partition_of(s.subsets, c.partition);
    // Index patterns that differ from pixel to pixel and between the two index sets.
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned narrow = is_anchor(part, i) ? 1 : 0;
        f.primary[i] = ((i * 7 + 3) % (1u << s.index_bits)) & ((1u << (s.index_bits - narrow)) - 1);
        if (s.index2_bits) {
            f.secondary[i] = ((i * 5 + 1) % (1u << s.index2_bits)) & ((1u << (s.index2_bits - (i == 0))) - 1);
        }
    }
    return f;
}

// The pixel the published format gives for these fields, from the hand-expanded endpoints.
std::array<unsigned, 4> expected_pixel(const ModeCase& c, const Fields& f, unsigned i) {
    const ModeShape& s = shapes[c.mode];
    const unsigned subset = static_cast<unsigned>(partition_of(s.subsets, c.partition).digits[i] - '0');
    const unsigned* e0 = c.expanded[2 * subset];
    const unsigned* e1 = c.expanded[2 * subset + 1];
    unsigned wc = weight(s.index_bits, f.primary[i]);
    unsigned wa = wc;
    if (s.index2_bits) {
        wa = weight(s.index2_bits, f.secondary[i]);
        if (c.selection) std::swap(wc, wa);
    }
    std::array<unsigned, 4> v;
    for (unsigned ch = 0; ch < 4; ++ch) {
        const unsigned w = ch < 3 ? wc : wa;
        v[ch] = (e0[ch] * (64 - w) + e1[ch] * w + 32) >> 6;
    }
    if (c.rotation) std::swap(v[3], v[c.rotation - 1]);
    return v;
}

void expect_bytes(const Float4& got, const std::array<unsigned, 4>& want, const std::string& where) {
    EXPECT_EQ(got.r, static_cast<float>(want[0]) * k255) << where << " R";
    EXPECT_EQ(got.g, static_cast<float>(want[1]) * k255) << where << " G";
    EXPECT_EQ(got.b, static_cast<float>(want[2]) * k255) << where << " B";
    EXPECT_EQ(got.a, static_cast<float>(want[3]) * k255) << where << " A";
}

TEST(Bc7Decode, EveryModeDecodesAHandPackedBlockToThePublishedPixels) {
    for (const ModeCase& c : mode_cases) {
        const Fields f = fields_of(c);
        const Block block = pack(f);
        Float4 out[16];
        decode_bc7_block(out, block.data());
        for (unsigned i = 0; i < 16; ++i) {
            expect_bytes(out[i], expected_pixel(c, f, i), std::string(c.what) + ", pixel " + std::to_string(i));
        }
    }
}

// Index 0 gives endpoint 0 of the pixel's subset exactly and the largest index endpoint 1 (anchors, whose top
// index bit is implied zero, stay at endpoint 0).
TEST(Bc7Decode, IndexZeroAndTheLargestIndexReproduceTheEndpoints) {
    for (const ModeCase& c : mode_cases) {
        const ModeShape& s = shapes[c.mode];
        const Partition& part = partition_of(s.subsets, c.partition);
        for (const bool largest : {false, true}) {
            Fields f = fields_of(c);
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned narrow = is_anchor(part, i) ? 1 : 0;
                f.primary[i] = largest && !narrow ? (1u << s.index_bits) - 1 : 0;
                f.secondary[i] = largest && i != 0 ? (1u << s.index2_bits) - 1 : 0;
            }
            const Block block = pack(f);
            Float4 out[16];
            decode_bc7_block(out, block.data());
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned subset = static_cast<unsigned>(part.digits[i] - '0');
                const bool high = largest && !is_anchor(part, i);  // one subset: pixel 0 is narrow in both sets
                std::array<unsigned, 4> want;
                for (unsigned ch = 0; ch < 4; ++ch) want[ch] = c.expanded[2 * subset + (high ? 1 : 0)][ch];
                if (c.rotation) std::swap(want[3], want[c.rotation - 1]);
                expect_bytes(out[i], want, std::string(c.what) + (largest ? ", largest" : ", zero") +
                                               " indices, pixel " + std::to_string(i));
            }
        }
    }
}

TEST(Bc7Decode, ModesWithoutAlphaGiveAlphaExactlyOne) {
    for (const ModeCase& c : mode_cases) {
        if (c.mode > 3) continue;
        const Block block = pack(fields_of(c));
        Float4 out[16];
        decode_bc7_block(out, block.data());
        for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(out[i].a, 1.0f) << c.what << ", pixel " << i;
    }
}

TEST(Bc7Decode, FirstByteZeroIsInvalidAndDecodesToTransparentBlack) {
    Block block;
    block.fill(0xFF);
    block[0] = 0;
    Float4 out[16];
    decode_bc7_block(out, block.data());
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i].r, 0.0f);
        EXPECT_EQ(out[i].g, 0.0f);
        EXPECT_EQ(out[i].b, 0.0f);
        EXPECT_EQ(out[i].a, 0.0f) << "pixel " << i;
    }
}

// The bits above the lowest set bit of byte 0 are the next fields: in mode 6 (0x40), bit 7 is bit 0 of red of
// endpoint 0, so 0xC0 and 0x40 differ in red by the step of that bit.
TEST(Bc7Decode, BitsAboveTheModeBitBelongToTheNextField) {
    Block low{};
    low[0] = 0x40;
    Block high = low;
    high[0] = 0xC0;
    Float4 a[16];
    Float4 b[16];
    decode_bc7_block(a, low.data());
    decode_bc7_block(b, high.data());
    // Red 0 at 7 bits with p-bit 0: 0 becomes 0, 1 becomes 2 (8 bits: 2 | 2 >> 8).
    EXPECT_EQ(a[0].r, 0.0f);
    EXPECT_EQ(b[0].r, 2.0f * k255);
    EXPECT_EQ(b[0].g, 0.0f);
}

}  // namespace
}  // namespace converter
