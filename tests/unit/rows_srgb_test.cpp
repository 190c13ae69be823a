// The sRGB curve gives the same bits on every system, and those bits are the correctly rounded power.
//
// tests/data/rows/srgb_decoded_levels.txt lists every level that the sRGB block formats can hand to the curve
// (BC7: q x 1/255; BC1 to BC3: endpoint expansions and palette interpolations, computed as the decoders do) with
// the curve's result, written on Linux where the tests below check those results against glibc. Every system must
// reproduce the table, and the whole input range of the power branch must hash to the committed value.
#include "rows/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>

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

float curve(float x) { return srgb_to_linear({x, 0.0f, 0.0f, 1.0f}).r; }

// Every value the sRGB block decoders produce for a colour channel.
std::set<uint32_t> decoded_levels() {
    std::set<uint32_t> levels;
    for (int q = 0; q < 256; ++q) levels.insert(bits_of(static_cast<float>(q) * (1.0f / 255.0f)));  // BC7
    const float fractions[] = {1.0f / 3.0f, 2.0f / 3.0f, 0.5f};  // four-colour and three-colour palettes
    for (int max : {31, 63}) {
        const float scale = 1.0f / static_cast<float>(max);
        for (int a = 0; a <= max; ++a)
            for (int b = 0; b <= max; ++b) {
                const float e0 = static_cast<float>(a) * scale, e1 = static_cast<float>(b) * scale;
                levels.insert(bits_of(e0));
                for (float f : fractions) {
                    const float difference = e1 - e0;
                    const float step = difference * f;
                    levels.insert(bits_of(e0 + step));  // one subtraction, one multiplication, one addition
                }
            }
    }
    return levels;
}

std::string table_path() { return std::string(CONVERTER_SOURCE_DIR) + "/tests/data/rows/srgb_decoded_levels.txt"; }

std::map<uint32_t, uint32_t> read_table() {
    std::map<uint32_t, uint32_t> table;
    std::ifstream in(table_path());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned x = 0, y = 0;
        if (std::sscanf(line.c_str(), "%x %x", &x, &y) == 2) table[x] = y;
    }
    return table;
}

void write_actual_table(const std::set<uint32_t>& levels) {
    std::ofstream out("srgb_decoded_levels.actual.txt");
    out << "# sRGB level decoded by BC1-BC3 or BC7, and srgb_to_linear of it (float bits, hex)\n";
    char line[32];
    for (uint32_t x : levels) {
        std::snprintf(line, sizeof line, "%08x %08x\n", x, bits_of(curve(float_of(x))));
        out << line;
    }
}

TEST(SrgbCurve, EverySystemReproducesTheCommittedResultForEveryDecodedLevel) {
    const std::set<uint32_t> levels = decoded_levels();
    const std::map<uint32_t, uint32_t> table = read_table();
    if (table.empty()) write_actual_table(levels);
    ASSERT_FALSE(table.empty()) << "cannot read " << table_path();
    EXPECT_EQ(levels.size(), table.size()) << "the decoded levels no longer match the table";
    size_t differences = 0;
    for (uint32_t x : levels) {
        const auto it = table.find(x);
        const uint32_t got = bits_of(curve(float_of(x)));
        if (it == table.end() || it->second != got) {
            if (++differences > 10) continue;
            if (it == table.end())
                ADD_FAILURE() << std::hex << "level " << x << " is not in the table";
            else
                ADD_FAILURE() << std::hex << "level " << x << " (" << float_of(x) << "): got " << got << ", table "
                              << it->second;
        }
    }
    if (differences != 0) write_actual_table(levels);
    EXPECT_EQ(differences, 0u) << "this system's results are in srgb_decoded_levels.actual.txt";
}

