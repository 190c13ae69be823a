// The vector BC1 encoders against the scalar encode_bc1_block, byte for byte, over millions of blocks.
#include "bc/bc1_encoder.h"
#include "bc/simd.h"
#include "rows/rows.h"

#include "support/simd_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

// Fewer blocks where every call is slow: under the sanitizers and under wine.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr size_t kBlocksPerShape = 20000;
#else
constexpr size_t kBlocksPerShape = 200000;
#endif

using test::kernels_to_test;

using test::level_name;

// Block shapes that steer the encoder down its different roads: flat blocks (degenerate box), colours that snap
// together (short line), two to four colours with or without noise (few refinement passes), and noise over the
// whole cube and along gradients (many passes, every diagonal choice).
enum class Shape { uniform, flat, near_flat, palette, noisy_palette, gradient, extremes };

void fill_block(Shape shape, std::mt19937& rng, Float4* px) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    Float4 colours[4];
    for (Float4& c : colours) c = {unit(rng), unit(rng), unit(rng), 1.0f};
    std::uniform_int_distribution<int> pick(0, 3);
    for (int i = 0; i < 16; ++i) {
        Float4& p = px[i];
        switch (shape) {
        case Shape::uniform: p = {unit(rng), unit(rng), unit(rng), unit(rng)}; break;
        case Shape::flat: p = colours[0]; break;
        case Shape::near_flat: {
            const float e = 0.004f;
            p = {clamp01(colours[0].r + e * (unit(rng) - 0.5f)), clamp01(colours[0].g + e * (unit(rng) - 0.5f)),
                 clamp01(colours[0].b + e * (unit(rng) - 0.5f)), 1.0f};
            break;
        }
        case Shape::palette: p = colours[pick(rng) % (1 + i % 4)]; break;
        case Shape::noisy_palette: {
            const Float4& c = colours[pick(rng) & 1];
            const float e = 0.06f;
            p = {clamp01(c.r + e * (unit(rng) - 0.5f)), clamp01(c.g + e * (unit(rng) - 0.5f)),
                 clamp01(c.b + e * (unit(rng) - 0.5f)), 1.0f};
            break;
        }
        case Shape::gradient: {
            const float t = (static_cast<float>(i) + unit(rng)) / 17.0f;
            p = {colours[0].r + (colours[1].r - colours[0].r) * t, colours[0].g + (colours[1].g - colours[0].g) * t,
                 colours[0].b + (colours[1].b - colours[0].b) * t, 1.0f};
            break;
        }
        case Shape::extremes:
            p = {static_cast<float>(rng() & 1), static_cast<float>(rng() & 1), static_cast<float>(rng() & 1), 1.0f};
            break;
        }
    }
}

std::string hex_block(const uint8_t* b) {
    char s[17 * 2] = {};
    for (int i = 0; i < 8; ++i) std::snprintf(s + 2 * i, 3, "%02x", b[i]);
    return s;
}

TEST(SimdBc1Encoder, FloatBlocksMatchTheScalarEncoderInEveryShape) {
    const std::pair<Shape, const char*> shapes[] = {
        {Shape::uniform, "uniform"},       {Shape::flat, "flat"},          {Shape::near_flat, "near flat"},
        {Shape::palette, "palette"},       {Shape::noisy_palette, "noisy"}, {Shape::gradient, "gradient"},
        {Shape::extremes, "extremes"},
    };
    const std::vector<const BlockKernels*> kernels = kernels_to_test();
    std::mt19937 rng(1234);
    constexpr size_t batch = 4096;
    std::vector<Float4> pixels(16 * batch);
    std::vector<uint8_t> fast(8 * batch), slow(8 * batch);
    for (const auto& [shape, name] : shapes) {
        for (size_t done = 0; done < kBlocksPerShape; done += batch) {
            for (size_t b = 0; b < batch; ++b) fill_block(shape, rng, &pixels[16 * b]);
            for (size_t b = 0; b < batch; ++b) encode_bc1_block(&slow[8 * b], &pixels[16 * b]);
            for (const BlockKernels* k : kernels) {
                k->encode_bc1_blocks(fast.data(), pixels.data(), batch);
                for (size_t b = 0; b < batch; ++b)
                    ASSERT_EQ(hex_block(&fast[8 * b]), hex_block(&slow[8 * b]))
                        << level_name(k) << ", " << name << " block " << done + b;
            }
        }
    }
}

