// The BC3 encoder: the alpha encoder against a plain search of every endpoint pair (its error never worse, and
// always what the library's decoder gives), and the whole block: a colour half that decodes as encoded in four-colour
// mode, quality beside the BC1 encoder's, the two input forms, and a digest of the bytes on a fixed corpus.
#include "bc/bc1_hq_encoder.h"
#include "bc/bc3_encoder.h"
#include "bc/decoders.h"
#include "rows/rows.h"

#include "support/block_shapes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

using Alphas = std::array<uint8_t, 16>;

// The 8-bit alpha of every pixel of a BC3 block, by the library's decoder and decompression's packing.
Alphas decoded_alpha(const uint8_t* block) {
    alignas(16) Float4 px[16];
    decode_bc3_block(px, block);
    uint8_t rgba[64];
    for (int r = 0; r < 4; ++r) pack_row(rgba + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, 4);
    Alphas a;
    for (int i = 0; i < 16; ++i) a[i] = rgba[4 * i + 3];
    return a;
}

uint32_t squared_error(const Alphas& a, const Alphas& b) {
    uint32_t e = 0;
    for (int i = 0; i < 16; ++i) e += uint32_t((int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i])));
    return e;
}

// The eight decoded levels of every endpoint pair (a0, a1) at [a0 * 256 + a1], each found by decoding a block whose
// pixel j holds code j.
const std::vector<std::array<uint8_t, 8>>& all_levels() {
    static const std::vector<std::array<uint8_t, 8>> levels = [] {
        std::vector<std::array<uint8_t, 8>> t(65536);
        for (int pair = 0; pair < 65536; ++pair) {
            uint8_t block[16] = {};
            block[0] = uint8_t(pair >> 8);
            block[1] = uint8_t(pair);
            uint64_t codes = 0;
            for (uint64_t j = 0; j < 8; ++j) codes |= j << (3 * j);
            for (int b = 0; b < 6; ++b) block[2 + b] = uint8_t(codes >> (8 * b));
            const Alphas a = decoded_alpha(block);
            for (int j = 0; j < 8; ++j) t[pair][j] = a[j];
        }
        return t;
    }();
    return levels;
}

// The reference: every pair of both modes, each pixel at its nearest level; a pair is dropped as soon as its partial
// sum reaches the least error so far.
uint32_t least_error_of_all_pairs(const Alphas& alpha) {
    const auto& levels = all_levels();
    uint32_t best = UINT32_MAX;
    for (int pair = 0; pair < 65536; ++pair) {
        const auto& l = levels[pair];
        uint32_t e = 0;
        for (int i = 0; i < 16 && e < best; ++i) {
            uint32_t least = UINT32_MAX;
            for (int j = 0; j < 8; ++j) {
                const int d = int(l[j]) - int(alpha[i]);
                least = std::min(least, uint32_t(d * d));
            }
            e += least;
        }
        best = std::min(best, e);
    }
    return best;
}

// Encodes, checks the returned error against the decoded block and the reference; the first failures only.
void expect_least_error(const Alphas& alpha, const std::string& what) {
    uint8_t block[16] = {};
    const uint32_t reported = encode_bc3_alpha_block(block, alpha.data());
    const uint32_t got = squared_error(decoded_alpha(block), alpha);
    const uint32_t reference = least_error_of_all_pairs(alpha);
    char values[16 * 4 + 1] = {};
    for (int i = 0; i < 16; ++i) std::snprintf(values + 4 * i, 5, " %3d", alpha[i]);
    ASSERT_EQ(reported, got) << what << ":" << values;
    ASSERT_EQ(got, reference) << what << ":" << values << " (endpoints " << int(block[0]) << ", " << int(block[1])
                              << ")";
}

Alphas clamped(const int* v) {
    Alphas a;
    for (int i = 0; i < 16; ++i) a[i] = uint8_t(v[i] < 0 ? 0 : v[i] > 255 ? 255 : v[i]);
    return a;
}

