// Row unpacking: the four-lane loops against a plain per-channel form of every rule, the edge values that decide
// opacity and range, and the size rules (what is written, what is read, what is refused).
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

uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float float_of(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Compares bytes, not values: -0 and +0 count as different, and two NaNs with the same bits count
// as equal, which == would get the other way round.
bool same_bits(const Float4& a, const Float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string describe(const Float4& p) {
    char text[160];
    std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g, %.9g) [%08x %08x %08x %08x]", p.r, p.g, p.b, p.a,
                  bits_of(p.r), bits_of(p.g), bits_of(p.b), bits_of(p.a));
    return text;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

// splitmix64: a fixed, seedable sequence, the same on every system.
struct Random {
    uint64_t state;
    uint64_t next() {
        // The step is odd and the addition wraps modulo 2^64, so the state passes through all 2^64
        // values before it repeats. The lines below mix a copy, so they never feed back into the
        // state.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// ---------------------------------------------------------------------------------------------------------------
// The per-channel rules, written out plainly: fields by shifts, one conversion and one rounding per channel.

uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Reads little-endian whatever the host order. The casts come before the shifts because p[3] would
// otherwise be promoted to int, and a byte of 0x80 or more shifted by 24 would not fit there.
uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Rounds twice, once for 1/n and once for the product, so its bits can differ from those of
// divided: for 253 over 255 this gives 0.992156923 and the division 0.992156863. Swapping one form
// for the other in reference_pixel would break the bitwise comparison.
float times_inverse(uint32_t v, uint32_t n) { return static_cast<float>(v) * (1.0f / static_cast<float>(n)); }
float divided(int32_t v, int32_t n) { return static_cast<float>(v) / static_cast<float>(n); }
// Two's complement has one code more below zero than above it, so the lowest would pass -1: -128 x
// 1/127 is about -1.008 and is raised to -1, the same result as for -127.
float snorm(int32_t v, int32_t n) { return std::max(static_cast<float>(v) * (1.0f / static_cast<float>(n)), -1.0f); }
// Expects a field with nothing set above its low bits. With bits = 10, 0x200 is 512, at the sign
// limit, and becomes 512 - 1024 = -512, while 0x1FF stays 511.
int32_t sign_extend(uint32_t field, int bits) {
    return field >= (1u << (bits - 1)) ? static_cast<int32_t>(field) - (1 << bits) : static_cast<int32_t>(field);
}
// 32-bit unsigned: the low 31 bits rounded to float, then 2^31 added when bit 31 is set.
float uint32_rule(uint32_t v) {
    // The two roundings are part of the rule and can differ from a direct conversion. For
    // 0xC000009F the low part 2^30 + 159 rounds to 2^30 + 128; adding 2^31 gives a tie that goes
    // to the even neighbour, 3221225472. Converting the whole word at once would give 3221225728.
    const float low = static_cast<float>(static_cast<int32_t>(v & 0x7FFFFFFFu));
    return v >> 31 ? low + 2147483648.0f : low;
}

// Flooring division by 2^k written without shifts of negative numbers.
int64_t floor_shift(int64_t x, int k) {
    // Integer division truncates towards zero, so the negative branch rounds the magnitude up
    // first. With k = 8, -1 gives -((1 + 255) / 256) = -1 and -257 gives -2, as an arithmetic
    // right shift would.
    const int64_t d = int64_t(1) << k;
    return x >= 0 ? x / d : -((-x + d - 1) / d);
}
// Clamps while the value is still an integer, so the single division is the one place that rounds
// and the result stays from 0 to 1.
float clamped_over(int64_t v, int64_t max) {
    return static_cast<float>(v < 0 ? 0 : v > max ? max : v) / static_cast<float>(max);
}

float e3m7_reference(uint32_t v) {
    // Three exponent bits with bias 3 and seven mantissa bits; exponent 0 means m x 2^-9 without
    // the implied 1. No code is kept for infinity or NaN, so 0x3FF is an ordinary number: (1 +
    // 127/128) x 2^4 = 31.875.
    const int e = (v >> 7) & 7, m = v & 0x7F;
    return static_cast<float>(e ? std::ldexp(1.0 + m / 128.0, e - 3) : std::ldexp(double(m), -9));
}
float e4m6_reference(uint32_t v) {
    // The same scheme with four exponent bits, bias 7 and six mantissa bits: 0x1C0 has e = 7 and m
    // = 0 and gives 1, and 0x3FF gives (1 + 63/64) x 2^8 = 508.
    const int e = (v >> 6) & 15, m = v & 0x3F;
    return static_cast<float>(e ? std::ldexp(1.0 + m / 64.0, e - 7) : std::ldexp(double(m), -12));
}

struct RowFormat {
    PixelFormat format;
    size_t unit;
};

// Every format with a row rule, with its stored pixel size.
constexpr RowFormat row_formats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16},  {DXGI_FORMAT_R32G32B32A32_UINT, 16},
    {DXGI_FORMAT_R32G32B32A32_SINT, 16},   {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 8},   {DXGI_FORMAT_R16G16B16A16_UINT, 8},
    {DXGI_FORMAT_R16G16B16A16_SNORM, 8},   {DXGI_FORMAT_R16G16B16A16_SINT, 8},
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4},    {DXGI_FORMAT_R10G10B10A2_UINT, 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4},       {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4},        {DXGI_FORMAT_R8G8B8A8_SNORM, 4},
    {DXGI_FORMAT_R8G8B8A8_SINT, 4},        {DXGI_FORMAT_A8_UNORM, 1},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 2},       {DXGI_FORMAT_B8G8R8A8_UNORM, 4},
    {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, 4}, {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4},
    {DXGI_FORMAT_AYUV, 4},                 {DXGI_FORMAT_Y410, 4},
    {DXGI_FORMAT_Y416, 8},                 {DXGI_FORMAT_B4G4R4A4_UNORM, 2},
    {R10G10B10_FLOAT_E3M7_A2_UNORM, 4},    {R10G10B10_FLOAT_E4M6_A2_UNORM, 4},
    {R10G10B10_SNORM_A2_UNORM, 4},
};

