// The vector kernels of the high-quality BC1 encoder (both levels and the four-colour form of BC3's colour half)
// against its scalar form, byte for byte, on blocks of every shape, as Float4 blocks and as RGBA8 runs, and on runs of
// every short length; and the BC3 run encoder built on the four-colour kernels against the BC3 block encoder.
#include "bc/bc1_hq_encoder.h"
#include "bc/bc3_encoder.h"
#include "bc/simd.h"
#include "rows/rows.h"

#include "support/block_shapes.h"
#include "support/simd_kernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

using test::kernels_to_test;
using test::level_name;

// Fewer blocks where every call is slow: under the sanitizers and under wine.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr size_t kBlocksPerShape = 4096;
#else
constexpr size_t kBlocksPerShape = 65536;
#endif

std::string hex_block(const uint8_t* b) {
    char s[17] = {};
    for (int i = 0; i < 8; ++i) std::snprintf(s + 2 * i, 3, "%02x", b[i]);
    return s;
}

// `blocks` blocks of one shape side by side in an RGBA8 image whose rows have a gap after the run.
struct BlockRun {
    size_t blocks, pitch;
    std::vector<uint8_t> bytes;
    BlockRun(size_t n, test::Shape shape, std::mt19937& rng) : blocks(n), pitch(16 * n + 12), bytes(4 * pitch) {
        for (size_t b = 0; b < n; ++b) {
            const test::Rgba px = test::make_block(shape, rng);
            for (int r = 0; r < 4; ++r) std::memcpy(&bytes[r * pitch + 16 * b], &px[16 * r], 16);
        }
    }
    std::vector<Float4> floats() const {
        std::vector<Float4> px(16 * blocks);
        for (size_t b = 0; b < blocks; ++b)
            for (int r = 0; r < 4; ++r)
                unpack_row(&px[16 * b + 4 * r], 4, &bytes[r * pitch + 16 * b], 16, DXGI_FORMAT_R8G8B8A8_UNORM);
        return px;
    }
    std::vector<uint8_t> scalar(void (*encode)(uint8_t*, const uint8_t*, size_t)) const {
        std::vector<uint8_t> out(8 * blocks);
        for (size_t b = 0; b < blocks; ++b) encode(&out[8 * b], &bytes[16 * b], pitch);
        return out;
    }
};

// Each level: its scalar forms, its kernels, and the share of kBlocksPerShape it is checked on (the exhaustive
// level costs about twelve times as much).
using RunKernel = void (*BlockKernels::*)(uint8_t*, const uint8_t*, size_t, size_t);
using BlocksKernel = void (*BlockKernels::*)(uint8_t*, const Float4*, size_t);
struct Level {
    const char* name;
    void (*rgba)(uint8_t*, const uint8_t*, size_t);
    void (*block)(uint8_t*, const Float4*);
    RunKernel run;
    BlocksKernel blocks;
    size_t share;
};
const Level kLevels[] = {
    {"high", encode_bc1_hq_rgba, encode_bc1_hq_block, &BlockKernels::encode_bc1_hq_run,
     &BlockKernels::encode_bc1_hq_blocks, 1},
    {"exhaustive", encode_bc1_exhaustive_rgba, encode_bc1_exhaustive_block, &BlockKernels::encode_bc1_exhaustive_run,
     &BlockKernels::encode_bc1_exhaustive_blocks, 16},
    {"four-colour", encode_bc1_hq_four_color_rgba, encode_bc1_hq_four_color_block,
     &BlockKernels::encode_bc1_hq_four_color_run, &BlockKernels::encode_bc1_hq_four_color_blocks, 1},
};

TEST(SimdBc1HqEncoder, RunsAndFloatBlocksMatchTheScalarEncoderInEveryShape) {
    const std::vector<const BlockKernels*> kernels = kernels_to_test();
    std::mt19937 rng(4321);
    constexpr size_t batch = 256;
    for (const Level& level : kLevels)
        for (test::Shape shape : test::kShapes)
            for (size_t done = 0; done < kBlocksPerShape / level.share; done += batch) {
                const BlockRun run(batch, shape, rng);
                const std::vector<uint8_t> expected = run.scalar(level.rgba);
                const std::vector<Float4> floats = run.floats();
                std::vector<uint8_t> fast(8 * batch);
                for (const BlockKernels* k : kernels) {
                    (k->*level.run)(fast.data(), run.bytes.data(), run.pitch, batch);
                    for (size_t b = 0; b < batch; ++b)
                        ASSERT_EQ(hex_block(&fast[8 * b]), hex_block(&expected[8 * b]))
                            << level.name << ", " << level_name(k) << " run, shape " << int(shape) << ", block "
                            << done + b;
                    (k->*level.blocks)(fast.data(), floats.data(), batch);
                    for (size_t b = 0; b < batch; ++b)
                        ASSERT_EQ(hex_block(&fast[8 * b]), hex_block(&expected[8 * b]))
                            << level.name << ", " << level_name(k) << " Float4 blocks, shape " << int(shape)
                            << ", block " << done + b;
                }
            }
}