TEST(Bc3AlphaEncoder, StructuredBlocksReachTheLeastErrorOfAllPairs) {
    std::vector<std::pair<std::string, Alphas>> cases;
    for (int v : {0, 1, 7, 128, 200, 254, 255}) {
        Alphas a;
        a.fill(uint8_t(v));
        cases.push_back({"constant " + std::to_string(v), a});
    }
    const int pairs[][2] = {{0, 255}, {10, 11}, {20, 200}, {0, 130}, {254, 255}, {100, 180}};
    for (const auto& p : pairs) {
        Alphas a;
        for (int i = 0; i < 16; ++i) a[i] = uint8_t(p[(i * 7 + i / 3) % 2]);
        cases.push_back({"two values " + std::to_string(p[0]) + "/" + std::to_string(p[1]), a});
    }
    // 0 and 255 with one, two or three values between; four evenly spaced values that only a wide ramp holds.
    const int mixes[][4] = {{0, 255, 128, 128}, {0, 255, 40, 90}, {0, 255, 3, 250}, {0, 0, 77, 255},
                            {0, 37, 73, 110},   {20, 110, 200, 20}, {5, 66, 127, 188}, {255, 255, 0, 131}};
    for (const auto& m : mixes) {
        Alphas a;
        for (int i = 0; i < 16; ++i) a[i] = uint8_t(m[(i + i / 4) % 4]);
        cases.push_back({"mix " + std::to_string(m[1]) + "," + std::to_string(m[2]), a});
    }
    // Ramps: across the whole range, short, steep within a row, and soft gradients of a few levels.
    for (int span : {255, 120, 60, 30, 15, 8, 7, 3}) {
        for (int start : {0, 100, 255 - span}) {
            int v[16];
            for (int i = 0; i < 16; ++i) v[i] = start + span * i / 15;
            cases.push_back({"ramp " + std::to_string(start) + "+" + std::to_string(span), clamped(v)});
            for (int i = 0; i < 16; ++i) v[i] = start + span * ((i % 4) + (i / 4)) / 6;
            cases.push_back({"diagonal " + std::to_string(start) + "+" + std::to_string(span), clamped(v)});
        }
    }
    for (const auto& [what, alpha] : cases) expect_least_error(alpha, what);
}

// Random blocks of the kinds alpha channels hold: noise, narrow noise, plateaus of 0 and 255 with values between,
// edges between two levels with a few steps, and gradients with jitter.
Alphas random_alpha(int kind, std::mt19937& rng) {
    const int base = int(rng() & 0xFF), other = int(rng() & 0xFF), span = 1 + int(rng() % 48);
    int v[16];
    for (int i = 0; i < 16; ++i) {
        switch (kind) {
        case 0: v[i] = int(rng() & 0xFF); break;
        case 1: v[i] = base + int(rng() % uint32_t(span)) - span / 2; break;
        case 2: {
            const int r = int(rng() & 3);
            v[i] = r == 0 ? 0 : r == 1 ? 255 : base + int(rng() % uint32_t(span));
            break;
        }
        case 3: {
            const int step = int(rng() % 8);
            v[i] = step < 3 ? base : step < 6 ? other : base + (other - base) * int(rng() % 5) / 4;
            break;
        }
        default: v[i] = base + (other - base) * ((i % 4) + (i / 4)) / 6 + int(rng() % 7) - 3; break;
        }
    }
    return clamped(v);
}

TEST(Bc3AlphaEncoder, RandomBlocksReachTheLeastErrorOfAllPairs) {
    std::mt19937 rng(24);
    const int counts[] = {300, 1500, 1000, 1000, 1000};
    for (int kind = 0; kind < 5; ++kind)
        for (int n = 0; n < counts[kind]; ++n)
            expect_least_error(random_alpha(kind, rng), "kind " + std::to_string(kind) + " block " + std::to_string(n));
}

// A photograph's green channel as alpha (Debian's mate-backgrounds, decoded by ImageMagick), 256 blocks.
TEST(Bc3AlphaEncoder, PhotographBlocksReachTheLeastErrorOfAllPairs) {
    const std::string path = "/usr/share/backgrounds/mate/nature/Storm.jpg";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        GTEST_SKIP() << "photograph missing: " << path;
    }
    const std::string command = "/usr/bin/convert '" + path + "' -resize 64x64^ -gravity center -extent 64x64 "
                                "-depth 8 rgba:-";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> rgba(64 * 64 * 4);
    const size_t read = std::fread(rgba.data(), 1, rgba.size(), p);
    pclose(p);
    if (read != rgba.size()) GTEST_SKIP() << "ImageMagick gave no pixels for " << path;
    for (int by = 0; by < 16; ++by)
        for (int bx = 0; bx < 16; ++bx) {
            Alphas a;
            for (int i = 0; i < 16; ++i) a[i] = rgba[((by * 4 + i / 4) * 64 + bx * 4 + i % 4) * 4 + 1];
            expect_least_error(a, "photograph block " + std::to_string(by) + "," + std::to_string(bx));
        }
}

