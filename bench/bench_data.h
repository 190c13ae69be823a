// Shared inputs of the benchmarks: the photograph and the textures bench/data/make_data.sh makes from it, loaded once
// per run, and the quality measure every encoder is held to.
#pragma once

#include "texture/float4.h"
#include "texture/surface_set.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace converter::bench {

// The photograph as raw RGBA8, row-major, and the same pixels regrouped as 4x4 blocks.
struct Photo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;         // width * height * 4 bytes
    std::vector<uint8_t> block_rgba;   // 64 bytes per block, blocks row by row, pixels row-major inside
    std::vector<Float4> block_pixels;  // 16 Float4 per block, the same pixels unpacked as RGBA8 UNORM
    size_t block_count() const { return block_rgba.size() / 64; }
};

// Folder of the benchmark data: $CONVERTER_BENCH_DATA, else the build's bench-data folder.
std::string data_folder();
std::string data_path(const char* name);
std::u16string to_utf16(const std::string& path);

// Loaded on first use; null when the data is missing (the message says how to make it).
const Photo* photo();
// The photograph's opaque BC7 texture (photo_2048_bc7.dds) decoded by the library's BC7 decoder and packed to
// RGBA8: the pixels a BC1 encoder is given when that texture is re-encoded.
const Photo* bc7_photo();

// Which pixels a per-block encoder benchmark runs on: the photograph, or its BC7 texture decoded.
enum class Source { photo, bc7 };
inline const Photo* pixels_of(Source source) { return source == Source::photo ? photo() : bc7_photo(); }
const SurfaceSet* loaded_texture(const char* name);  // a file of the data folder through load_dds_file

// Marks a benchmark as skipped for want of its data; true when `ready`.
bool require(benchmark::State& state, bool ready);

// Quality of BC1 blocks decoded by our decoder and packed to bytes, against the block pixels they were made from
// (64 bytes per block, as Photo::block_rgba), as counters of `state`:
//   rgb_psnr_db       PSNR over R, G and B alike (peak 255)
//   weighted_psnr_db  PSNR of the error weighted 0.2125, 0.7154, 0.0721 per channel, the luminance weights our
//                     encoder fits with; the same scale, since the weights sum to 1
void report_bc1_quality(benchmark::State& state, const uint8_t* bc1_blocks, const uint8_t* block_rgba,
                        size_t block_count);

// Counters every per-block benchmark reports: time per block and blocks per second.
void count_blocks(benchmark::State& state, size_t blocks_per_iteration);

}  // namespace converter::bench
