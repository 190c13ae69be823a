// The BC3 encoder, one call per block over every block of the photograph (one thread), with alpha channels of the
// kinds textures carry, each reported with its alpha PSNR:
//   cutout    a mask cut from the photograph's luminance with a soft edge (0 and 255 plateaus, short ramps between)
//   fade      a radial fade over the whole picture (smooth, a few levels per block)
//   detail    the photograph's green channel as alpha (every block detailed: the encoder's slowest realistic case)
//   noise     random bytes, the first 16384 blocks only (no texture looks like this; the worst case of the search)
#include "bench_data.h"

#include "bc/bc1_hq_encoder.h"
#include "bc/bc3_encoder.h"
#include "bc/decoders.h"
#include "bc/simd.h"
#include "rows/rows.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace converter::bench {
namespace {

enum class Alpha { cutout, fade, detail, noise };

// The photograph's blocks (64 bytes each) with their alpha bytes replaced by the chosen kind.
const std::vector<uint8_t>* blocks_with_alpha(Alpha kind) {
    static std::vector<uint8_t> made[4];
    std::vector<uint8_t>& blocks = made[static_cast<int>(kind)];
    if (!blocks.empty()) return &blocks;
    const Photo* p = photo();
    if (p == nullptr) return nullptr;
    blocks = p->block_rgba;
    const uint32_t blocks_x = p->width / 4;
    std::mt19937 rng(1);
    for (size_t b = 0; b < p->block_count(); ++b)
        for (int i = 0; i < 16; ++i) {
            uint8_t* px = &blocks[b * 64 + i * 4];
            const double x = double((b % blocks_x) * 4 + i % 4), y = double((b / blocks_x) * 4 + i / 4);
            double a = 0;
            switch (kind) {
            case Alpha::cutout: {
                const double luminance = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
                a = (luminance - 96.0) * 8.0;
                break;
            }
            case Alpha::fade: {
                const double dx = x / p->width - 0.5, dy = y / p->height - 0.5;
                a = 255.0 * (1.0 - 2.0 * std::sqrt(dx * dx + dy * dy));
                break;
            }
            case Alpha::detail: a = px[1]; break;
            case Alpha::noise: a = double(rng() & 0xFF); break;
            }
            px[3] = uint8_t(std::lround(a < 0 ? 0 : a > 255 ? 255 : a));
        }
    return &blocks;
}

// Alpha PSNR (peak 255) of BC3 blocks against the blocks they were made from, as decoded and packed to bytes.
void report_alpha_quality(benchmark::State& state, const uint8_t* bc3, const uint8_t* block_rgba, size_t count) {
    double error = 0;
    for (size_t b = 0; b < count; ++b) {
        alignas(16) Float4 px[16];
        decode_bc3_block(px, bc3 + 16 * b);
        uint8_t rgba[64];
        for (int r = 0; r < 4; ++r) pack_row(rgba + 16 * r, 16, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, 4);
        for (int i = 0; i < 16; ++i) {
            const double d = double(rgba[4 * i + 3]) - block_rgba[64 * b + 4 * i + 3];
            error += d * d;
        }
    }
    state.counters["alpha_psnr_db"] = error == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * 16.0 * count / error);
}

void BM_encode_bc3_alpha(benchmark::State& state, Alpha kind) {
    const std::vector<uint8_t>* blocks = blocks_with_alpha(kind);
    if (!require(state, blocks != nullptr)) return;
    const size_t count = kind == Alpha::noise ? 16384 : blocks->size() / 64;
    std::vector<uint8_t> alpha(count * 16);
    for (size_t i = 0; i < count * 16; ++i) alpha[i] = (*blocks)[4 * i + 3];
    std::vector<uint8_t> out(count * 16);
    for (auto _ : state) {
        for (size_t b = 0; b < count; ++b) encode_bc3_alpha_block(out.data() + b * 16, alpha.data() + b * 16);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_alpha_quality(state, out.data(), blocks->data(), count);
}
BENCHMARK_CAPTURE(BM_encode_bc3_alpha, cutout, Alpha::cutout)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc3_alpha, fade, Alpha::fade)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc3_alpha, detail, Alpha::detail)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc3_alpha, noise, Alpha::noise)->Unit(benchmark::kMillisecond);

// The whole BC3 block from RGBA8, and the BC1 encoder's four-colour level alone on the same colours.
void BM_encode_bc3_hq(benchmark::State& state, Alpha kind) {
    const std::vector<uint8_t>* blocks = blocks_with_alpha(kind);
    if (!require(state, blocks != nullptr)) return;
    const size_t count = blocks->size() / 64;
    std::vector<uint8_t> out(count * 16);
    for (auto _ : state) {
        for (size_t b = 0; b < count; ++b) encode_bc3_hq_rgba(out.data() + b * 16, blocks->data() + b * 64, 16);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_alpha_quality(state, out.data(), blocks->data(), count);
}
BENCHMARK_CAPTURE(BM_encode_bc3_hq, cutout, Alpha::cutout)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc3_hq, detail, Alpha::detail)->Unit(benchmark::kMillisecond);

void BM_encode_bc1_hq_four_color(benchmark::State& state) {
    const Photo* p = photo();
    if (!require(state, p != nullptr)) return;
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        for (size_t b = 0; b < count; ++b)
            encode_bc1_hq_four_color_rgba(out.data() + b * 8, p->block_rgba.data() + b * 64, 16);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
}
BENCHMARK(BM_encode_bc1_hq_four_color)->Unit(benchmark::kMillisecond);

// The same two through the vector kernels of the best level (the same bytes): the four-colour run kernel, and the
// BC3 run form that uses it for the colour halves, on the blocks laid side by side as one run four rows high.
std::vector<uint8_t> as_run(const std::vector<uint8_t>& blocks) {
    const size_t count = blocks.size() / 64, pitch = 16 * count;
    std::vector<uint8_t> run(4 * pitch);
    for (size_t b = 0; b < count; ++b)
        for (size_t r = 0; r < 4; ++r) std::copy_n(&blocks[64 * b + 16 * r], 16, &run[r * pitch + 16 * b]);
    return run;
}

void BM_encode_bc1_hq_four_color_kernel(benchmark::State& state) {
    const Photo* p = photo();
    const BlockKernels* k = best_block_kernels();
    if (!require(state, p != nullptr && k != nullptr)) return;
    const size_t count = p->block_count();
    const std::vector<uint8_t> run = as_run(p->block_rgba);
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        k->encode_bc1_hq_four_color_run(out.data(), run.data(), 16 * count, count);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
}
BENCHMARK(BM_encode_bc1_hq_four_color_kernel)->Unit(benchmark::kMillisecond);

void BM_encode_bc3_hq_run(benchmark::State& state, Alpha kind) {
    const std::vector<uint8_t>* blocks = blocks_with_alpha(kind);
    const BlockKernels* k = best_block_kernels();
    if (!require(state, blocks != nullptr && k != nullptr)) return;
    const size_t count = blocks->size() / 64;
    const std::vector<uint8_t> run = as_run(*blocks);
    std::vector<uint8_t> out(count * 16);
    for (auto _ : state) {
        encode_bc3_hq_run(out.data(), run.data(), 16 * count, count, k);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_alpha_quality(state, out.data(), blocks->data(), count);
}
BENCHMARK_CAPTURE(BM_encode_bc3_hq_run, cutout, Alpha::cutout)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc3_hq_run, fade, Alpha::fade)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encode_bc3_hq_run, detail, Alpha::detail)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace converter::bench
