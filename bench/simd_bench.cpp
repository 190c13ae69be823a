// The vector block kernels at each instruction-set level the processor has (SSE2, AVX2), on the same photograph
// blocks and files as the scalar benchmarks. Each benchmark first checks that its kernel gives the scalar bytes, so
// a figure is never reported for a kernel that does other work.
#include "bench_data.h"

#include "bc/bc1_encoder.h"
#include "bc/bc1_hq_encoder.h"
#include "bc/decoders.h"
#include "bc/simd.h"
#include "rows/rows.h"

#include <cstring>
#include <string>

namespace converter::bench {
namespace {


// The scalar encoder's blocks for the whole photograph, the reference for every vector encoder.
const std::vector<uint8_t>& scalar_bc1(const Photo& p) {
    // The blocks are encoded once, on the first call, and kept for the rest of the run. The cache
    // is not keyed on p, so every caller has to pass the same photograph; both vector benchmarks
    // that reach it pass photo(), never the BC7 pixels.
    static std::vector<uint8_t> blocks;
    if (blocks.empty()) {
        blocks.resize(p.block_count() * 8);
        for (size_t i = 0; i < p.block_count(); ++i)
            encode_bc1_block(blocks.data() + i * 8, p.block_pixels.data() + i * 16);
    }
    return blocks;
}

// Expects one 8-byte block per photograph block, in the same order as block_pixels, because
// out.size() alone decides how many bytes are compared. One differing byte anywhere turns the
// whole benchmark into an error.
void check_encoded(benchmark::State& state, const Photo& p, const std::vector<uint8_t>& out) {
    if (std::memcmp(out.data(), scalar_bc1(p).data(), out.size()) != 0)
        state.SkipWithError("the vector encoder differs from encode_bc1_block");
}

// Sixteen Float4 per block, as encode_bc1_block takes them.
void BM_encode_bc1_blocks(benchmark::State& state, SimdLevel level) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    // No null test is needed here or in the other benchmarks: the registration at the end of the
    // file skips a level whose kernel table is null, so a benchmark exists only for a level that
    // has one.
    const BlockKernels* kernels = block_kernels(level);
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        // A single call covers the whole photograph, so unlike the run form it has no per-row call
        // cost and starts from pixels already unpacked to Float4.
        kernels->encode_bc1_blocks(out.data(), p->block_pixels.data(), count);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
    // Checked after the timed loop, on what the last iteration left in out, so the scalar
    // encoder's time never enters the figure.
    check_encoded(state, *p, out);
}

// Straight from the RGBA8 photograph, one block row (512 blocks) per call, as compression feeds it.
void BM_encode_bc1_run(benchmark::State& state, SimdLevel level) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    const BlockKernels* kernels = block_kernels(level);
    // For a 2048-pixel-wide image, pitch is 8192 bytes and across is 512 blocks, so each block row
    // gives 4096 bytes of BC1.
    const size_t pitch = size_t{p->width} * 4, across = p->width / 4, count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        // Block row by begins at pixel row 4 * by and its output follows directly on the previous
        // row's: with a width of 2048, by = 1 reads from byte 32768 and writes at byte 4096. This
        // gives the row-by-row block order that the quality report and the byte comparison rely
        // on.
        for (size_t by = 0; by < p->height / 4; ++by)
            kernels->encode_bc1_run(out.data() + by * across * 8, p->rgba.data() + by * 4 * pitch, pitch, across);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
    check_encoded(state, *p, out);
}

// The high-quality encoder's kernels, per level: each result checked against the scalar form on every block (every
// sixteenth for the exhaustive level, whose scalar form takes seconds over the photograph).
using HqRun = void (*BlockKernels::*)(uint8_t*, const uint8_t*, size_t, size_t);
using HqBlocks = void (*BlockKernels::*)(uint8_t*, const Float4*, size_t);
// Ties a scalar encoder to the two kernels that must reproduce its bytes. The kernels are member
// pointers, not plain functions, so that one HqLevel serves every instruction set: the table to
// apply them to is picked when the benchmark runs.
struct HqLevel {
    void (*scalar)(uint8_t*, const Float4*);
    HqRun run;
    HqBlocks blocks;
    // Distance between checked blocks: 1 checks them all, 16 checks blocks 0, 16, 32 and so on. It
    // must not be zero, or check_hq would never advance.
    size_t check_stride;
};
// Both levels live at namespace scope because registration stores only their addresses, and the
// benchmarks read them later, from main.
constexpr HqLevel kHigh = {encode_bc1_hq_block, &BlockKernels::encode_bc1_hq_run, &BlockKernels::encode_bc1_hq_blocks,
                           1};
