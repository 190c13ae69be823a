// Our block codecs and row routines, one call per block or row, over the photograph's blocks and pixels.
//
// Decoders run over the top level of textures nvcompress made from the photograph (BC1 to BC5; the BC4 and BC5
// bytes are read both unsigned and signed) and over random blocks for BC6H and BC7, which no peer tool here writes.
// The encoder runs over every block of the photograph, unpacked beforehand, and reports the RGB PSNR of its result.
#include "bench_data.h"

#include "bc/bc1_encoder.h"
#include "bc/bc1_hq_encoder.h"
#include "bc/bc7_rgba8.h"
#include "bc/decoders.h"
#include "rows/rows.h"

#include <cstring>
#include <random>

namespace converter::bench {
namespace {

constexpr size_t random_block_count = 65536;

struct Blocks {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    size_t block_bytes = 0;
};

Blocks file_blocks(const char* name, size_t block_bytes) {
    const SurfaceSet* set = loaded_texture(name);
    if (set == nullptr) return {};
    const Surface& top = set->surfaces[0];
    return {top.pixels, size_t(top.slice_pitch / block_bytes), block_bytes};
}

// BC7: random bits under a mode field of `mode` (0 to 7), or of every mode in turn for -1.
const std::vector<uint8_t>& bc7_blocks(int mode) {
    static std::vector<uint8_t> cache[9];
    std::vector<uint8_t>& blocks = cache[mode + 1];
    if (blocks.empty()) {
        std::mt19937 rng(0xbc7u + unsigned(mode + 1));
        blocks.resize(random_block_count * 16);
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(rng());
        for (size_t b = 0; b < random_block_count; ++b) {
            const int m = mode >= 0 ? mode : int(b % 8);
            uint8_t& first = blocks[b * 16];
            first = uint8_t((first & ~((2u << m) - 1)) | (1u << m));  // m zero bits, then a one
        }
    }
    return blocks;
}

// BC6H: random bits with every mode field but the four reserved ones.
const std::vector<uint8_t>& bc6h_blocks() {
    static std::vector<uint8_t> blocks;
    if (blocks.empty()) {
        std::mt19937 rng(0xbc6u);
        blocks.resize(random_block_count * 16);
        for (size_t b = 0; b < random_block_count; ++b) {
            uint8_t* block = blocks.data() + b * 16;
            do {
                for (int i = 0; i < 16; ++i) block[i] = uint8_t(rng());
            } while ((block[0] & 3) >= 2 && (block[0] & 0x13) == 0x13);  // 0x13, 0x17, 0x1B, 0x1F are reserved
        }
    }
    return blocks;
}

void run_decoder(benchmark::State& state, BlockDecoder decode, Blocks blocks) {
    if (!require(state, blocks.count > 0)) return;
    alignas(16) Float4 out[16];
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.count; ++i) {
            decode(out, blocks.bytes + i * blocks.block_bytes);
            benchmark::DoNotOptimize(out);
        }
    }
    count_blocks(state, blocks.count);
}

void BM_decode_file(benchmark::State& state, BlockDecoder decode, const char* file, size_t block_bytes) {
    run_decoder(state, decode, file_blocks(file, block_bytes));
}

BENCHMARK_CAPTURE(BM_decode_file, bc1, decode_bc1_block, "photo_2048_bc1.dds", 8);
BENCHMARK_CAPTURE(BM_decode_file, bc2, decode_bc2_block, "photo_2048_dxt3.dds", 16);
BENCHMARK_CAPTURE(BM_decode_file, bc3, decode_bc3_block, "photo_2048_bc3.dds", 16);
BENCHMARK_CAPTURE(BM_decode_file, bc4u, decode_bc4u_block, "photo_2048_bc4.dds", 8);
BENCHMARK_CAPTURE(BM_decode_file, bc4s, decode_bc4s_block, "photo_2048_bc4.dds", 8);
BENCHMARK_CAPTURE(BM_decode_file, bc5u, decode_bc5u_block, "photo_2048_bc5.dds", 16);
BENCHMARK_CAPTURE(BM_decode_file, bc5s, decode_bc5s_block, "photo_2048_bc5.dds", 16);

void BM_decode_bc6h(benchmark::State& state, BlockDecoder decode) {
    const std::vector<uint8_t>& blocks = bc6h_blocks();
    run_decoder(state, decode, {blocks.data(), blocks.size() / 16, 16});
}
BENCHMARK_CAPTURE(BM_decode_bc6h, uf16_random, decode_bc6h_uf16_block);
BENCHMARK_CAPTURE(BM_decode_bc6h, sf16_random, decode_bc6h_sf16_block);