// An image of `blocks` 4x4 blocks side by side, as RGBA8 bytes, and the same pixels unpacked as row unpacking does.
struct BlockRun {
    size_t blocks;
    size_t pitch;
    std::vector<uint8_t> bytes;
};

void unpack_block(const BlockRun& run, size_t b, Float4* px) {
    for (int r = 0; r < 4; ++r)
        ASSERT_TRUE(unpack_row(px + 4 * r, 4, run.bytes.data() + r * run.pitch + 16 * b, 16,
                               DXGI_FORMAT_R8G8B8A8_UNORM));
}

TEST(SimdBc1Encoder, RgbaRunsMatchTheScalarEncoderOnUnpackedPixels) {
    const std::vector<const BlockKernels*> kernels = kernels_to_test();
    std::mt19937 rng(99);
    constexpr size_t blocks = 2048;
    BlockRun run{blocks, 16 * blocks + 12, {}};  // a pitch with a gap after the run
    run.bytes.resize(4 * run.pitch);
    std::vector<uint8_t> fast(8 * blocks), slow(8 * blocks);
    for (size_t done = 0; done < 2 * kBlocksPerShape; done += blocks) {
        // Half the runs are byte noise, half use four colours per block, like decoded DXT textures.
        const bool few_colours = (done / blocks) % 2 == 1;
        for (size_t b = 0; b < blocks; ++b) {
            uint32_t palette[4];
            for (uint32_t& c : palette) c = static_cast<uint32_t>(rng());
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const uint32_t v = few_colours ? palette[rng() & 3] : static_cast<uint32_t>(rng());
                    std::memcpy(&run.bytes[r * run.pitch + 16 * b + 4 * c], &v, 4);
                }
        }
        for (size_t b = 0; b < blocks; ++b) {
            alignas(16) Float4 px[16];
            unpack_block(run, b, px);
            encode_bc1_block(&slow[8 * b], px);
        }
        for (const BlockKernels* k : kernels) {
            k->encode_bc1_run(fast.data(), run.bytes.data(), run.pitch, blocks);
            for (size_t b = 0; b < blocks; ++b)
                ASSERT_EQ(hex_block(&fast[8 * b]), hex_block(&slow[8 * b])) << level_name(k) << " block " << b;
        }
    }
}

// Counts that are not a multiple of the lane count end in a padded group: the results must still be exact, and
// nothing may be written after the last block.
TEST(SimdBc1Encoder, ShortRunsWriteExactlyTheirBlocks) {
    for (const BlockKernels* k : kernels_to_test()) {
        std::mt19937 rng(7);
        for (size_t count = 1; count <= 2 * static_cast<size_t>(k->lanes) + 1; ++count) {
            BlockRun run{count, 16 * count, {}};
            run.bytes.resize(4 * run.pitch);
            for (uint8_t& v : run.bytes) v = static_cast<uint8_t>(rng());
            std::vector<Float4> pixels(16 * count);
            for (size_t b = 0; b < count; ++b) unpack_block(run, b, &pixels[16 * b]);

            std::vector<uint8_t> expected(8 * count);
            for (size_t b = 0; b < count; ++b) encode_bc1_block(&expected[8 * b], &pixels[16 * b]);
            // Each output in a buffer of its own size, so that AddressSanitizer sees any write past the end.
            std::vector<uint8_t> from_run(8 * count), from_floats(8 * count);
            k->encode_bc1_run(from_run.data(), run.bytes.data(), run.pitch, count);
            k->encode_bc1_blocks(from_floats.data(), pixels.data(), count);
            EXPECT_EQ(from_run, expected) << level_name(k) << " count " << count;
            EXPECT_EQ(from_floats, expected) << level_name(k) << " count " << count;
        }
    }
}

TEST(SimdBc1Encoder, ScalarOnlyBuildsOfferNoKernels) {
#if defined(CONVERTER_SCALAR_ONLY)
    EXPECT_EQ(best_block_kernels(), nullptr);
    EXPECT_EQ(best_simd_level(), SimdLevel::scalar);
#else
    ASSERT_NE(best_block_kernels(), nullptr);
    EXPECT_EQ(best_block_kernels()->level, cpu_supports_avx2() ? SimdLevel::avx2 : SimdLevel::sse2);
#endif
    EXPECT_EQ(block_kernels(SimdLevel::scalar), nullptr);
    EXPECT_EQ(block_kernels(SimdLevel::avx2) != nullptr, cpu_supports_avx2());
}

}  // namespace
}  // namespace converter