// Returns 0 for a format outside the table, which the tests read as having no row rule. A new rule
// for a code up to 256 therefore needs its entry in the table, or the refusal test would meet a
// code that unpacks.
size_t unit_of(PixelFormat f) {
    for (const RowFormat& r : row_formats)
        if (r.format == f) return r.unit;
    return 0;
}

// Builds the expected pixel from the bytes at p, which must hold one whole unit.
// R32G32B32A32_FLOAT is in the table but has no case here, so it would end in the default branch;
// the size test checks that format bytewise instead.
Float4 reference_pixel(PixelFormat f, const uint8_t* p) {
    const uint32_t w = unit_of(f) >= 4 ? u32_at(p) : 0;  // read only the pixel's own bytes
    // The fields are packed from the low end: f0 is bits 0 to 9, f1 bits 10 to 19, f2 bits 20 to
    // 29 and a2 the top two. Units below four bytes leave them all 0, and their cases do not use
    // them.
    const uint32_t f0 = w & 0x3FF, f1 = (w >> 10) & 0x3FF, f2 = (w >> 20) & 0x3FF, a2 = w >> 30;
    switch (f) {
        case DXGI_FORMAT_R32G32B32A32_UINT:
            return {uint32_rule(w), uint32_rule(u32_at(p + 4)), uint32_rule(u32_at(p + 8)),
                    uint32_rule(u32_at(p + 12))};
        case DXGI_FORMAT_R32G32B32A32_SINT:
            return {float(int32_t(w)), float(int32_t(u32_at(p + 4))), float(int32_t(u32_at(p + 8))),
                    float(int32_t(u32_at(p + 12)))};
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            // half_to_float is itself under test, so this case checks the loading and order of the
            // channels; SixteenBitFloatConversionIsExactForEveryHalf checks the conversion.
            return {half_to_float(u16_at(p)), half_to_float(u16_at(p + 2)), half_to_float(u16_at(p + 4)),
                    half_to_float(u16_at(p + 6))};
        case DXGI_FORMAT_R16G16B16A16_UNORM:
            return {times_inverse(u16_at(p), 65535), times_inverse(u16_at(p + 2), 65535),
                    times_inverse(u16_at(p + 4), 65535), times_inverse(u16_at(p + 6), 65535)};
        case DXGI_FORMAT_R16G16B16A16_UINT:
            return {float(u16_at(p)), float(u16_at(p + 2)), float(u16_at(p + 4)), float(u16_at(p + 6))};
        case DXGI_FORMAT_R16G16B16A16_SNORM:
            return {snorm(int16_t(u16_at(p)), 32767), snorm(int16_t(u16_at(p + 2)), 32767),
                    snorm(int16_t(u16_at(p + 4)), 32767), snorm(int16_t(u16_at(p + 6)), 32767)};
        case DXGI_FORMAT_R16G16B16A16_SINT:
            return {float(int16_t(u16_at(p))), float(int16_t(u16_at(p + 2))), float(int16_t(u16_at(p + 4))),
                    float(int16_t(u16_at(p + 6)))};
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return {times_inverse(f0, 1023), times_inverse(f1, 1023), times_inverse(f2, 1023), times_inverse(a2, 3)};
        case DXGI_FORMAT_R10G10B10A2_UINT:
            return {float(f0), float(f1), float(f2), float(a2)};
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            // The sRGB code shares this case: unpacking leaves the stored levels encoded and
            // applies no curve.
            return {times_inverse(p[0], 255), times_inverse(p[1], 255), times_inverse(p[2], 255),
                    times_inverse(p[3], 255)};
        case DXGI_FORMAT_R8G8B8A8_UINT:
            return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
        case DXGI_FORMAT_R8G8B8A8_SNORM:
            return {snorm(int8_t(p[0]), 127), snorm(int8_t(p[1]), 127), snorm(int8_t(p[2]), 127),
                    snorm(int8_t(p[3]), 127)};
        case DXGI_FORMAT_R8G8B8A8_SINT:
            return {float(int8_t(p[0])), float(int8_t(p[1])), float(int8_t(p[2])), float(int8_t(p[3]))};
        case DXGI_FORMAT_A8_UNORM:
            return {0.0f, 0.0f, 0.0f, divided(p[0], 255)};
        case DXGI_FORMAT_B5G5R5A1_UNORM: {
            // Red sits in the high colour bits and blue in the low ones, so 0x7FFF gives 1, 1, 1
            // with alpha 0, and 0x8000 gives black with alpha 1.
            const uint32_t h = u16_at(p);
            return {times_inverse((h >> 10) & 31, 31), times_inverse((h >> 5) & 31, 31), times_inverse(h & 31, 31),
                    float(h >> 15)};
        }
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return {times_inverse(p[2], 255), times_inverse(p[1], 255), times_inverse(p[0], 255),
                    times_inverse(p[3], 255)};
        case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
            // Zero is code 384 and 1 lies 510 codes above it, with no clamp: code 0 gives
            // -384/510, about -0.753, and code 1023 gives 639/510, about 1.253.
            return {divided(int32_t(f0) - 384, 510), divided(int32_t(f1) - 384, 510), divided(int32_t(f2) - 384, 510),
                    divided(a2, 3)};
        case DXGI_FORMAT_AYUV: {  // bytes V, U, Y, A
            const int64_t y = p[2] - 16, u = p[1] - 128, v = p[0] - 128;
            // Adding 128 before the shift by 8 rounds to the nearest integer. White, with Y = 235
            // and U = V = 128, has y = 219: 298 x 219 + 128 = 65390, shifted to 255. For V = 255,
            // U = 0, Y = 255 red reaches 481 and is clamped to 255.
            return {clamped_over(floor_shift(298 * y + 409 * v + 128, 8), 255),
                    clamped_over(floor_shift(298 * y - 100 * u - 208 * v + 128, 8), 255),
                    clamped_over(floor_shift(298 * y + 516 * u + 128, 8), 255), divided(p[3], 255)};
        }
        case DXGI_FORMAT_Y410: {  // U, Y, V, A
            const int64_t u = int64_t(f0) - 512, y = int64_t(f1) - 64, v = int64_t(f2) - 512;
            // The shift is 16 bits here, so the rounding term is 32768. White with Y = 940 has y =
            // 876: 76533 x 876 + 32768 = 67075676, and the shift gives 1023.
            return {clamped_over(floor_shift(76533 * y + 104905 * v + 32768, 16), 1023),
                    clamped_over(floor_shift(76533 * y - 25747 * u - 53425 * v + 32768, 16), 1023),
                    clamped_over(floor_shift(76533 * y + 132590 * u + 32768, 16), 1023), divided(a2, 3)};
        }
        case DXGI_FORMAT_Y416: {  // words U, Y, V, A
            // These sums need 64 bits: for Y = 60160, y is 56064 and 76607 x 56064 is 4294894848,
            // beyond the signed 32-bit range. With the rounding term it shifts to 65535.
            const int64_t u = int64_t(u16_at(p)) - 32768, y = int64_t(u16_at(p + 2)) - 4096,
                          v = int64_t(u16_at(p + 4)) - 32768;
            return {clamped_over(floor_shift(76607 * y + 105006 * v + 32768, 16), 65535),
                    clamped_over(floor_shift(76607 * y - 25772 * u - 53477 * v + 32768, 16), 65535),
                    clamped_over(floor_shift(76607 * y + 132718 * u + 32768, 16), 65535),
                    divided(u16_at(p + 6), 65535)};
        }
        case DXGI_FORMAT_B4G4R4A4_UNORM: {
            const uint32_t h = u16_at(p);
            return {times_inverse((h >> 8) & 15, 15), times_inverse((h >> 4) & 15, 15), times_inverse(h & 15, 15),
                    times_inverse(h >> 12, 15)};
        }
        case R10G10B10_FLOAT_E3M7_A2_UNORM:
            return {e3m7_reference(f0), e3m7_reference(f1), e3m7_reference(f2), divided(a2, 3)};
        case R10G10B10_FLOAT_E4M6_A2_UNORM:
            return {e4m6_reference(f0), e4m6_reference(f1), e4m6_reference(f2), divided(a2, 3)};
        case R10G10B10_SNORM_A2_UNORM:
            return {snorm(sign_extend(f0, 10), 511), snorm(sign_extend(f1, 10), 511), snorm(sign_extend(f2, 10), 511),
                    times_inverse(a2, 3)};
        default:
            ADD_FAILURE() << "no reference for format " << f;
            return {};
    }
}