// FNV-1a over the result bits of every float input of the power branch, (0.04045, 1], in ascending order.
uint64_t hash_of_power_branch() {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t u = bits_of(0.04045f) + 1; u <= bits_of(1.0f); ++u) {
        const uint32_t r = bits_of(curve(float_of(u)));
        for (int b = 0; b < 4; ++b) h = (h ^ ((r >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
    }
    return h;
}

TEST(SrgbCurve, EverySystemGivesTheCommittedBitsOverTheWholePowerBranch) {
    // Computed on Linux, where CorrectlyRoundedOverTheWholePowerBranch checks each of these results.
    constexpr uint64_t committed = 0x6E05058F735DD7ECull;
    const uint64_t hash = hash_of_power_branch();
    EXPECT_EQ(hash, committed) << std::hex << "hash 0x" << hash;
}

#if defined(__GLIBC__)
// glibc's pow in double is accurate to about half an ulp of a double, so rounding it once to float gives the
// correctly rounded power except within about 1e-7 of a float ulp from a half-way point.
float power_reference(float x) {
    const float t = (x + 0.055f) * 0.94786733f;
    return static_cast<float>(std::pow(static_cast<double>(t), static_cast<double>(2.4f)));
}

TEST(SrgbCurve, CorrectlyRoundedOverTheWholePowerBranch) {
    size_t differences = 0;
    for (uint32_t u = bits_of(0.04045f) + 1; u <= bits_of(1.0f); ++u) {
        const float x = float_of(u);
        if (bits_of(curve(x)) != bits_of(power_reference(x)) && ++differences <= 10)
            ADD_FAILURE() << std::hex << "input " << u << ": " << bits_of(curve(x)) << " against "
                          << bits_of(power_reference(x));
    }
    EXPECT_EQ(differences, 0u);
}

// glibc's powf is not always correctly rounded. Where it differs from the curve on a decoded level, the difference
// is one ulp and the 8-bit value that decompression stores is the same.
TEST(SrgbCurve, DiffersFromGlibcPowfByAtMostOneUlpAndNeverInTheStoredByte) {
    size_t differences = 0;
    for (uint32_t u : decoded_levels()) {
        const float x = float_of(u);
        if (!(x > 0.04045f)) continue;
        const float ours = curve(x);
        const float theirs = ::powf((x + 0.055f) * 0.94786733f, 2.4f);
        if (bits_of(ours) == bits_of(theirs)) continue;
        ++differences;
        const int64_t ulps = int64_t(bits_of(ours)) - int64_t(bits_of(theirs));
        EXPECT_LE(std::llabs(ulps), 1) << std::hex << "level " << u;
        alignas(16) const Float4 pixels[2] = {{ours, ours, ours, 1.0f}, {theirs, theirs, theirs, 1.0f}};
        uint8_t bytes[8];
        ASSERT_TRUE(pack_row(bytes, sizeof bytes, DXGI_FORMAT_R8G8B8A8_UNORM, pixels, 2));
        EXPECT_EQ(bytes[0], bytes[4]) << std::hex << "level " << u;
    }
    RecordProperty("levels_differing_from_powf", static_cast<int>(differences));
    std::printf("decoded levels where glibc powf differs: %zu\n", differences);
}
#endif

TEST(SrgbCurve, BranchPointClampAndAlpha) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(curve(0.04045f), 0.04045f * 0.07739938f);  // equal to the branch point: linear
    EXPECT_NEAR(curve(0.04045f), 0.0031308f, 1e-7f);
    EXPECT_GT(curve(std::nextafter(0.04045f, 1.0f)), curve(0.04045f));
    EXPECT_NEAR(curve(std::nextafter(0.04045f, 1.0f)), 0.0031308f, 1e-7f);  // the two branches meet
    EXPECT_NEAR(curve(0.5f), 0.214041f, 1e-6f);
    EXPECT_EQ(curve(1.0f), 1.0f);
    EXPECT_EQ(curve(1.5f), 1.0f);
    EXPECT_EQ(bits_of(curve(-0.2f)), 0u);
    EXPECT_EQ(bits_of(curve(-0.0f)), 0u);
    EXPECT_EQ(bits_of(curve(nan)), 0u);
    EXPECT_EQ(curve(std::numeric_limits<float>::infinity()), 1.0f);

    const Float4 out = srgb_to_linear({0.5f, 1.0f, -0.2f, 1.5f});
    EXPECT_EQ(out.r, curve(0.5f));
    EXPECT_EQ(out.g, 1.0f);
    EXPECT_EQ(out.b, 0.0f);
    EXPECT_EQ(out.a, 1.5f);  // alpha passes unclamped
    EXPECT_EQ(bits_of(srgb_to_linear({0, 0, 0, -nan}).a), bits_of(-nan));
}

}  // namespace
}  // namespace converter
