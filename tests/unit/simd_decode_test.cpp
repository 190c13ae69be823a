// The vector BC1, BC2 and BC3 decoders, which store 8-bit RGBA straight away, and the kernels that re-encode their
// colour blocks as BC1 in one step, against the scalar decoders, row packing, unpacking and the scalar encoder, over
// millions of random blocks and the blocks whose palettes take the less common roads.
#include "bc/bc1_encoder.h"
#include "bc/bc7_rgba8.h"
#include "bc/decoders.h"
#include "bc/simd.h"
#include "rows/rows.h"

#include "support/simd_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace converter {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr size_t kBlocks = 30000;
#else
constexpr size_t kBlocks = 1000000;
#endif

using test::kernels_to_test;

// A small, fast generator: the tests need many blocks, not statistical quality.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

struct Format {
    const char* name;
    size_t block_bytes;
    BlockDecoder decode;
    void (*BlockKernels::*run)(uint8_t*, size_t, const uint8_t*, size_t);
};

const Format kFormats[] = {
    {"BC1", 8, decode_bc1_block, &BlockKernels::decode_bc1_run},
    {"BC2", 16, decode_bc2_block, &BlockKernels::decode_bc2_run},
    {"BC3", 16, decode_bc3_block, &BlockKernels::decode_bc3_run},
};

// The reference: decode each block to Float4 and pack its four rows.
void reference_run(const Format& f, const uint8_t* blocks, size_t count, uint8_t* base, size_t pitch) {
    for (size_t b = 0; b < count; ++b) {
        alignas(16) Float4 px[16];
        f.decode(px, blocks + f.block_bytes * b);
        for (int r = 0; r < 4; ++r) ASSERT_TRUE(pack_row(base + r * pitch + 16 * b, 16, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                         px + 4 * r, 4));
    }
}

// Random bytes, with the endpoint pairs often made equal or ordered the other way, so that three-colour BC1
// blocks, BC2/BC3 colour blocks with c0 <= c1 and both BC3 alpha ramps (a0 > a1 and a0 <= a1) all come up often.
void random_blocks(SplitMix& rng, const Format& f, std::vector<uint8_t>& blocks) {
    for (size_t at = 0; at < blocks.size(); at += 8) {
        const uint64_t v = rng.next();
        std::memcpy(&blocks[at], &v, 8);
    }
    for (size_t at = 0; at < blocks.size(); at += f.block_bytes) {
        const uint64_t roll = rng.next();
        uint8_t* colour = &blocks[at + f.block_bytes - 8];
        if ((roll & 7) == 0) std::memcpy(colour + 2, colour, 2);  // c0 = c1
        if (f.block_bytes == 16 && ((roll >> 3) & 7) == 0) blocks[at + 1] = blocks[at];  // a0 = a1
        if (((roll >> 6) & 15) == 0) std::memset(&blocks[at], 0xFF, f.block_bytes);
    }
}

TEST(SimdDecode, RandomBlocksDecodeToTheBytesOfDecodingAndPacking) {
    constexpr size_t run = 1000;
    constexpr size_t pitch = 16 * run;
    std::vector<uint8_t> expected(4 * pitch), actual(4 * pitch);
    for (const Format& f : kFormats) {
        SplitMix rng{42};
        std::vector<uint8_t> blocks(f.block_bytes * run);
        for (size_t done = 0; done < kBlocks; done += run) {
            random_blocks(rng, f, blocks);
            reference_run(f, blocks.data(), run, expected.data(), pitch);
            for (const BlockKernels* k : kernels_to_test()) {
                (k->*f.run)(actual.data(), pitch, blocks.data(), run);
                if (actual == expected) continue;
                size_t at = 0;
                while (actual[at] == expected[at]) ++at;
                FAIL() << f.name << (k->level == SimdLevel::avx2 ? " AVX2" : " SSE2") << ": block "
                       << (at % pitch) / 16 << " of run " << done / run << ", row " << at / pitch << " byte "
                       << at % 16 << " is " << int(actual[at]) << ", expected " << int(expected[at]);
            }
        }
    }
}

// Decoding to 8-bit RGBA, reading the pixels back as row unpacking does and encoding them with the scalar encoder.
std::vector<uint8_t> reference_reencode(const Format& f, const std::vector<uint8_t>& blocks) {
    const size_t count = blocks.size() / f.block_bytes;
    std::vector<uint8_t> out(8 * count);
    for (size_t b = 0; b < count; ++b) {
        alignas(16) Float4 px[16];
        uint8_t rgba[64];
        f.decode(px, &blocks[f.block_bytes * b]);
        for (int r = 0; r < 4; ++r) pack_row(rgba + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, 4);
        unpack_row(px, 16, rgba, 64, DXGI_FORMAT_R8G8B8A8_UNORM);
        encode_bc1_block(&out[8 * b], px);
    }
    return out;
}