// Ties: each pixel takes the lowest code of least error, so a block of one value is written as the first pair found
// for it with every code 0 (a0 itself) or the fixed level of 0 or 255.
TEST(Bc3AlphaEncoder, OneValueBlocksUseOneCode) {
    for (int v = 0; v < 256; ++v) {
        Alphas a;
        a.fill(uint8_t(v));
        uint8_t block[16] = {};  // the alpha half, then an all-zero colour half
        EXPECT_EQ(encode_bc3_alpha_block(block, a.data()), 0u) << v;
        uint64_t word;
        std::memcpy(&word, block, 8);
        const uint64_t codes = word >> 16;
        for (int i = 1; i < 16; ++i) ASSERT_EQ((codes >> (3 * i)) & 7, codes & 7) << v;
        EXPECT_EQ(decoded_alpha(block), a) << v;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The whole BC3 block.

using test::kShapes;
using test::make_block;
using test::Rgba;

// The summed squared RGB error of a BC1 block (decoded with four colours, as BC3's colour half) against the pixels.
double colour_error(const uint8_t* block, const Rgba& px) {
    alignas(16) Float4 decoded[16];
    uint8_t bc3[16];
    std::memset(bc3, 0xFF, 8);  // an opaque alpha half in front: BC3 decodes the colour with four colours
    bc3[0] = bc3[1] = 255;
    std::memcpy(bc3 + 8, block, 8);
    decode_bc3_block(decoded, bc3);
    uint8_t rgba[64];
    for (int r = 0; r < 4; ++r) pack_row(rgba + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, decoded + 4 * r, 4);
    double error = 0;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgba[4 * i + c]) - px[4 * i + c];
            error += d * d;
        }
    return error;
}

TEST(Bc3Encoder, ColourHalfIsFourColourAndMatchesTheBc1EncoderWhereItChoseFourColours) {
    std::mt19937 rng(3);
    int four = 0, other = 0;
    double error_bc3 = 0, error_bc1 = 0;
    for (int n = 0; n < 400; ++n)
        for (const auto shape : kShapes) {
            const Rgba px = make_block(shape, rng);
            uint8_t bc3[16], bc1[8];
            encode_bc3_hq_rgba(bc3, px.data(), 16);
            encode_bc1_hq_rgba(bc1, px.data(), 16);
            uint16_t c0, c1;
            uint32_t word;
            std::memcpy(&c0, bc3 + 8, 2);
            std::memcpy(&c1, bc3 + 10, 2);
            std::memcpy(&word, bc3 + 12, 4);
            ASSERT_TRUE(c0 > c1 || (c0 == c1 && word == 0)) << "block " << n;
            uint16_t b0, b1;
            std::memcpy(&b0, bc1, 2);
            std::memcpy(&b1, bc1 + 2, 2);
            if (b0 >= b1) {  // the BC1 encoder chose four colours: the same bytes, or as good ones
                ++four;
                if (std::memcmp(bc1, bc3 + 8, 8) == 0) continue;
                // The default level's second look can end a BC1 block in four colours from a three-colour first
                // search, which the four-colour level never has: its search takes another way there.
                ++other;
                error_bc3 += colour_error(bc3 + 8, px);
                error_bc1 += colour_error(bc1, px);
            }
        }
    EXPECT_GT(four, 1600);        // most of the 3200 blocks
    // Nearly all of them byte for byte, and the few others within a few per cent (the pooled quality is the next
    // test's).
    EXPECT_LT(other, four / 100);
    EXPECT_LE(error_bc3, error_bc1 * 1.1) << other << " blocks differ";
}

double psnr(double squared_error, double samples) {
    return squared_error == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / squared_error);
}