// Float4 values off the 8-bit grid, out of range and not-a-number go through the kernels' rounding as through the
// scalar form's.
TEST(SimdBc1HqEncoder, FloatBlocksOffTheByteGridMatchTheScalarEncoder) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    constexpr size_t count = 4096;
    std::vector<Float4> px(16 * count);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = {value(rng), i % 97 == 0 ? __builtin_nanf("") : value(rng), value(rng), 1.0f};
    for (const Level& level : kLevels) {
        const size_t n = count / level.share;
        std::vector<uint8_t> expected(8 * n), fast(8 * n);
        for (size_t b = 0; b < n; ++b) level.block(&expected[8 * b], &px[16 * b]);
        for (const BlockKernels* k : kernels_to_test()) {
            (k->*level.blocks)(fast.data(), px.data(), n);
            for (size_t b = 0; b < n; ++b)
                ASSERT_EQ(hex_block(&fast[8 * b]), hex_block(&expected[8 * b]))
                    << level.name << ", " << level_name(k) << " block " << b;
        }
    }
}

// Counts that are not a multiple of the lane count end in a padded group: still exact, and nothing written after
// the last block.
TEST(SimdBc1HqEncoder, ShortRunsWriteExactlyTheirBlocks) {
    for (const Level& level : kLevels)
        for (const BlockKernels* k : kernels_to_test()) {
            std::mt19937 rng(7);
            for (size_t count = 1; count <= 2 * static_cast<size_t>(k->lanes) + 1; ++count) {
                const BlockRun run(count, test::Shape::noise, rng);
                const std::vector<uint8_t> expected = run.scalar(level.rgba);
                const std::vector<Float4> floats = run.floats();
                // Each output in a buffer of its own size, so that AddressSanitizer sees any write past the end.
                std::vector<uint8_t> from_run(8 * count), from_floats(8 * count);
                (k->*level.run)(from_run.data(), run.bytes.data(), run.pitch, count);
                (k->*level.blocks)(from_floats.data(), floats.data(), count);
                EXPECT_EQ(from_run, expected) << level.name << ", " << level_name(k) << " count " << count;
                EXPECT_EQ(from_floats, expected) << level.name << ", " << level_name(k) << " count " << count;
            }
        }
}

// The default level's kernels take blocks in chunks of 32 groups and give the blocks with a large first error a
// second look in groups of their own: runs of blocks of every shape in turn (so each chunk queues some blocks and
// not others), with lengths that end in a part chunk and a part group, still give the scalar bytes.
TEST(SimdBc1HqEncoder, MixedRunsPastAChunkMatchTheScalarEncoder) {
    for (const Level& level : kLevels) {
        if (level.share != 1) continue;  // the levels with a second look
        for (const BlockKernels* k : kernels_to_test()) {
            const size_t lanes = static_cast<size_t>(k->lanes);
            std::mt19937 rng(19);
            for (size_t count : {8 * lanes + 3, 16 * lanes - 1, 25 * lanes + 1, 32 * lanes + 5, 70 * lanes - 3}) {
                BlockRun run(count, test::Shape::noise, rng);
                for (size_t b = 0; b < count; ++b) {
                    const test::Rgba px = test::make_block(test::kShapes[(b * 5) % std::size(test::kShapes)], rng);
                    for (int r = 0; r < 4; ++r) std::memcpy(&run.bytes[r * run.pitch + 16 * b], &px[16 * r], 16);
                }
                const std::vector<uint8_t> expected = run.scalar(level.rgba);
                const std::vector<Float4> floats = run.floats();
                std::vector<uint8_t> from_run(8 * count), from_floats(8 * count);
                (k->*level.run)(from_run.data(), run.bytes.data(), run.pitch, count);
                (k->*level.blocks)(from_floats.data(), floats.data(), count);
                EXPECT_EQ(from_run, expected) << level.name << ", " << level_name(k) << " run of " << count;
                EXPECT_EQ(from_floats, expected) << level.name << ", " << level_name(k) << " Float4 blocks, " << count;
            }
        }
    }
}

// The BC3 run forms give encode_bc3_hq_rgba's bytes with every kernel and with none, on runs with soft alpha that
// cross the run form's chunk of 64 blocks and end in a part group, each written exactly (its own buffer size).
TEST(SimdBc1HqEncoder, Bc3RunsGiveTheBytesOfTheBc3BlockEncoder) {
    std::vector<const BlockKernels*> kernels = kernels_to_test();
    kernels.push_back(nullptr);
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t count : {size_t{1}, size_t{7}, size_t{64}, size_t{131}}) {
        BlockRun run(count, test::Shape::noise, rng);
        for (size_t b = 0; b < count; ++b) {
            const test::Rgba px = test::make_block(test::kShapes[(b * 3) % std::size(test::kShapes)], rng);
            for (int r = 0; r < 4; ++r) {
                std::memcpy(&run.bytes[r * run.pitch + 16 * b], &px[16 * r], 16);
                for (int x = 0; x < 4; ++x) run.bytes[r * run.pitch + 16 * b + 4 * x + 3] = uint8_t(byte(rng));
            }
        }
        std::vector<uint8_t> expected(16 * count);
        for (size_t b = 0; b < count; ++b) encode_bc3_hq_rgba(&expected[16 * b], &run.bytes[16 * b], run.pitch);
        const std::vector<Float4> floats = run.floats();
        for (const BlockKernels* k : kernels) {
            const std::string name = k == nullptr ? "no kernels" : level_name(k);
            std::vector<uint8_t> from_run(16 * count), from_floats(16 * count);
            encode_bc3_hq_run(from_run.data(), run.bytes.data(), run.pitch, count, k);
            encode_bc3_hq_blocks(from_floats.data(), floats.data(), count, k);
            EXPECT_EQ(from_run, expected) << name << ", run of " << count;
            EXPECT_EQ(from_floats, expected) << name << ", Float4 blocks, " << count;
        }
    }
}

}  // namespace
}  // namespace converter
