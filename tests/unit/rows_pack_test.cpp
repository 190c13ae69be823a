// Row packing to 8-bit RGBA: the four-lane form against the per-channel rule, half-way rounding, clamping of
// out-of-range and non-finite values, the round trip through unpacking, and the size rules.
#include "rows/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace converter {
namespace {

float float_of(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The per-channel rule: add the float nearest 1/510, raise below-zero and NaN to 0, lower above-one to 1, then
// multiply by 255 and truncate.
uint8_t reference_channel(float v) {
    // 1/510 is half of one code step, so adding it before the truncation rounds to nearest, with
    // halves going up. For 0.25, 0.25 x 255 is 63.75, the half step makes it about 64.25, and
    // truncation gives 64.
    float x = v + 1.0f / 510.0f;
    // Written as a negated comparison because a comparison with NaN is false: NaN takes this
    // branch with the negatives, so the integer conversion below gets only values from 0 to 255.
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    return static_cast<uint8_t>(static_cast<int>(x * 255.0f));
}

// Puts one value in all four channels, so a single call also shows that the lanes treat it alike.
uint8_t pack_one(float v) {
    alignas(16) const Float4 p[1] = {{v, v, v, v}};
    uint8_t out[4] = {};
    EXPECT_TRUE(pack_row(out, sizeof out, DXGI_FORMAT_R8G8B8A8_UNORM, p, 1));
    EXPECT_TRUE(out[0] == out[1] && out[1] == out[2] && out[2] == out[3]) << "lanes disagree for " << v;
    return out[0];
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. Every mismatch is
// counted, but only the first five are printed.
void expect_matches_reference(const std::vector<Float4>& pixels) {
    std::vector<uint8_t> out(pixels.size() * 4);
    ASSERT_TRUE(pack_row(out.data(), out.size(), DXGI_FORMAT_R8G8B8A8_UNORM, pixels.data(), pixels.size()));
    size_t mismatches = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const float* c = &pixels[i].r;
        for (int k = 0; k < 4; ++k)
            if (out[4 * i + k] != reference_channel(c[k]) && ++mismatches <= 5)
                ADD_FAILURE() << "channel " << k << " value " << c[k] << ": got " << int(out[4 * i + k])
                              << ", expected " << int(reference_channel(c[k]));
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(PackRows, FourLaneFormMatchesPerChannelRuleNearEveryStepAndOnRandomBitPatterns) {
    std::vector<Float4> pixels;
    // Around every code boundary and every code: the floats within 300 steps of (q + 0.5)/255 and of q/255,
    // each in a different lane position.
    for (int q = 0; q <= 255; ++q)
        for (double centre : {(q + 0.5) / 255.0, q / 255.0}) {
            const float c = static_cast<float>(centre);
            float lo = c, hi = c;
            for (int s = 0; s < 300; ++s) {
                lo = std::nextafter(lo, -1.0f);
                hi = std::nextafter(hi, 2.0f);
                pixels.push_back({lo, hi, -lo, 1.0f - lo});
                pixels.push_back({hi, lo, 1.0f - hi, c});
            }
        }
    // Random bit patterns cover NaNs, infinities, subnormals and huge values in every lane.
    uint64_t state = 12345;
    for (int i = 0; i < (1 << 21); ++i) {
        // Unsigned arithmetic wraps modulo 2^64, so the fixed seed gives the same pixels on every
        // run. Each pixel takes two steps, and each 64-bit state supplies two floats.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t a = state;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t b = state;
        pixels.push_back({float_of(uint32_t(a >> 32)), float_of(uint32_t(a)), float_of(uint32_t(b >> 32)),
                          float_of(uint32_t(b))});
    }
    expect_matches_reference(pixels);
}

TEST(PackRows, EdgeValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    alignas(16) const Float4 p[1] = {{0.5f, 0.25f, 0.75f, 1.0f}};
    uint8_t out[4];
    ASSERT_TRUE(pack_row(out, 4, DXGI_FORMAT_R8G8B8A8_UNORM, p, 1));
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 64);
    EXPECT_EQ(out[2], 191);
    EXPECT_EQ(out[3], 255);

    struct Case {
        float value;
        uint8_t expected;
    };
    // 0.998 x 255 is about 254.49 and 0.99804 x 255 just over 254.5, so this pair lies on the two
    // sides of the half-way point between codes 254 and 255.
    const Case cases[] = {
        {-0.001f, 0},  {1.2f, 255}, {0.998f, 254}, {0.99804f, 255},      {nan, 0},   {-nan, 0},
        {-inf, 0},     {inf, 255},  {-0.0f, 0},    {float_of(1), 0},     {1e30f, 255}, {-1e30f, 0},
        {1.0f - 1.0f / 510.0f, 255}, {float_of(0x7F800001), 0},  // a signalling NaN
    };
    for (const Case& c : cases) EXPECT_EQ(pack_one(c.value), c.expected) << "value " << c.value;
}

TEST(PackRows, HalfWayValuesGoUp) {
    for (int q = 0; q < 255; ++q) {
        // q stops at 254 because 255.5/255 lies above 1, where clamping would decide the result
        // and not rounding. The quotient is formed in double and rounded to float once.
        const float half_way = static_cast<float>((q + 0.5) / 255.0);
        EXPECT_EQ(pack_one(half_way), q + 1) << "q " << q;
    }
}

TEST(PackRows, EveryByteSurvivesUnpackThenPack) {
    // The cast keeps k + 85 * c modulo 256, so the four channels of a pixel always differ: at k =
    // 200 they are 200, 29, 114 and 199, and a swapped lane would show.
    uint8_t bytes[256 * 4];
    for (int k = 0; k < 256; ++k)
        for (int c = 0; c < 4; ++c) bytes[4 * k + c] = static_cast<uint8_t>(k + 85 * c);  // each lane sees all 256
    alignas(16) Float4 row[256];
    ASSERT_TRUE(unpack_row(row, 256, bytes, sizeof bytes, DXGI_FORMAT_R8G8B8A8_UNORM));
    uint8_t back[256 * 4];
    ASSERT_TRUE(pack_row(back, sizeof back, DXGI_FORMAT_R8G8B8A8_UNORM, row, 256));
    EXPECT_EQ(std::memcmp(bytes, back, sizeof bytes), 0);
}

TEST(PackRows, WritesOnlyWhatBothSizesAllow) {
    alignas(16) Float4 src[4];
    for (int i = 0; i < 4; ++i) src[i] = {0.1f * i, 0.2f, 0.3f, 1.0f};
    for (size_t dst_size = 0; dst_size <= 13; ++dst_size)
        for (size_t count = 0; count <= 4; ++count) {
            // Eight guard bytes after dst_size show a write past it in every build.
            std::unique_ptr<uint8_t[]> dst(new uint8_t[dst_size + 8]);
            std::memset(dst.get(), 0xA5, dst_size + 8);
            const bool ok = pack_row(dst.get(), dst_size, DXGI_FORMAT_R8G8B8A8_UNORM, src, count);
            // Success depends on room for one whole pixel, not on the count: a count of 0 with
            // four or more bytes still returns true.
            EXPECT_EQ(ok, dst_size >= 4) << dst_size;
            // At dst_size 13 and count 4 this is min(4, 3) x 4 = 12, so byte 12 must keep its fill
            // although it lies inside the destination.
            const size_t written = ok ? std::min(count, dst_size / 4) * 4 : 0;
            for (size_t b = 0; b < dst_size + 8; ++b) {
                if (b < written)
                    EXPECT_EQ(dst[b], reference_channel((&src[b / 4].r)[b % 4])) << dst_size << " " << count;
                else
                    EXPECT_EQ(dst[b], 0xA5) << "byte " << b << " written, dst_size " << dst_size << " count "
                                            << count;
            }
        }
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_FALSE(pack_row(out, 4, DXGI_FORMAT_R8G8B8A8_UNORM, nullptr, 1));
    EXPECT_FALSE(pack_row(nullptr, 4, DXGI_FORMAT_R8G8B8A8_UNORM, src, 1));
    EXPECT_TRUE(pack_row(out, 4, DXGI_FORMAT_R8G8B8A8_UNORM, src, 0));
    // The bytes must still add up to 1 + 2 + 3 + 4 after the refused null source and the zero
    // count.
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 10);
}

}  // namespace
}  // namespace converter