// RGB PSNR over a corpus of opaque blocks (noise left out, where both are poor alike): BC3's colour half beside the
// BC1 encoder, which may use three-colour mode.
TEST(Bc3Encoder, ColourQualityIsCloseToTheBc1Encoders) {
    std::mt19937 rng(5);
    double e_bc3 = 0, e_bc1 = 0, samples = 0;
    for (int n = 0; n < 300; ++n)
        for (const auto shape : kShapes) {
            if (shape == test::Shape::noise) continue;
            Rgba px = make_block(shape, rng);
            for (int i = 0; i < 16; ++i) px[4 * i + 3] = 255;
            uint8_t bc3[16], bc1[8];
            encode_bc3_hq_rgba(bc3, px.data(), 16);
            encode_bc1_hq_rgba(bc1, px.data(), 16);
            alignas(16) Float4 d3[16], d1[16];
            decode_bc3_block(d3, bc3);
            decode_bc1_block(d1, bc1);
            uint8_t r3[64], r1[64];
            for (int r = 0; r < 4; ++r) {
                pack_row(r3 + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, d3 + 4 * r, 4);
                pack_row(r1 + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, d1 + 4 * r, 4);
            }
            for (int i = 0; i < 16; ++i) {
                for (int c = 0; c < 3; ++c) {
                    const double a = double(r3[4 * i + c]) - px[4 * i + c], b = double(r1[4 * i + c]) - px[4 * i + c];
                    e_bc3 += a * a;
                    e_bc1 += b * b;
                }
                ASSERT_EQ(r3[4 * i + 3], 255);
            }
            samples += 48;
        }
    const double q3 = psnr(e_bc3, samples), q1 = psnr(e_bc1, samples);
    std::printf("RGB PSNR: BC3 colour %.2f dB, BC1 %.2f dB\n", q3, q1);
    EXPECT_GT(q3, q1 - 0.25);
}

// A soft alpha (a radial fade over 64 x 64 pixels, with colour) keeps at least 40 dB of alpha PSNR.
TEST(Bc3Encoder, SoftAlphaGradientKeepsFortyDecibels) {
    constexpr int size = 64;
    std::vector<uint8_t> rgba(size * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t* p = &rgba[(y * size + x) * 4];
            const double dx = x - 31.5, dy = y - 31.5, r = std::sqrt(dx * dx + dy * dy) / 32.0;
            const double a = r >= 1.0 ? 0.0 : 0.5 + 0.5 * std::cos(r * 3.14159265358979);
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = uint8_t(128), p[3] = uint8_t(std::lround(a * 255));
        }
    double error = 0;
    for (int by = 0; by < size / 4; ++by)
        for (int bx = 0; bx < size / 4; ++bx) {
            const uint8_t* src = &rgba[(by * 4 * size + bx * 4) * 4];
            uint8_t block[16];
            encode_bc3_hq_rgba(block, src, size * 4);
            const Alphas got = decoded_alpha(block);
            for (int i = 0; i < 16; ++i) {
                const double d = double(got[i]) - src[(i / 4) * size * 4 + (i % 4) * 4 + 3];
                error += d * d;
            }
        }
    const double q = psnr(error, size * size);
    std::printf("soft alpha PSNR %.2f dB\n", q);
    EXPECT_GE(q, 40.0);
}

TEST(Bc3Encoder, FloatInputGivesTheBytesOfTheRgbaForm) {
    std::mt19937 rng(9);
    for (int n = 0; n < 100; ++n)
        for (const auto shape : kShapes) {
            const Rgba px = make_block(shape, rng);  // alpha random
            alignas(16) Float4 f[16];
            ASSERT_TRUE(unpack_row(f, 16, px.data(), px.size(), DXGI_FORMAT_R8G8B8A8_UNORM));
            uint8_t a[16], b[16];
            encode_bc3_hq_rgba(a, px.data(), 16);
            encode_bc3_hq_block(b, f);
            ASSERT_EQ(std::memcmp(a, b, 16), 0) << "block " << n;
        }
}

// A digest of the alpha encoder's bytes over a fixed corpus: the tie-break rule is part of the output.
TEST(Bc3AlphaEncoder, GoldenDigestOfAFixedCorpus) {
    std::mt19937 rng(77);
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    for (int n = 0; n < 200; ++n)
        for (int kind = 1; kind < 5; ++kind) {
            const Alphas a = random_alpha(kind, rng);
            uint8_t block[8];
            encode_bc3_alpha_block(block, a.data());
            for (uint8_t b : block) digest = (digest ^ b) * 0x100000001b3ull;
        }
    EXPECT_EQ(digest, 0x63f8f6d35f877c7eull) << std::hex << "digest 0x" << digest;
}


