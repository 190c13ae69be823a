// Whole-texture work on the photograph's 2048 x 2048 opaque DXT3 texture with its 12 mip levels: each texture
// operation, loading and saving, the whole job through the exported reconvert_dxt3, and a plain file copy for scale.
#include "bench_data.h"

#include "bc/simd.h"
#include "dds/dds.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "reconvert.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace converter::bench {
namespace {

constexpr const char* job_file = "photo_2048_dxt3.dds";

uint64_t block_total(const SurfaceSet& set) {
    uint64_t blocks = 0;
    for (uint64_t i = 0; i < set.surface_count; ++i)
        blocks += ((set.surfaces[i].width + 3) / 4) * ((set.surfaces[i].height + 3) / 4);
    return blocks;
}

// The DXT3 texture decompressed once, the input of compression and of the uncompressed opacity test.
const SurfaceSet* rgba_texture() {
    static SurfaceSet rgba;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const SurfaceSet* dxt3 = loaded_texture(job_file);
        if (dxt3 == nullptr ||
            decompress_texture(dxt3->surfaces, dxt3->surface_count, dxt3->info, rgba) != S_OK)
            rgba.release();
    }
    return rgba.surfaces != nullptr ? &rgba : nullptr;
}

// Scratch files go beside the data, on the same file system as the job's real input.
std::string work_path(const char* name) {
    const std::string folder = data_folder() + "/work";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder + "/" + name;
}

bool copy_file(const std::string& from, const std::string& to) {
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

// A copy that is on disk, as a real input is: otherwise the job's own flush of its output could also write out
// the copy's pages and be charged for them.
bool copy_to_disk(const std::string& from, const std::string& to) {
    if (!copy_file(from, to)) return false;
    const int fd = ::open(to.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

void BM_decompress_texture(benchmark::State& state) {
    const SurfaceSet* dxt3 = loaded_texture(job_file);
    if (!require(state, dxt3 != nullptr)) return;
    for (auto _ : state) {
        SurfaceSet result;
        if (decompress_texture(dxt3->surfaces, dxt3->surface_count, dxt3->info, result) != S_OK) {
            state.SkipWithError("decompress_texture failed");
            break;
        }
    }
    count_blocks(state, block_total(*dxt3));
}
BENCHMARK(BM_decompress_texture)->Unit(benchmark::kMillisecond);

void BM_compress_texture(benchmark::State& state) {
    const SurfaceSet* rgba = rgba_texture();
    if (!require(state, rgba != nullptr)) return;
    for (auto _ : state) {
        SurfaceSet result;
        if (compress_texture(rgba->surfaces, rgba->surface_count, rgba->info, result) != S_OK) {
            state.SkipWithError("compress_texture failed");
            break;
        }
    }
    count_blocks(state, block_total(*rgba));
}
BENCHMARK(BM_compress_texture)->Unit(benchmark::kMillisecond);

// The job's own walk when the vector kernels are on: decompression and compression fused, block row by block row,
// without the 8-bit image in between. Listed only where the job takes it.
void BM_reencode_texture_bc1(benchmark::State& state) {
    const SurfaceSet* dxt3 = loaded_texture(job_file);
    if (!require(state, dxt3 != nullptr && reencode_applies(*dxt3))) return;
    for (auto _ : state) {
        SurfaceSet result;
        bool in_compression = false;
        if (reencode_texture_bc1(*dxt3, result, in_compression) != S_OK) {
            state.SkipWithError("reencode_texture_bc1 failed");
            break;
        }
    }
    count_blocks(state, block_total(*dxt3));
}
const bool reencode_registered = [] {
    if (best_block_kernels() != nullptr)
        benchmark::RegisterBenchmark("BM_reencode_texture_bc1", BM_reencode_texture_bc1)->Unit(benchmark::kMillisecond);
    return true;
}();

// Opaque textures are the expensive case: every pixel is looked at.
void BM_is_alpha_all_opaque(benchmark::State& state, bool blocks) {
    const SurfaceSet* set = blocks ? loaded_texture(job_file) : rgba_texture();
    if (!require(state, set != nullptr)) return;
    for (auto _ : state) {
        if (!is_alpha_all_opaque(*set)) {
            state.SkipWithError("the texture should be opaque");
            break;
        }
    }
    count_blocks(state, block_total(*set));
}
BENCHMARK_CAPTURE(BM_is_alpha_all_opaque, dxt3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_is_alpha_all_opaque, rgba8, false)->Unit(benchmark::kMillisecond);

// The file is in the page cache after the first run, as it is for the job below.
void BM_load_dds_file(benchmark::State& state) {
    const std::u16string path = to_utf16(data_path(job_file));
    for (auto _ : state) {
        SurfaceSet set;
        if (load_dds_file(path.c_str(), set) != S_OK) {
            state.SkipWithError("load_dds_file failed");
            break;
        }
    }
}
BENCHMARK(BM_load_dds_file)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving flushes the new file and its folder to disk before it replaces the old one; that wait is part of the time.
void BM_save_dds_file(benchmark::State& state) {
    const SurfaceSet* rgba = rgba_texture();
    if (!require(state, rgba != nullptr)) return;
    SurfaceSet bc1;
    if (compress_texture(rgba->surfaces, rgba->surface_count, rgba->info, bc1) != S_OK) {
        state.SkipWithError("compress_texture failed");
        return;
    }
    const std::u16string path = to_utf16(work_path("save.dds"));
    for (auto _ : state) {
        if (save_dds_file(bc1.surfaces, bc1.surface_count, bc1.info, path.c_str()) != S_OK) {
            state.SkipWithError("save_dds_file failed");
            break;
        }
    }
}
BENCHMARK(BM_save_dds_file)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole job in place; a fresh copy of the DXT3 file is made (and flushed) before each run, outside the timed
// part.
void BM_reconvert_dxt3(benchmark::State& state) {
    const std::string source = data_path(job_file);
    const std::string target = work_path("job.dds");
    const std::u16string path = to_utf16(target);
    if (!require(state, copy_file(source, target))) return;
    for (auto _ : state) {
        state.PauseTiming();
        const bool copied = copy_to_disk(source, target);
        state.ResumeTiming();
        if (!copied || reconvert_dxt3(path.c_str()) != 0) {
            state.SkipWithError("the job failed");
            break;
        }
    }
    std::error_code error;
    state.counters["output_bytes"] = double(std::filesystem::file_size(target, error));
}
BENCHMARK(BM_reconvert_dxt3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What copying the same file costs, for scale.
void BM_copy_file(benchmark::State& state) {
    const std::string source = data_path(job_file);
    const std::string target = work_path("copy.dds");
    for (auto _ : state) {
        if (!copy_file(source, target)) {
            state.SkipWithError("copy failed");
            break;
        }
    }
}
BENCHMARK(BM_copy_file)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace converter::bench