// Unpacks `pixels` (whole units) in rows of up to 1000 pixels and compares every pixel with the plain rule.
void expect_matches_reference(PixelFormat format, const std::vector<uint8_t>& pixels) {
    const size_t unit = unit_of(format);
    // A zero unit would make the next line divide by zero, so this check has to come first and be
    // fatal.
    ASSERT_NE(unit, 0u);
    ASSERT_EQ(pixels.size() % unit, 0u);
    const size_t total = pixels.size() / unit;
    // Every list the tests build holds a multiple of four pixels, so each row here, the last one
    // included, does too. Rows of one to three pixels are covered by
    // WritesOnlyWhatBothSizesAllowAndReadsOnlyTheSource.
    std::vector<Float4> row(1000);
    size_t mismatches = 0;
    for (size_t first = 0; first < total; first += row.size()) {
        const size_t n = std::min(row.size(), total - first);
        const uint8_t* src = pixels.data() + first * unit;
        ASSERT_TRUE(unpack_row(row.data(), n, src, n * unit, format));
        for (size_t i = 0; i < n; ++i) {
            const Float4 expected = reference_pixel(format, src + i * unit);
            if (!same_bits(row[i], expected) && ++mismatches <= 5)
                ADD_FAILURE() << "format " << format << " bytes " << hex_bytes(src + i * unit, unit) << ": got "
                              << describe(row[i]) << ", expected " << describe(expected);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "format " << format << ", " << total << " pixels";
}

void append_u32(std::vector<uint8_t>& v, uint32_t w) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// 32-bit words: every value of every byte and of every 10-bit field, the extremes of each field, and a few million
// random words.
std::vector<uint8_t> word_inputs(uint64_t seed) {
    std::vector<uint8_t> v;
    // The multiplication copies byte k into all four positions: 0x80 becomes 0x80808080.
    for (uint32_t k = 0; k < 256; ++k) append_u32(v, k * 0x01010101u);
    for (uint32_t f = 0; f < 1024; ++f)
        for (uint32_t a = 0; a < 4; ++a) append_u32(v, f | f << 10 | f << 20 | a << 30);
    Random rng{seed};
    for (int i = 0; i < (1 << 22); ++i) append_u32(v, static_cast<uint32_t>(rng.next()));
    return v;
}

class WordFormats : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(WordFormats, FourLaneLoopMatchesPerChannelRuleOnEveryFieldValueAndRandomWords) {
    // The format code doubles as the seed, so each format gets its own random words and the same
    // ones on every run.
    expect_matches_reference(GetParam(), word_inputs(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Rows, WordFormats,
                         ::testing::Values(DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_UINT,
                                           DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                                           DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_SNORM,
                                           DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_B8G8R8A8_UNORM,
                                           DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM,
                                           DXGI_FORMAT_Y410, R10G10B10_FLOAT_E3M7_A2_UNORM,
                                           R10G10B10_FLOAT_E4M6_A2_UNORM, R10G10B10_SNORM_A2_UNORM),
                         [](const ::testing::TestParamInfo<PixelFormat>& i) {
                             // Googletest needs each parameter's name to be unique and made of
                             // letters, digits and underscores, so the numeric code is used:
                             // DXGI_FORMAT_R8G8B8A8_UNORM becomes format_28.
                             return "format_" + std::to_string(i.param);
                         });

TEST(Rows, LumaChromaBytesMatchRuleForEveryYuvCombination) {
    std::vector<uint8_t> v;
    v.reserve(size_t(4) << 24);
    // The three low bytes run through every V, U and Y. Alpha is V x 37 modulo 256, and as 37 is
    // odd it takes every byte value too: V = 1 gives 37, V = 7 gives 3.
    for (uint32_t vuy = 0; vuy < (1u << 24); ++vuy) append_u32(v, vuy | ((vuy * 37u) & 0xFFu) << 24);
    expect_matches_reference(DXGI_FORMAT_AYUV, v);
}

TEST(Rows, SixteenBitWordsMatchRuleForEveryWord) {
    for (PixelFormat f : {DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM}) {
        std::vector<uint8_t> v;
        for (uint32_t w = 0; w < 65536; ++w) {
            v.push_back(static_cast<uint8_t>(w));
            v.push_back(static_cast<uint8_t>(w >> 8));
        }
        expect_matches_reference(f, v);
    }
    std::vector<uint8_t> bytes;
    for (uint32_t b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
    expect_matches_reference(DXGI_FORMAT_A8_UNORM, bytes);
}

// Four 16-bit channels: every value in every channel (four rotations of each value) and a million random pixels.
TEST(Rows, SixteenBitChannelsMatchRuleForEveryChannelValue) {
    for (PixelFormat f : {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_UNORM,
                          DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_SNORM,
                          DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_Y416}) {
        std::vector<uint8_t> v;
        auto put16 = [&](uint32_t x) {
            v.push_back(static_cast<uint8_t>(x));
            v.push_back(static_cast<uint8_t>(x >> 8));
        };
        for (uint32_t x = 0; x < 65536; ++x) {
            // Each of the four forms maps the 16-bit values one to one (40503 is odd), so as x
            // runs, every channel meets every value. x = 1 gives 0x0001, 0x8001, 0xFFFE and
            // 0x9E37.
            put16(x);
            put16(x ^ 0x8000);
            put16(~x);
            put16(x * 40503u);
        }
        Random rng{f};
        for (int i = 0; i < (1 << 20); ++i) {
            const uint64_t q = rng.next();
            for (int b = 0; b < 8; ++b) v.push_back(static_cast<uint8_t>(q >> (8 * b)));
        }
        expect_matches_reference(f, v);
    }
}

TEST(Rows, ThirtyTwoBitChannelsMatchRuleOnExtremesAndRandomWords) {
    // Floats between 2^30 and 2^31 are 128 apart. 0x7FFFFFBF therefore rounds down to 2^31 - 128,
    // while 0x7FFFFFC0 is a tie that goes to the even neighbour, 2^31. 0x1000001 is 2^24 + 1, the
    // first whole number a float cannot hold.
    const uint32_t extremes[] = {0, 1, 0x7FFFFF, 0x1000001, 0x7FFFFFBF, 0x7FFFFFC0, 0x7FFFFFFF, 0x80000000,
                                 0x80000001, 0x800000FF, 0xC000009F, 0xFFFFFF7F, 0xFFFFFF80, 0xFFFFFFFF};
    for (PixelFormat f : {DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_SINT}) {
        std::vector<uint8_t> v;
        for (uint32_t a : extremes)
            for (uint32_t b : extremes) {
                append_u32(v, a);
                append_u32(v, b);
                append_u32(v, ~a);
                append_u32(v, a ^ b);
            }
        Random rng{f};
        for (int i = 0; i < (1 << 22); ++i) append_u32(v, static_cast<uint32_t>(rng.next()));
        expect_matches_reference(f, v);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Edge values: the opacity threshold of 0.99 on both sides, SNORM minimum codes, biases, luma-chroma ends.

struct EdgeCase {
    const char* what;
    PixelFormat format;
    std::vector<uint8_t> bytes;
    // Written as a literal and not taken from reference_pixel, so a mistake shared by the row
    // loops and the reference still shows. It is compared bit by bit.
    Float4 expected;
};

std::vector<uint8_t> le16(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> v;
    for (uint32_t w : words) {
        v.push_back(static_cast<uint8_t>(w));
        v.push_back(static_cast<uint8_t>(w >> 8));
    }
    return v;
}

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> v;
    for (uint32_t w : words) append_u32(v, w);
    return v;
}

// Does not mask its arguments: r, g and b must be below 1024 and a below 4, since a larger colour
// value would run into the next field. ten(0, 0, 0, 2) is 0x80000000.
uint32_t ten(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 10 | b << 20 | a << 30; }

TEST(Rows, EdgeValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const EdgeCase cases[] = {
        {"bytes times the nearest 1/255", DXGI_FORMAT_R8G8B8A8_UNORM, {0x00, 0x80, 0xFF, 0xFD},
         {0.0f, 0.501960814f, 1.0f, 0.992156923f}},
        {"8-bit alpha 252 is below 0.99", DXGI_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 252}, {0, 0, 0, 0.988235354f}},
        {"BGRA order", DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {0xFF, 0x80, 0x00, 0xFD},
         {0.0f, 0.501960814f, 1.0f, 0.992156923f}},
        {"A8 253 divides: at or above 0.99", DXGI_FORMAT_A8_UNORM, {253}, {0, 0, 0, 0.992156863f}},
        {"A8 252 divides: below 0.99", DXGI_FORMAT_A8_UNORM, {252}, {0, 0, 0, 0.988235295f}},
        {"16-bit alpha 64880 at or above 0.99", DXGI_FORMAT_R16G16B16A16_UNORM, le16({0, 65535, 1, 64880}),
         {0, 1, 1.52590219e-05f, 0.990005314f}},
        {"16-bit alpha 64879 below 0.99", DXGI_FORMAT_R16G16B16A16_UNORM, le16({0, 0, 0, 64879}),
         {0, 0, 0, 0.989990056f}},
        {"16-bit SNORM minimum codes give -1", DXGI_FORMAT_R16G16B16A16_SNORM, le16({0x8000, 0x8001, 0x7FFF, 0}),
         {-1, -1, 1, 0}},
        {"8-bit SNORM minimum codes give -1", DXGI_FORMAT_R8G8B8A8_SNORM, {0x80, 0x81, 0x7F, 0xFF},
         {-1, -1, 1, -0.00787401572f}},
        {"10-bit SNORM minimum codes give -1", R10G10B10_SNORM_A2_UNORM, le32({ten(0x200, 0x201, 0x1FF, 3)}),
         {-1, -1, 1, 1}},
        {"signed integers", DXGI_FORMAT_R8G8B8A8_SINT, {0x80, 0xFF, 0x7F, 0x00}, {-128, -1, 127, 0}},
        {"XR bias: 384 is 0, 894 is 1", DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, le32({ten(384, 894, 0, 3)}),
         {0.0f, 1.0f, -0.752941191f, 1.0f}},
        {"XR bias: 1023 above 1", DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, le32({ten(1023, 1023, 1023, 0)}),
         {1.25294113f, 1.25294113f, 1.25294113f, 0.0f}},
        {"2-bit alpha steps (x 1/3)", DXGI_FORMAT_R10G10B10A2_UNORM, le32({ten(1023, 0, 512, 2)}),
         {1.0f, 0.0f, 0.500488758f, 0.666666687f}},
        {"2-bit alpha steps (/ 3)", DXGI_FORMAT_Y410, le32({ten(512, 64, 512, 1)}), {0, 0, 0, 0.333333343f}},
        {"5-5-5-1 alpha bit set", DXGI_FORMAT_B5G5R5A1_UNORM, le16({0x8000}), {0, 0, 0, 1}},
        {"5-5-5-1 colour bits set", DXGI_FORMAT_B5G5R5A1_UNORM, le16({0x7FFF}), {1, 1, 1, 0}},
        {"4-4-4-4 fields", DXGI_FORMAT_B4G4R4A4_UNORM, le16({0xF0F1}), {0, 1, 0.0666666701f, 1}},
        {"AYUV white", DXGI_FORMAT_AYUV, {128, 128, 235, 200}, {1, 1, 1, 0.784313738f}},
        {"AYUV black", DXGI_FORMAT_AYUV, {128, 128, 16, 255}, {0, 0, 0, 1}},
        {"AYUV clamps red above 255", DXGI_FORMAT_AYUV, {255, 0, 255, 0}, {1, 0.882352948f, 0.0784313753f, 0}},
        {"Y410 white", DXGI_FORMAT_Y410, le32({ten(512, 940, 512, 3)}), {1, 1, 1, 1}},
        {"Y410 black", DXGI_FORMAT_Y410, le32({ten(512, 64, 512, 0)}), {0, 0, 0, 0}},
        {"Y416 white", DXGI_FORMAT_Y416, le16({32768, 60160, 32768, 65535}), {1, 1, 1, 1}},
        {"Y416 black", DXGI_FORMAT_Y416, le16({32768, 4096, 32768, 0}), {0, 0, 0, 0}},
        {"half ends", DXGI_FORMAT_R16G16B16A16_FLOAT, le16({0x3C00, 0x0001, 0x8000, 0x7C00}),
         {1.0f, 5.96046448e-08f, -0.0f, inf}},
        {"10-bit float ends (3-7)", R10G10B10_FLOAT_E3M7_A2_UNORM, le32({ten(0x3FF, 1, 0, 3)}),
         {31.875f, 0.001953125f, 0.0f, 1.0f}},
        {"10-bit float ends (4-6)", R10G10B10_FLOAT_E4M6_A2_UNORM, le32({ten(0x3FF, 1, 0x1C0, 0)}),
         {508.0f, 0.000244140625f, 1.0f, 0.0f}},
        {"unsigned 32-bit: low 31 bits rounded, then 2^31 added", DXGI_FORMAT_R32G32B32A32_UINT,
         le32({0xC000009F, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF}),
         {3221225472.0f, 4294967296.0f, 2147483648.0f, 2147483648.0f}},
        {"signed 32-bit", DXGI_FORMAT_R32G32B32A32_SINT, le32({0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 16777217}),
         {-2147483648.0f, -1.0f, 2147483648.0f, 16777216.0f}},
        {"8-bit integers", DXGI_FORMAT_R8G8B8A8_UINT, {0, 1, 128, 255}, {0, 1, 128, 255}},
        {"10-bit integers", DXGI_FORMAT_R10G10B10A2_UINT, le32({ten(1023, 0, 1, 3)}), {1023, 0, 1, 3}},
    };
    for (const EdgeCase& c : cases) {
        alignas(16) Float4 out[2] = {};
        ASSERT_TRUE(unpack_row(out, 1, c.bytes.data(), c.bytes.size(), c.format)) << c.what;
        EXPECT_TRUE(same_bits(out[0], c.expected)) << c.what << ": got " << describe(out[0]) << ", expected "
                                                   << describe(c.expected);
    }
}

TEST(Rows, OpacityThresholdLiesBetweenNeighbouringCodes) {
    // The opaque test compares alpha with 0.99: each pair must fall on both sides of it.
    struct Pair {
        PixelFormat format;
        std::vector<uint8_t> below, at_or_above;
    };
    // The codes follow from 0.99 x max: 252.45 for 8 bits, 64879.65 for 16, 14.85 for 4 and 2.97
    // for 2, so the passing codes start at 253, 64880, 15 and 3.
    const Pair pairs[] = {
        {DXGI_FORMAT_A8_UNORM, {252}, {253}},
        {DXGI_FORMAT_R8G8B8A8_UNORM, {0, 0, 0, 252}, {0, 0, 0, 253}},
        {DXGI_FORMAT_B8G8R8A8_UNORM, {0, 0, 0, 252}, {0, 0, 0, 253}},
        {DXGI_FORMAT_R16G16B16A16_UNORM, le16({0, 0, 0, 64879}), le16({0, 0, 0, 64880})},
        {DXGI_FORMAT_R10G10B10A2_UNORM, le32({ten(0, 0, 0, 2)}), le32({ten(0, 0, 0, 3)})},
        {DXGI_FORMAT_B4G4R4A4_UNORM, le16({0xE000}), le16({0xF000})},
        {DXGI_FORMAT_B5G5R5A1_UNORM, le16({0x7FFF}), le16({0x8000})},
    };
    for (const Pair& p : pairs) {
        alignas(16) Float4 low[1], high[1];
        ASSERT_TRUE(unpack_row(low, 1, p.below.data(), p.below.size(), p.format));
        ASSERT_TRUE(unpack_row(high, 1, p.at_or_above.data(), p.at_or_above.size(), p.format));
        EXPECT_LT(low[0].a, 0.99f) << "format " << p.format;
        EXPECT_GE(high[0].a, 0.99f) << "format " << p.format;
    }
}

TEST(Rows, SixteenBitFloatConversionIsExactForEveryHalf) {
    for (uint32_t h = 0; h < 65536; ++h) {
        const uint32_t sign = h >> 15, e = (h >> 10) & 31, m = h & 0x3FF;
        const float got = half_to_float(static_cast<uint16_t>(h));
        // Checked by bits because NaN never equals itself. The ten mantissa bits move up by 13
        // into the top of the float's 23.
        if (e == 31) {
            // Infinity, or NaN with its payload in the top mantissa bits.
            ASSERT_EQ(bits_of(got), sign << 31 | 0x7F800000u | m << 13) << std::hex << h;
        } else {
            // Exponent 0 means m x 2^-24, without the implied 1. Every finite half, these
            // included, fits a float exactly, so the expected value is free of rounding.
            const double magnitude = e ? std::ldexp(1.0 + m / 1024.0, int(e) - 15) : std::ldexp(double(m), -24);
            // Negation keeps the sign of zero, so 0x8000 must give -0, which the comparison of
            // bits tells from +0.
            const float expected = static_cast<float>(sign ? -magnitude : magnitude);
            ASSERT_EQ(bits_of(got), bits_of(expected)) << std::hex << h;
        }
    }
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(bits_of(half_to_float(0x8000)), 0x80000000u);
    EXPECT_EQ(half_to_float(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(Rows, TenBitFloatsMatchTheirDefinitionForEveryCodeAndIgnoreHighBits) {
    for (uint32_t v = 0; v < 1024; ++v) {
        ASSERT_EQ(bits_of(e3m7_to_float(v)), bits_of(e3m7_reference(v))) << v;
        ASSERT_EQ(bits_of(e4m6_to_float(v)), bits_of(e4m6_reference(v))) << v;
        // Setting the 22 bits above the code must change nothing, so a caller may shift a packed
        // word down and pass it without masking.
        ASSERT_EQ(bits_of(e3m7_to_float(v | 0xFFFFFC00u)), bits_of(e3m7_to_float(v))) << v;
        ASSERT_EQ(bits_of(e4m6_to_float(v | 0xFFFFFC00u)), bits_of(e4m6_to_float(v))) << v;
    }
    EXPECT_EQ(e3m7_to_float(0x3FF), 31.875f);
    EXPECT_EQ(e3m7_to_float(1), std::ldexp(1.0f, -9));
    EXPECT_EQ(e4m6_to_float(0x3FF), 508.0f);
    EXPECT_EQ(e4m6_to_float(1), std::ldexp(1.0f, -12));
    EXPECT_EQ(bits_of(e3m7_to_float(0)), 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Sizes: min(count, src_size / unit) pixels are written, nothing after them, nothing read past src_size.

constexpr uint32_t untouched = 0x7FC0DEADu;  // a NaN pattern no rule produces

void fill_untouched(Float4* row, size_t n) {
    for (size_t i = 0; i < n; ++i) row[i] = {float_of(untouched), float_of(untouched), float_of(untouched),
                                             float_of(untouched)};
}

// Compares bits because untouched is a NaN and == would fail. All four channels must be intact, so
// a false result means that at least one of them was written.
bool is_untouched(const Float4& p) {
    return bits_of(p.r) == untouched && bits_of(p.g) == untouched && bits_of(p.b) == untouched &&
           bits_of(p.a) == untouched;
}

TEST(Rows, WritesOnlyWhatBothSizesAllowAndReadsOnlyTheSource) {
    Random rng{7};
    for (const RowFormat& rf : row_formats) {
        // Sizes run up to one byte short of four pixels, so every remainder occurs after zero to
        // three whole pixels.
        for (size_t src_size = 0; src_size <= 3 * rf.unit + rf.unit - 1; ++src_size) {
            // A fresh allocation of exactly src_size bytes, so the sanitizer sees any read past it.
            std::unique_ptr<uint8_t[]> src(new uint8_t[src_size == 0 ? 1 : src_size]);
            for (size_t i = 0; i < src_size; ++i) src[i] = static_cast<uint8_t>(rng.next());
            const uint8_t* src_ptr = src.get();
            for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(5)}) {
                alignas(16) Float4 row[6];
                fill_untouched(row, 6);
                const bool ok = unpack_row(row, count, src_ptr, src_size, rf.format);
                // For a unit of 8, src_size 31 and count 5 this is min(5, 3) = 3; the seven bytes
                // left over are ignored.
                const size_t written = std::min(count, src_size / rf.unit);
                SCOPED_TRACE(::testing::Message() << "format " << rf.format << " src_size " << src_size << " count "
                                                  << count);
                if (rf.format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
                    // Copied bytewise, a trailing partial pixel included, whatever the size.
                    ASSERT_TRUE(ok);
                    // With src_size 20 and count 5 this is 20 bytes, one pixel and a quarter,
                    // where the other formats would drop the partial pixel.
                    const size_t bytes = std::min(src_size, 16 * count);
                    const uint8_t* out = reinterpret_cast<const uint8_t*>(row);
                    EXPECT_EQ(std::memcmp(out, src_ptr, bytes), 0);
                    for (size_t b = bytes; b < sizeof row; ++b) {
                        // The bytes of untouched as a little-endian host stores them; b counts
                        // from the start of the row, so b % 4 picks the right one after a partial
                        // copy as well.
                        const uint8_t pattern[4] = {0xAD, 0xDE, 0xC0, 0x7F};
                        ASSERT_EQ(out[b], pattern[b % 4]) << "byte " << b;
                    }
                    // reference_pixel has no case for this format, so the comparison below must
                    // not be reached.
                    continue;
                }
                // A count of 0 still succeeds when the source holds one whole pixel; the count
                // plays no part in the result.
                ASSERT_EQ(ok, src_size >= rf.unit);
                for (size_t i = 0; i < 6; ++i) {
                    if (ok && i < written) {
                        const Float4 expected = reference_pixel(rf.format, src_ptr + i * rf.unit);
                        EXPECT_TRUE(same_bits(row[i], expected)) << "pixel " << i;
                    } else {
                        EXPECT_TRUE(is_untouched(row[i])) << "pixel " << i << " was written";
                    }
                }
            }
        }
    }
}

TEST(Rows, ShortSixteenBitRowGivesOnePixelOrNone) {
    const uint8_t src[15] = {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7};
    alignas(16) Float4 row[2];
    fill_untouched(row, 2);
    // A pixel takes eight bytes: seven give nothing and a refusal, while 15 give one pixel with
    // seven bytes unused.
    EXPECT_FALSE(unpack_row(row, 2, src, 7, DXGI_FORMAT_R16G16B16A16_UNORM));
    EXPECT_TRUE(is_untouched(row[0]));
    EXPECT_TRUE(unpack_row(row, 2, src, 15, DXGI_FORMAT_R16G16B16A16_UNORM));
    EXPECT_TRUE(same_bits(row[0], Float4{1, 0, 0, 1}));
    EXPECT_TRUE(is_untouched(row[1]));
}

TEST(Rows, RefusesCodesWithoutARowRuleAndWritesNothing) {
    // 64 bytes are enough for four of the largest pixels, so a refusal below cannot come from a
    // short source.
    uint8_t src[64] = {};
    for (PixelFormat f = 0; f <= 256; ++f) {
        if (unit_of(f) != 0) continue;
        alignas(16) Float4 row[4];
        fill_untouched(row, 4);
        EXPECT_FALSE(unpack_row(row, 4, src, sizeof src, f)) << "format " << f;
        EXPECT_TRUE(is_untouched(row[0]) && is_untouched(row[3])) << "format " << f;
    }
    // The typeless formats that do have alpha, and so reach the opacity test.
    for (PixelFormat f : {1u, 9u, 23u, 27u, 90u}) EXPECT_EQ(unit_of(f), 0u) << f;
    EXPECT_FALSE(unpack_row(nullptr, 4, src, sizeof src, DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_FALSE(unpack_row(nullptr, 4, src, sizeof src, DXGI_FORMAT_R32G32B32A32_FLOAT));
}

TEST(Rows, NullSourceIsAnEmptySource) {
    alignas(16) Float4 row[1];
    fill_untouched(row, 1);
    // The stated 64 bytes do not count when the pointer is null. RGBA8 then lacks its first pixel
    // and is refused, while the float copy succeeds with zero bytes.
    EXPECT_FALSE(unpack_row(row, 1, nullptr, 64, DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_TRUE(unpack_row(row, 1, nullptr, 64, DXGI_FORMAT_R32G32B32A32_FLOAT));
    EXPECT_TRUE(is_untouched(row[0]));
}

TEST(Rows, HugeCountIsBoundedBySource) {
    // 16 * count wraps around for this count; the copy must still stop at the source.
    const uint8_t src[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    alignas(16) Float4 row[2];
    fill_untouched(row, 2);
    // With 64-bit sizes this is 2^60 + 1, and 16 times that wraps to 16. A limit computed that way
    // would stop after 16 bytes, so the comparison of all 20 would fail.
    const size_t huge = std::numeric_limits<size_t>::max() / 16 + 2;
    EXPECT_TRUE(unpack_row(row, huge, src, sizeof src, DXGI_FORMAT_R32G32B32A32_FLOAT));
    EXPECT_EQ(std::memcmp(row, src, sizeof src), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(row)[20], 0xAD);
    fill_untouched(row, 2);
    // Eight bytes hold two pixels, exactly the length of row, so here only the source size keeps
    // the call within bounds.
    EXPECT_TRUE(unpack_row(row, std::numeric_limits<size_t>::max(), src, 8, DXGI_FORMAT_R8G8B8A8_UNORM));
    EXPECT_FALSE(is_untouched(row[0]));
    EXPECT_FALSE(is_untouched(row[1]));
}

}  // namespace
}  // namespace converter