// Blocks of few values, as smooth alpha gives them: one to four values scattered; the values of a palette, each pixel
// at a random code of a random pair of either mode; and gentle gradients of a few steps.
Alphas few_value_alpha(int kind, std::mt19937& rng) {
    Alphas a;
    switch (kind) {
    case 0: {
        int values[4];
        const int n = 1 + int(rng() % 4);
        for (int k = 0; k < n; ++k) values[k] = int(rng() & 0xFF);
        for (auto& v : a) v = uint8_t(values[rng() % uint32_t(n)]);
        break;
    }
    case 1: {
        uint8_t block[8] = {uint8_t(rng()), uint8_t(rng())};
        for (int b = 2; b < 8; ++b) block[b] = uint8_t(rng());
        uint8_t full[16] = {};
        std::memcpy(full, block, 8);
        a = decoded_alpha(full);
        break;
    }
    default: {
        const int start = int(rng() & 0xFF), span = int(rng() % 7);
        int v[16];
        for (int i = 0; i < 16; ++i) v[i] = start + span * ((i % 4) + (i / 4)) / 6;
        a = clamped(v);
        break;
    }
    }
    return a;
}

// Each pixel's code is the lowest of least error among the eight levels of the pair written, as the decoder gives
// them: on random blocks of every kind and on few-value blocks, where equal distances are common (a value midway
// between two levels, levels that coincide).
TEST(Bc3AlphaEncoder, EachPixelTakesTheLowestCodeOfLeastError) {
    const auto& levels = all_levels();
    std::mt19937 rng(31);
    for (int n = 0; n < 4000; ++n) {
        const Alphas a = n % 2 == 0 ? few_value_alpha(n / 2 % 3, rng) : random_alpha(1 + n / 2 % 4, rng);
        uint8_t block[8];
        encode_bc3_alpha_block(block, a.data());
        uint64_t word;
        std::memcpy(&word, block, 8);
        const auto& l = levels[block[0] * 256 + block[1]];
        for (int i = 0; i < 16; ++i) {
            int lowest = 0;
            for (int j = 1; j < 8; ++j)
                if (std::abs(int(l[j]) - int(a[i])) < std::abs(int(l[lowest]) - int(a[i]))) lowest = j;
            ASSERT_EQ(int((word >> (16 + 3 * i)) & 7), lowest) << "block " << n << " pixel " << i;
        }
    }
}

// A digest of the alpha encoder's bytes over every kind of block above, noise included: faster searches and fast
// paths must keep the pair (ties too) and the codes.
TEST(Bc3AlphaEncoder, GoldenDigestOfEveryKindOfBlock) {
    std::mt19937 rng(2024);
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    auto add = [&](const Alphas& a) {
        uint8_t block[8];
        encode_bc3_alpha_block(block, a.data());
        for (uint8_t b : block) digest = (digest ^ b) * 0x100000001b3ull;
    };
    for (int n = 0; n < 300; ++n)
        for (int kind = 0; kind < 5; ++kind)
            if (kind > 0 || n < 60) add(random_alpha(kind, rng));
    for (int n = 0; n < 3000; ++n)
        for (int kind = 0; kind < 3; ++kind) add(few_value_alpha(kind, rng));
    // Blocks of radial fades over 512 to 4096 pixels, from opaque in the middle to clear at the corners.
    for (int side = 512; side <= 4096; side *= 2)
        for (int n = 0; n < 500; ++n) {
            const int bx = int(rng() % uint32_t(side / 4)), by = int(rng() % uint32_t(side / 4));
            int v[16];
            for (int i = 0; i < 16; ++i) {
                const double dx = (bx * 4 + i % 4 + 0.5) / side - 0.5, dy = (by * 4 + i / 4 + 0.5) / side - 0.5;
                v[i] = int(std::lround(255.0 * (1.0 - 1.4142 * std::sqrt(dx * dx + dy * dy))));
            }
            add(clamped(v));
        }
    EXPECT_EQ(digest, 0xbe62b8244d26b27dull) << std::hex << "digest 0x" << digest;
}

}  // namespace
}  // namespace converter