void reencode(const BlockKernels& k, const Format& f, const std::vector<uint8_t>& blocks, uint8_t* out) {
    const bool bc1 = f.block_bytes == 8;
    k.reencode_color_run(out, blocks.data(), f.block_bytes, bc1 ? 0 : 8, bc1, blocks.size() / f.block_bytes);
}

TEST(SimdDecode, ColourBlocksReencodeToTheBytesOfDecodingThenEncoding) {
    constexpr size_t run = 1000;
    for (const Format& f : kFormats) {
        SplitMix rng{77};
        std::vector<uint8_t> blocks(f.block_bytes * run), actual(8 * run);
        for (size_t done = 0; done < kBlocks / 4; done += run) {
            random_blocks(rng, f, blocks);
            const std::vector<uint8_t> expected = reference_reencode(f, blocks);
            for (const BlockKernels* k : kernels_to_test()) {
                reencode(*k, f, blocks, actual.data());
                for (size_t b = 0; b < run; ++b)
                    ASSERT_EQ(std::memcmp(&actual[8 * b], &expected[8 * b], 8), 0)
                        << f.name << (k->level == SimdLevel::avx2 ? " AVX2" : " SSE2") << " block " << done + b;
            }
        }
    }
}

// BC7 straight to bytes, every mode equally often (and invalid blocks), against decoding to Float4 and packing.
TEST(SimdDecode, Bc7BlocksDecodeToTheBytesOfDecodingAndPacking) {
    constexpr size_t run = 1000;
    constexpr size_t pitch = 16 * run + 4;
    const Format bc7{"BC7", 16, decode_bc7_block, nullptr};
    SplitMix rng{9};
    std::vector<uint8_t> blocks(16 * run), expected(4 * pitch), actual(4 * pitch);
    for (size_t done = 0; done < kBlocks; done += run) {
        for (size_t at = 0; at < blocks.size(); at += 8) {
            const uint64_t v = rng.next();
            std::memcpy(&blocks[at], &v, 8);
        }
        for (size_t b = 0; b < run; ++b) {
            const unsigned mode = static_cast<unsigned>(rng.next() % 9);  // 8: no mode bit
            uint8_t& first = blocks[16 * b];
            first = mode == 8 ? 0 : static_cast<uint8_t>((first & (0xFEu << mode)) | (1u << mode));
        }
        reference_run(bc7, blocks.data(), run, expected.data(), pitch);
        decode_bc7_rgba8_run(actual.data(), pitch, blocks.data(), run);
        for (size_t b = 0; b < run; ++b)
            for (int r = 0; r < 4; ++r)
                ASSERT_EQ(std::memcmp(&actual[r * pitch + 16 * b], &expected[r * pitch + 16 * b], 16), 0)
                    << "mode " << std::countr_zero(unsigned{blocks[16 * b]}) << ", block " << done + b << " row " << r;
    }
}

// Short runs end in a padded group; only their own pixels may be written, not the gap after each row.
TEST(SimdDecode, ShortRunsWriteOnlyTheirOwnPixelsAndBlocks) {
    SplitMix rng{5};
    for (const BlockKernels* k : kernels_to_test())
        for (const Format& f : kFormats)
            for (size_t count = 1; count <= 2 * static_cast<size_t>(k->lanes) + 1; ++count) {
                std::vector<uint8_t> blocks(f.block_bytes * count);
                random_blocks(rng, f, blocks);
                const size_t pitch = 16 * count + 8;
                std::vector<uint8_t> expected(3 * pitch + 16 * count, 0xA5), actual(expected);
                reference_run(f, blocks.data(), count, expected.data(), pitch);
                (k->*f.run)(actual.data(), pitch, blocks.data(), count);
                EXPECT_EQ(actual, expected) << f.name << " count " << count;
                std::vector<uint8_t> bc1(8 * count);  // exactly the results' size, for AddressSanitizer
                reencode(*k, f, blocks, bc1.data());
                EXPECT_EQ(bc1, reference_reencode(f, blocks)) << f.name << " re-encoded, count " << count;
            }
}

}  // namespace
}  // namespace converter