// Argument: the mode, or -1 for all eight modes interleaved.
void BM_decode_bc7(benchmark::State& state) {
    const std::vector<uint8_t>& blocks = bc7_blocks(int(state.range(0)));
    run_decoder(state, decode_bc7_block, {blocks.data(), blocks.size() / 16, 16});
}
BENCHMARK(BM_decode_bc7)->ArgName("mode")->DenseRange(-1, 7);

// BC7 straight to RGBA8, one block row of the random blocks (all modes interleaved) at a time, as decompression
// and the job take it; checked against decode_bc7_block and pack_row.
void BM_decode_bc7_rgba8_run(benchmark::State& state) {
    const std::vector<uint8_t>& blocks = bc7_blocks(-1);
    constexpr size_t across = 512;  // blocks per row, as in a 2048-pixel-wide texture
    const size_t rows = blocks.size() / 16 / across, pitch = across * 16;
    std::vector<uint8_t> image(rows * 4 * pitch);
    for (auto _ : state) {
        for (size_t by = 0; by < rows; ++by)
            decode_bc7_rgba8_run(image.data() + by * 4 * pitch, pitch, blocks.data() + by * across * 16, across);
        benchmark::ClobberMemory();
    }
    count_blocks(state, rows * across);

    alignas(16) Float4 block[16];
    uint8_t bytes[16];
    for (size_t b = 0; b < rows * across; ++b) {
        decode_bc7_block(block, blocks.data() + b * 16);
        for (size_t r = 0; r < 4; ++r) {
            pack_row(bytes, 16, DXGI_FORMAT_R8G8B8A8_UNORM, block + r * 4, 4);
            if (std::memcmp(bytes, image.data() + ((b / across) * 4 + r) * pitch + (b % across) * 16, 16) != 0) {
                state.SkipWithError("decode_bc7_rgba8_run differs from decode_bc7_block");
                return;
            }
        }
    }
}
BENCHMARK(BM_decode_bc7_rgba8_run);

void BM_encode_bc1_block(benchmark::State& state) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) encode_bc1_block(out.data() + i * 8, p->block_pixels.data() + i * 16);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
}
BENCHMARK(BM_encode_bc1_block);

// The high-quality encoder's scalar form, each level, on the photograph or its BC7 texture's pixels.
void BM_encode_bc1_hq(benchmark::State& state, void (*encode)(uint8_t*, const Float4*), Source source) {
    const Photo* p = pixels_of(source);
    if (!require(state, p != nullptr)) return;
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) encode(out.data() + i * 8, p->block_pixels.data() + i * 16);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
}
BENCHMARK_CAPTURE(BM_encode_bc1_hq, block, encode_bc1_hq_block, Source::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc1_hq, block_bc7_pixels, encode_bc1_hq_block, Source::bc7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc1_hq, exhaustive_block, encode_bc1_exhaustive_block, Source::photo)
    ->Unit(benchmark::kMillisecond);

void count_pixels(benchmark::State& state, const Photo& p) {
    const double pixels = double(p.width) * p.height;
    state.counters["per_pixel"] = benchmark::Counter(
        pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels) * 4);
}

// One photograph row (2048 pixels) per call, RGBA8 bytes to Float4.
void BM_unpack_row_rgba8(benchmark::State& state) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    const size_t row_bytes = size_t{p->width} * 4;
    std::vector<Float4> row(p->width);
    for (auto _ : state) {
        for (uint32_t y = 0; y < p->height; ++y) {
            unpack_row(row.data(), p->width, p->rgba.data() + y * row_bytes, row_bytes, DXGI_FORMAT_R8G8B8A8_UNORM);
            benchmark::DoNotOptimize(row.data());
        }
    }
    count_pixels(state, *p);
}
BENCHMARK(BM_unpack_row_rgba8);

// One photograph row per call, Float4 to RGBA8 bytes; the Float4 rows are unpacked beforehand.
void BM_pack_row_rgba8(benchmark::State& state) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    const size_t row_bytes = size_t{p->width} * 4;
    std::vector<Float4> pixels(size_t{p->width} * p->height);
    for (uint32_t y = 0; y < p->height; ++y)
        unpack_row(pixels.data() + size_t{y} * p->width, p->width, p->rgba.data() + y * row_bytes, row_bytes,
                   DXGI_FORMAT_R8G8B8A8_UNORM);
    std::vector<uint8_t> out(p->rgba.size());
    for (auto _ : state) {
        for (uint32_t y = 0; y < p->height; ++y)
            pack_row(out.data() + y * row_bytes, row_bytes, DXGI_FORMAT_R8G8B8A8_UNORM,
                     pixels.data() + size_t{y} * p->width, p->width);
        benchmark::ClobberMemory();
    }
    count_pixels(state, *p);
    if (std::memcmp(out.data(), p->rgba.data(), out.size()) != 0) state.SkipWithError("pack_row lost pixels");
}
BENCHMARK(BM_pack_row_rgba8);

}  // namespace
}  // namespace converter::bench