constexpr HqLevel kExhaustive = {encode_bc1_exhaustive_block, &BlockKernels::encode_bc1_exhaustive_run,
                                 &BlockKernels::encode_bc1_exhaustive_blocks, 16};

// Encodes each expected block on the spot, with no cache like scalar_bc1's, since the answer
// depends on both the level and the pixel source. It stops at the first difference.
void check_hq(benchmark::State& state, const HqLevel& level, const Photo& p, const std::vector<uint8_t>& out) {
    uint8_t expected[8];
    for (size_t i = 0; i < p.block_count(); i += level.check_stride) {
        level.scalar(expected, p.block_pixels.data() + i * 16);
        if (std::memcmp(expected, out.data() + i * 8, 8) != 0) {
            state.SkipWithError("the vector encoder differs from its scalar form");
            return;
        }
    }
}

// Straight from RGBA8 rows, one block row per call, as compression feeds it.
void BM_encode_bc1_hq_run(benchmark::State& state, SimdLevel simd, const HqLevel* level, Source source) {
    const Photo* p = pixels_of(source);
    if (!require(state, p != nullptr)) return;
    const BlockKernels* kernels = block_kernels(simd);
    const size_t pitch = size_t{p->width} * 4, across = p->width / 4, count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        // In the call below, -> binds tighter than ->*, so level->run is read first and the
        // resulting member pointer is then applied to kernels.
        for (size_t by = 0; by < p->height / 4; ++by)
            (kernels->*level->run)(out.data() + by * across * 8, p->rgba.data() + by * 4 * pitch, pitch, across);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
    // Must get the same p that was encoded: with Source::bc7 the reference has to come from the
    // BC7 texture's pixels too.
    check_hq(state, *level, *p, out);
}

void BM_encode_bc1_hq_blocks(benchmark::State& state, SimdLevel simd, const HqLevel* level) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    const BlockKernels* kernels = block_kernels(simd);
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        (kernels->*level->blocks)(out.data(), p->block_pixels.data(), count);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
    check_hq(state, *level, *p, out);
}

using DecodeRun = void (*BlockKernels::*)(uint8_t*, size_t, const uint8_t*, size_t);

// A texture's top level decoded to RGBA8, one block row per call; checked against decoder + pack_row.
void BM_decode_run(benchmark::State& state, SimdLevel level, DecodeRun run, BlockDecoder reference,
                   const char* file, size_t block_bytes) {
    const SurfaceSet* set = loaded_texture(file);
    if (!require(state, set != nullptr)) return;
    const BlockKernels* kernels = block_kernels(level);
    const Surface& top = set->surfaces[0];
    // pitch is the row size of the decoded RGBA8 image, while the compressed input advances by
    // top.row_pitch, the size of one row of blocks.
    const size_t across = top.width / 4, rows = top.height / 4, pitch = top.width * 4;
    std::vector<uint8_t> image(pitch * top.height);
    for (auto _ : state) {
        for (size_t by = 0; by < rows; ++by)
            (kernels->*run)(image.data() + by * 4 * pitch, pitch, top.pixels + by * top.row_pitch, across);
        benchmark::ClobberMemory();
    }
    count_blocks(state, across * rows);

    alignas(16) Float4 block[16];
    uint8_t bytes[16];
    for (size_t b = 0; b < across * rows; ++b) {
        // Blocks are addressed here as one packed array, whereas the timed loop steps by
        // row_pitch; the two agree only when row_pitch equals across * block_bytes.
        reference(block, top.pixels + b * block_bytes);
        for (size_t r = 0; r < 4; ++r) {
            pack_row(bytes, 16, DXGI_FORMAT_R8G8B8A8_UNORM, block + r * 4, 4);
            // Finds pixel row r of block b in the image. With across = 512 and pitch = 8192, b =
            // 513 is column 1 of block row 1, so r = 2 lies in pixel row 6, at byte 6 * 8192 + 16
            // = 49168.
            if (std::memcmp(bytes, image.data() + ((b / across) * 4 + r) * pitch + (b % across) * 16, 16) != 0) {
                state.SkipWithError("the vector decoder differs from the block decoder");
                return;
            }
        }
    }
}

