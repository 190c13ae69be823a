// BC4 and BC5 decoding: the two ramps and their choice, signed endpoints, exact single-precision values, and where
// each pixel's code and each channel come from.
#include "bc/decoders.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>

namespace converter {
namespace {

using Channel = std::array<uint8_t, 8>;

// A channel block with endpoints e0, e1 and pixel i using codes[i].
Channel channel_block(uint8_t e0, uint8_t e1, const std::array<unsigned, 16>& codes) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(codes[i] & 7u) << (3 * i);
    Channel c{e0, e1};
    for (unsigned k = 0; k < 6; ++k) c[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
    return c;
}

Channel all_codes(uint8_t e0, uint8_t e1, unsigned code) {
    std::array<unsigned, 16> codes;
    codes.fill(code);
    return channel_block(e0, e1, codes);
}

float bits_to_float(uint32_t bits) { return std::bit_cast<float>(bits); }

struct ChannelCase {
    const char* what;
    uint8_t e0, e1;
    unsigned code;
    float expected;
};

// Values pinned to the bit: divisions by 255, 127, 7 and 5 (not multiplications by reciprocals), products summed
// once. The hexadecimal ones differ from what a reciprocal or a reordered sum would give.
TEST(Bc4Bc5Decode, UnsignedChannelValuesAreTheSinglePrecisionRampOfEitherMode) {
    const ChannelCase cases[] = {
        {"code 0 is e0", 200, 100, 0, 200.0f / 255.0f},
        {"code 1 is e1", 200, 100, 1, 100.0f / 255.0f},
        {"255/0 code 2 is 6/7", 255, 0, 2, 6.0f / 7.0f},
        {"255/0 code 7 is 1/7", 255, 0, 7, 1.0f / 7.0f},
        {"eight values, divided by 7", 255, 25, 4, bits_to_float(0x3f1d0ac1)},
        {"six values: code 6 is 0", 10, 200, 6, 0.0f},
        {"six values: code 7 is 1", 10, 200, 7, 1.0f},
        {"six values: code 2", 0, 255, 2, 1.0f / 5.0f},
        {"equal endpoints: code 6 is 0", 7, 7, 6, 0.0f},
        {"equal endpoints: code 7 is 1", 7, 7, 7, 1.0f},
        {"equal endpoints: code 0 is e0", 7, 7, 0, bits_to_float(0x3ce0e0e1)},
        // ((6 - k) E + (k - 1) E) / 5 is one bit above E = 7/255 for every k from 2 to 5.
        {"equal endpoints: code 2 by the formula", 7, 7, 2, bits_to_float(0x3ce0e0e2)},
        {"equal endpoints: code 5 by the formula", 7, 7, 5, bits_to_float(0x3ce0e0e2)},
    };
    for (const ChannelCase& c : cases) {
        const Channel block = all_codes(c.e0, c.e1, c.code);
        EXPECT_EQ(std::bit_cast<uint32_t>(decode_unorm_channel(block.data(), c.code)),
                  std::bit_cast<uint32_t>(c.expected))
            << c.what;
    }
}

TEST(Bc4Bc5Decode, SignedChannelReplacesMinus128ButChoosesTheRampOnRawBytes) {
    const ChannelCase cases[] = {
        {"-128 decodes to -1", 0x80, 0x00, 0, -1.0f},
        {"-127 decodes to -1", 0x81, 0x00, 0, -1.0f},
        {"127 decodes to 1", 0x7F, 0x00, 0, 1.0f},
        // -127 > -128 as raw bytes: the eight-value ramp between -1 and -1, so even code 7 is -1.
        {"-127/-128 code 7 stays -1", 0x81, 0x80, 7, -1.0f},
        {"-127/-128 code 6 stays -1", 0x81, 0x80, 6, -1.0f},
        {"-127/-128 code 2 stays -1", 0x81, 0x80, 2, -1.0f},
        // -128 < -127: the six-value ramp, whose codes 6 and 7 are the extremes -1 and +1.
        {"-128/-127 code 6 is -1", 0x80, 0x81, 6, -1.0f},
        {"-128/-127 code 7 is +1", 0x80, 0x81, 7, 1.0f},
        {"e0 < e1 code 6 is -1, not 0", 0x10, 0x40, 6, -1.0f},
        {"e0 = e1 code 7 is +1", 0x10, 0x10, 7, 1.0f},
        {"eight values, divided by 7", static_cast<uint8_t>(-52), static_cast<uint8_t>(-127), 2,
         bits_to_float(0xbefcd518)},
        {"six values, divided by 5", static_cast<uint8_t>(-127), 127, 3, -1.0f / 5.0f},
    };
    for (const ChannelCase& c : cases) {
        const Channel block = all_codes(c.e0, c.e1, c.code);
        EXPECT_EQ(std::bit_cast<uint32_t>(decode_snorm_channel(block.data(), c.code)),
                  std::bit_cast<uint32_t>(c.expected))
            << c.what;
    }
}

// Codes differ per pixel (and between the two channels of BC5) so that a wrong bit position or a swapped channel
// block shows; the other channels are fixed.
TEST(Bc4Bc5Decode, EachPixelReadsItsOwnCodeAndEachChannelItsOwnBlock) {
    std::array<unsigned, 16> red_codes;
    std::array<unsigned, 16> green_codes;
    for (unsigned i = 0; i < 16; ++i) {
        red_codes[i] = (i * 3 + 1) % 8;
        green_codes[i] = (15 - i) % 8;
    }
    const Channel red = channel_block(0xF0, 0x10, red_codes);
    const Channel green = channel_block(0x20, 0xE0, green_codes);
    std::array<uint8_t, 16> bc5{};
    for (unsigned k = 0; k < 8; ++k) {
        bc5[k] = red[k];
        bc5[8 + k] = green[k];
    }

    Float4 out[16];
    decode_bc4u_block(out, red.data());
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i].r, decode_unorm_channel(red.data(), red_codes[i])) << "BC4U pixel " << i;
        EXPECT_EQ(out[i].g, 0.0f);
        EXPECT_EQ(out[i].b, 0.0f);
        EXPECT_EQ(out[i].a, 1.0f);
    }
    decode_bc4s_block(out, red.data());
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i].r, decode_snorm_channel(red.data(), red_codes[i])) << "BC4S pixel " << i;
        EXPECT_EQ(out[i].g, 0.0f);
        EXPECT_EQ(out[i].b, 0.0f);
        EXPECT_EQ(out[i].a, 1.0f);
    }
    decode_bc5u_block(out, bc5.data());
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i].r, decode_unorm_channel(red.data(), red_codes[i])) << "BC5U pixel " << i;
        EXPECT_EQ(out[i].g, decode_unorm_channel(green.data(), green_codes[i])) << "BC5U pixel " << i;
        EXPECT_EQ(out[i].b, 0.0f);
        EXPECT_EQ(out[i].a, 1.0f);
    }
    decode_bc5s_block(out, bc5.data());
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i].r, decode_snorm_channel(red.data(), red_codes[i])) << "BC5S pixel " << i;
        EXPECT_EQ(out[i].g, decode_snorm_channel(green.data(), green_codes[i])) << "BC5S pixel " << i;
        EXPECT_EQ(out[i].b, 0.0f);
        EXPECT_EQ(out[i].a, 1.0f);
    }
}

// The first and last pixels' codes straddle byte boundaries of the code field (bits 16-18 and 61-63).
TEST(Bc4Bc5Decode, CodesAtTheEdgesOfTheCodeFieldAreRead) {
    std::array<unsigned, 16> codes{};
    codes[0] = 7;
    codes[2] = 5;   // bits 22-24, across bytes 2 and 3
    codes[15] = 6;  // bits 61-63, the top of the block
    const Channel block = channel_block(255, 0, codes);
    Float4 out[16];
    decode_bc4u_block(out, block.data());
    EXPECT_EQ(out[0].r, 1.0f / 7.0f);
    EXPECT_EQ(out[1].r, 1.0f);
    EXPECT_EQ(out[2].r, 3.0f / 7.0f);
    EXPECT_EQ(out[15].r, 2.0f / 7.0f);
}

}  // namespace
}  // namespace converter
