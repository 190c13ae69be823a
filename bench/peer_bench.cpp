// Peer BC1 encoders on the same photograph blocks as our encoders: stb_dxt per block (normal and high quality) and
// libsquish's CompressImage over the whole image (range fit and cluster fit, its default uniform colour metric),
// each on one thread; then the same on the pixels of the photograph's BC7 texture (the *_bc7_pixels benchmarks).
// Every result is decoded by our BC1 decoder for the RGB PSNR.
#include "bench_data.h"

#include <squish.h>
#include <stb/stb_dxt.h>

namespace converter::bench {
namespace {

void BM_stb_dxt(benchmark::State& state, int mode, Source source) {
    const Photo* p = pixels_of(source);
    if (!require(state, p != nullptr)) return;
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i)
            stb_compress_dxt_block(out.data() + i * 8, p->block_rgba.data() + i * 64, 0, mode);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
}
BENCHMARK_CAPTURE(BM_stb_dxt, normal, STB_DXT_NORMAL, Source::photo);
BENCHMARK_CAPTURE(BM_stb_dxt, highqual, STB_DXT_HIGHQUAL, Source::photo);
BENCHMARK_CAPTURE(BM_stb_dxt, normal_bc7_pixels, STB_DXT_NORMAL, Source::bc7);
BENCHMARK_CAPTURE(BM_stb_dxt, highqual_bc7_pixels, STB_DXT_HIGHQUAL, Source::bc7);

// CompressImage writes the blocks row by row, the order of Photo::block_rgba.
void BM_squish(benchmark::State& state, int fit, Source source) {
    const Photo* p = pixels_of(source);
    if (!require(state, p != nullptr)) return;
    const size_t count = p->block_count();
    std::vector<uint8_t> out(count * 8);
    for (auto _ : state) {
        squish::CompressImage(p->rgba.data(), int(p->width), int(p->height), out.data(), squish::kDxt1 | fit);
        benchmark::ClobberMemory();
    }
    count_blocks(state, count);
    report_bc1_quality(state, out.data(), p->block_rgba.data(), count);
}
BENCHMARK_CAPTURE(BM_squish, range_fit, squish::kColourRangeFit, Source::photo);
BENCHMARK_CAPTURE(BM_squish, cluster_fit, squish::kColourClusterFit, Source::photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_squish, range_fit_bc7_pixels, squish::kColourRangeFit, Source::bc7);
BENCHMARK_CAPTURE(BM_squish, cluster_fit_bc7_pixels, squish::kColourClusterFit, Source::bc7)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace converter::bench