// BC1 to BC3 colour blocks straight to BC1, the job's inner step for those formats; checked against the block
// decoder, pack_row, unpack_row and encode_bc1_block in turn.
void BM_reencode_color_run(benchmark::State& state, SimdLevel level, BlockDecoder reference, const char* file,
                           size_t stride, size_t offset, bool allow_three_color) {
    const SurfaceSet* set = loaded_texture(file);
    if (!require(state, set != nullptr)) return;
    const BlockKernels* kernels = block_kernels(level);
    const Surface& top = set->surfaces[0];
    // The output has no pixel rows to respect, so the level is treated as one flat run of blocks.
    const size_t count = size_t(top.slice_pitch / stride);
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        // The colour half of block b starts at b * stride + offset: at b * 8 for BC1, and at b *
        // 16 + 8 for BC2 and BC3, whose first eight bytes hold alpha.
        kernels->reencode_color_run(out.data(), top.pixels, stride, offset, allow_three_color, count);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);

    alignas(16) Float4 block[16];
    uint8_t bytes[64], expected[8];
    for (size_t b = 0; b < count; ++b) {
        // The reference decoder takes the whole block, alpha half included, so offset is not added
        // here.
        reference(block, top.pixels + b * stride);
        // The trip through RGBA8 rounds each decoded value to eight bits before it is encoded.
        // Encoding the decoder's Float4 values directly could give other endpoints or indices, and
        // so a false mismatch.
        for (size_t r = 0; r < 4; ++r) pack_row(bytes + r * 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, block + r * 4, 4);
        for (size_t r = 0; r < 4; ++r) unpack_row(block + r * 4, 4, bytes + r * 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
        encode_bc1_block(expected, block);
        if (std::memcmp(expected, out.data() + b * 8, 8) != 0) {
            state.SkipWithError("the vector re-encoding differs from the plain steps");
            return;
        }
    }
}

// Only the levels this processor has are listed (all of them are compiled, also with the vector paths off).
const bool registered = [] {
    // Runs during static initialization, so the benchmarks are registered before main calls
    // RunSpecifiedBenchmarks. The bool exists only to give this code an initializer to run in.
    struct Decode {
        const char* name;
        DecodeRun run;
        BlockDecoder reference;
        const char* file;
        size_t block_bytes;
    };
    static constexpr Decode decodes[] = {
        {"bc1", &BlockKernels::decode_bc1_run, decode_bc1_block, "photo_2048_bc1.dds", 8},
        {"bc2", &BlockKernels::decode_bc2_run, decode_bc2_block, "photo_2048_dxt3.dds", 16},
        {"bc3", &BlockKernels::decode_bc3_run, decode_bc3_block, "photo_2048_bc3.dds", 16},
    };
    for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2}) {
        // This test is what lets the benchmarks use their kernel table unchecked.
        if (block_kernels(level) == nullptr) continue;
        // Every level other than avx2 is labelled sse2, so a level added to the list above needs a
        // suffix of its own.
        const std::string suffix = level == SimdLevel::avx2 ? "avx2" : "sse2";
        benchmark::RegisterBenchmark(("BM_encode_bc1_blocks/" + suffix).c_str(), BM_encode_bc1_blocks, level);
        benchmark::RegisterBenchmark(("BM_encode_bc1_run/" + suffix).c_str(), BM_encode_bc1_run, level);
        benchmark::RegisterBenchmark(("BM_encode_bc1_hq_run/" + suffix).c_str(), BM_encode_bc1_hq_run, level, &kHigh,
                                     Source::photo);
        benchmark::RegisterBenchmark(("BM_encode_bc1_hq_blocks/" + suffix).c_str(), BM_encode_bc1_hq_blocks, level,
                                     &kHigh);
        benchmark::RegisterBenchmark(("BM_encode_bc1_hq_run/bc7_pixels_" + suffix).c_str(), BM_encode_bc1_hq_run,
                                     level, &kHigh, Source::bc7);
        benchmark::RegisterBenchmark(("BM_encode_bc1_hq_run/exhaustive_" + suffix).c_str(), BM_encode_bc1_hq_run,
                                     level, &kExhaustive, Source::photo)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_encode_bc1_hq_run/exhaustive_bc7_pixels_" + suffix).c_str(),
                                     BM_encode_bc1_hq_run, level, &kExhaustive, Source::bc7)
            ->Unit(benchmark::kMillisecond);
        for (const Decode& d : decodes) {
            benchmark::RegisterBenchmark(("BM_decode_run/" + std::string(d.name) + "_" + suffix).c_str(),
                                         BM_decode_run, level, d.run, d.reference, d.file, d.block_bytes);
            // Among these three formats only BC1 has 8-byte blocks, so the size also settles the
            // last two arguments: offset 0 with three-colour blocks allowed for BC1, offset 8
            // without them for BC2 and BC3, whose colour blocks are always read in four-colour
            // mode whatever the order of their endpoints.
            const bool bc1 = d.block_bytes == 8;
            benchmark::RegisterBenchmark(("BM_reencode_color_run/" + std::string(d.name) + "_" + suffix).c_str(),
                                         BM_reencode_color_run, level, d.reference, d.file, d.block_bytes,
                                         size_t{bc1 ? 0u : 8u}, bc1);
        }
    }
    return true;
}();

}  // namespace
}  // namespace converter::bench
