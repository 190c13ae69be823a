// Peer BC1 encoders on the same photograph blocks as encode_bc1_block: stb_dxt per block (normal and high quality)
// and libsquish's CompressImage over the whole image (range fit and cluster fit, its default uniform colour
// metric), each on one thread. Every result is decoded by our BC1 decoder for the RGB PSNR.
#include "bench_data.h"

#include <squish.h>
#include <stb/stb_dxt.h>

namespace converter::bench {
namespace {

void BM_stb_dxt(benchmark::State& state, int mode) {
    const Photo* p = photo();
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
BENCHMARK_CAPTURE(BM_stb_dxt, normal, STB_DXT_NORMAL);
BENCHMARK_CAPTURE(BM_stb_dxt, highqual, STB_DXT_HIGHQUAL);

// CompressImage writes the blocks row by row, the order of Photo::block_rgba.
void BM_squish(benchmark::State& state, int fit) {
    const Photo* p = photo();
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
BENCHMARK_CAPTURE(BM_squish, range_fit, squish::kColourRangeFit);
BENCHMARK_CAPTURE(BM_squish, cluster_fit, squish::kColourClusterFit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace converter::bench
