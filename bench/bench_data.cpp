/*
 * Loads the benchmark inputs from a data folder on first use, keeps them for the rest of the
 * process and turns encoder output into counters. A photo comes either from raw RGBA8 or by
 * decoding a BC7 texture taken from the texture cache, and both ways end in the same regrouping
 * into 4x4 blocks. Failed loads are kept as null too, so benchmarks test the pointer through the
 * skip helper before touching any pixels.
 */
#include "bench_data.h"
#include "utf16.h"

#include "bc/decoders.h"
#include "dds/dds.h"
#include "rows/rows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace converter::bench {
namespace {

// The raw file has no header to give its dimensions, so its length must be exactly 2048 * 2048 * 4
// = 16777216 bytes.
constexpr uint32_t photo_size = 2048;

// Finds the length by seeking to the end, then rewinds and reads it all. On a short read this
// returns false with `bytes` already resized, so its contents count only after true.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok;
}

void report_missing(const std::string& what) {
    std::fprintf(stderr, "converter_bench: cannot read %s; make the data with: sh bench/data/make_data.sh %s\n",
                 what.c_str(), data_folder().c_str());
}

// The block forms of a photo whose rgba, width and height are set.
void fill_blocks(Photo* p) {
    // Whole blocks only: the division drops a remainder, so both sides should be multiples of 4.
    const uint32_t bw = p->width / 4, bh = p->height / 4;
    p->block_rgba.resize(size_t{bw} * bh * 64);
    p->block_pixels.resize(size_t{bw} * bh * 16);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const size_t block = size_t{by} * bw + bx;
            for (uint32_t r = 0; r < 4; ++r) {
                // For width 2048, block (1, 1) and r = 2, the source starts at (6 * 2048 + 4) * 4
                // = 49168 and goes to 513 * 64 + 32 = 32864.
                const uint8_t* src = p->rgba.data() + ((size_t{by} * 4 + r) * p->width + bx * 4) * 4;
                std::copy(src, src + 16, p->block_rgba.data() + block * 64 + r * 16);
                unpack_row(p->block_pixels.data() + block * 16 + r * 4, 4, src, 16, DXGI_FORMAT_R8G8B8A8_UNORM);
            }
        }
}

std::unique_ptr<Photo> load_photo() {
    auto p = std::make_unique<Photo>();
    const std::string path = data_path("photo_2048.rgba");
    if (!read_file(path, p->rgba) || p->rgba.size() != size_t{photo_size} * photo_size * 4) {
        report_missing(path);
        return nullptr;
    }
    p->width = p->height = photo_size;
    fill_blocks(p.get());
    return p;
}

std::unique_ptr<Photo> load_bc7_photo() {
    const SurfaceSet* set = loaded_texture("photo_2048_bc7.dds");
    if (set == nullptr) return nullptr;
    const Surface& top = set->surfaces[0];
    // With a partial edge block, width / 4 would undercount the blocks in a row and the loop below
    // would misplace the rest.
    if (top.width % 4 != 0 || top.height % 4 != 0) return nullptr;
    auto p = std::make_unique<Photo>();
    p->width = top.width;
    p->height = top.height;
    p->rgba.resize(size_t{p->width} * p->height * 4);
    const size_t across = p->width / 4, pitch = size_t{p->width} * 4;
    alignas(16) Float4 px[16];
    for (size_t b = 0; b < across * (p->height / 4); ++b) {
        // A BC7 block takes 16 bytes, and row_pitch steps over one row of blocks, not one row of
        // pixels.
        decode_bc7_block(px, top.pixels + (b / across) * top.row_pitch + (b % across) * 16);
        for (size_t r = 0; r < 4; ++r)
            pack_row(p->rgba.data() + ((b / across) * 4 + r) * pitch + (b % across) * 16, 16,
                     DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, 4);
    }
    fill_blocks(p.get());
    return p;
}

}  // namespace

std::string data_folder() {
    const char* env = std::getenv("CONVERTER_BENCH_DATA");
    // An empty variable counts as unset and falls back to the folder compiled in.
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(CONVERTER_BENCH_DATA);
}

std::string data_path(const char* name) { return data_folder() + "/" + name; }

std::u16string to_utf16(const std::string& path) {
    std::u16string out;
    return utf8_to_utf16(path, out) ? out : std::u16string();
}

const Photo* photo() {
    // Initialised once even when loading fails, so a missing file is reported once and not tried
    // again.
    static const std::unique_ptr<Photo> cached = load_photo();
    return cached.get();
}

const Photo* bc7_photo() {
    static const std::unique_ptr<Photo> cached = load_bc7_photo();
    return cached.get();
}

const SurfaceSet* loaded_texture(const char* name) {
    static std::map<std::string, std::unique_ptr<SurfaceSet>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto set = std::make_unique<SurfaceSet>();
        const std::string path = data_path(name);
        if (load_dds_file(to_utf16(path).c_str(), *set) != S_OK || set->surfaces == nullptr) {
            report_missing(path);
            set.reset();
        }
        // A null entry is stored as well, which keeps later calls from reloading and repeating the
        // message.
        it = cache.emplace(name, std::move(set)).first;
    }
    return it->second.get();
}

bool require(benchmark::State& state, bool ready) {
    // SkipWithError does not leave the benchmark function, so the caller must return when this
    // gives false.
    if (!ready) state.SkipWithError("benchmark data missing (see bench/data/make_data.sh)");
    return ready;
}

void report_bc1_quality(benchmark::State& state, const uint8_t* bc1_blocks, const uint8_t* block_rgba,
                        size_t block_count) {
    constexpr double weights[3] = {0.2125, 0.7154, 0.0721};
    alignas(16) Float4 decoded[16];
    uint8_t bytes[64];
    double squared = 0.0, weighted = 0.0;
    for (size_t i = 0; i < block_count; ++i) {
        decode_bc1_block(decoded, bc1_blocks + i * 8);
        for (int r = 0; r < 4; ++r) pack_row(bytes + r * 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, decoded + r * 4, 4);
        const uint8_t* source = block_rgba + i * 64;
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c) {
                const double d = double(bytes[p * 4 + c]) - double(source[p * 4 + c]);
                squared += d * d;
                weighted += weights[c] * d * d;
            }
    }
    const double pixels = double(block_count) * 16.0;
    // Identical pixels give infinity instead of a division by zero.
    auto psnr = [](double mse) { return mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse); };
    state.counters["rgb_psnr_db"] = psnr(squared / (pixels * 3.0));
    // Divided by pixels alone because the weights already average the channels: an error of 2 in
    // every channel gives a mean of 4, about 42.1 dB, in both counters.
    state.counters["weighted_psnr_db"] = psnr(weighted / pixels);
}

void count_blocks(benchmark::State& state, size_t blocks_per_iteration) {
    // The rate is blocks times iterations over elapsed time, and kInvert turns it into seconds per
    // block: 1000 blocks in 1 ms per iteration show as 1 microsecond.
    state.counters["per_block"] =
        benchmark::Counter(double(blocks_per_iteration), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

}  // namespace converter::bench
