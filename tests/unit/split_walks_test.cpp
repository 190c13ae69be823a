// Texture walks shared among threads: the cut into chunks walks every block row exactly once whatever the surfaces
// and chunk sizes, and every operation gives exactly its one-thread bytes, results and answers on every file of the
// fuzz corpus (cut into chunks of a few blocks, so that small files are shared out too; with the library's and the
// high-quality encoder) and on large textures of every block format at the operations' own chunk sizes.
// ThreadSanitizer runs these too.
#include "dds/dds.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "ops/quality.h"
#include "ops/walk.h"
#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace converter {
namespace {

namespace fs = std::filesystem;

uint64_t blocks(uint64_t pixels) { return (pixels + 3) / 4; }

struct Visits {
    const std::vector<Surface>* surfaces;
    std::vector<std::vector<std::atomic<uint32_t>>> rows;
    std::atomic<bool> out_of_range{false};
    uint64_t stop_surface = UINT64_MAX;  // answer false on reaching this surface
};

bool visit(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    auto& v = *static_cast<Visits*>(context);
    if (surface >= v.rows.size() || first >= end || end > v.rows[surface].size()) {
        v.out_of_range = true;
        return true;
    }
    for (uint64_t r = first; r < end; ++r) v.rows[surface][r].fetch_add(1);
    return surface != v.stop_surface;
}

std::vector<Surface> shapes(std::initializer_list<std::pair<uint64_t, uint64_t>> sizes) {
    std::vector<Surface> list;
    for (const auto& [w, h] : sizes) {
        Surface s;
        s.width = w;
        s.height = h;
        list.push_back(s);
    }
    return list;
}

TEST(SplitWalks, EveryBlockRowIsWalkedExactlyOnce) {
    std::vector<std::vector<Surface>> lists;
    lists.push_back(shapes({{37, 19}, {18, 9}, {9, 4}, {4, 2}, {2, 1}, {1, 1}}));  // an odd mip chain
    lists.push_back(std::vector<Surface>(300, shapes({{1, 1}})[0]));               // many tiny array items
    lists.push_back(shapes({{16384, 8}}));                                          // rows wider than a chunk
    lists.push_back(shapes({{64, 64}, {0, 5}, {7, 0}, {5, 200}, {0, 0}, {3, 3}}));  // empty surfaces between
    for (const std::vector<Surface>& list : lists)
        for (const uint64_t chunk : {1, 5, 64, 4096})
            for (const uint32_t threads : {2u, 16u}) {
                Visits v;
                v.surfaces = &list;
                v.rows = std::vector<std::vector<std::atomic<uint32_t>>>(list.size());
                uint64_t total = 0;
                for (size_t i = 0; i < list.size(); ++i) {
                    v.rows[i] = std::vector<std::atomic<uint32_t>>(list[i].width == 0 ? 0 : blocks(list[i].height));
                    total += blocks(list[i].width) * blocks(list[i].height);
                }
                const SplitWalk walked =
                    split_block_rows(list.data(), list.size(), 1, WalkThreads{threads, chunk}, visit, &v);
                const std::string where = std::to_string(list.size()) + " surfaces, chunk " + std::to_string(chunk) +
                                          ", " + std::to_string(threads) + " threads";
                if (total / chunk < split_min_chunks) {
                    EXPECT_EQ(walked, SplitWalk::single) << where;
                    continue;
                }
                EXPECT_EQ(walked, SplitWalk::done) << where;
                EXPECT_FALSE(v.out_of_range) << where;
                for (size_t i = 0; i < list.size(); ++i)
                    for (size_t r = 0; r < v.rows[i].size(); ++r)
                        ASSERT_EQ(v.rows[i][r].load(), 1u) << where << ": surface " << i << ", row " << r;
            }
}

TEST(SplitWalks, OneThreadOrLittleWorkIsLeftToTheCallerAndAFalseAnswerStops) {
    const std::vector<Surface> list = shapes({{256, 256}, {128, 128}, {64, 64}});
    auto fresh = [&](Visits& v) {
        v.surfaces = &list;
        v.rows = std::vector<std::vector<std::atomic<uint32_t>>>(list.size());
        for (size_t i = 0; i < list.size(); ++i) v.rows[i] = std::vector<std::atomic<uint32_t>>(blocks(list[i].height));
    };
    Visits v;
    fresh(v);
    EXPECT_EQ(split_block_rows(list.data(), list.size(), 1, WalkThreads{1, 1}, visit, &v), SplitWalk::single);
    // 5376 blocks: fewer than split_min_chunks chunks of 2000.
    EXPECT_EQ(split_block_rows(list.data(), list.size(), 2000, WalkThreads{8, 0}, visit, &v), SplitWalk::single);
    for (const auto& rows : v.rows)
        for (const auto& r : rows) EXPECT_EQ(r.load(), 0u);
    fresh(v);
    v.stop_surface = 1;
    EXPECT_EQ(split_block_rows(list.data(), list.size(), 1, WalkThreads{8, 16}, visit, &v), SplitWalk::stopped);
}

// Everything an operation leaves: its result, the bytes of every surface, and the flag of the fused walk.
struct Outcome {
    HRESULT result = S_OK;
    bool in_compression = false;
    std::vector<std::vector<uint8_t>> surfaces;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(HRESULT hr, const SurfaceSet& set, bool in_compression = false) {
    Outcome o;
    o.result = hr;
    o.in_compression = in_compression;
    for (uint64_t i = 0; set.surfaces != nullptr && i < set.surface_count; ++i) {
        const Surface& s = set.surfaces[i];
        o.surfaces.emplace_back(s.pixels, s.pixels + s.slice_pitch);
    }
    return o;
}

// The quality measure of two images on one thread and as `threads` say: the same answer and figures.
void expect_same_error(const Surface& a, const Surface& b, const WalkThreads& threads, const std::string& where) {
    uint64_t error_one = 1, samples_one = 1, error_many = 2, samples_many = 2;
    const bool one = rgb_squared_error(a, b, error_one, samples_one);
    const bool many = rgb_squared_error(a, b, error_many, samples_many, threads);
    EXPECT_EQ(one, many) << where << ": quality measure";
    EXPECT_EQ(error_one, error_many) << where << ": squared error";
    EXPECT_EQ(samples_one, samples_many) << where << ": samples";
}

// Every operation of a loaded set on one thread and as `threads` say, with each encoder given: the same results,
// bytes and answers.
void expect_same_on_threads(const SurfaceSet& set, const WalkThreads& threads, const std::string& where,
                            std::initializer_list<Bc1Encoder> encoders = {Bc1Encoder::library}) {
    EXPECT_EQ(is_alpha_all_opaque(set, threads), is_alpha_all_opaque(set)) << where << ": opaque test";
    if (set.surfaces == nullptr) return;
    for (const Bc1Encoder encoder : encoders) {
        const std::string with = where + ", encoder " + std::to_string(static_cast<int>(encoder));
        if (is_compressed(set.info.format)) {
            SurfaceSet one, many;
            const HRESULT hr_one = decompress_texture(set.surfaces, set.surface_count, set.info, one);
            const HRESULT hr_many = decompress_texture(set.surfaces, set.surface_count, set.info, many, threads);
            ASSERT_TRUE(outcome_of(hr_one, one) == outcome_of(hr_many, many)) << with << ": decompression";
            if (hr_one == S_OK) {
                SurfaceSet bc1_one, bc1_many;
                const HRESULT c_one = compress_texture(one.surfaces, one.surface_count, one.info, bc1_one, {}, encoder);
                const HRESULT c_many =
                    compress_texture(one.surfaces, one.surface_count, one.info, bc1_many, threads, encoder);
                ASSERT_TRUE(outcome_of(c_one, bc1_one) == outcome_of(c_many, bc1_many)) << with << ": compression";
                expect_same_error(set.surfaces[0], one.surfaces[0], threads, with);
            }
            if (reencode_applies(set)) {
                SurfaceSet fused_one, fused_many;
                bool in_one = false, in_many = false;
                const HRESULT f_one = reencode_texture_bc1(set, fused_one, in_one, {}, encoder);
                const HRESULT f_many = reencode_texture_bc1(set, fused_many, in_many, threads, encoder);
                ASSERT_TRUE(outcome_of(f_one, fused_one, in_one) == outcome_of(f_many, fused_many, in_many))
                    << with << ": fused walk";
            }
        } else {
            SurfaceSet one, many;
            const HRESULT hr_one = compress_texture(set.surfaces, set.surface_count, set.info, one, {}, encoder);
            const HRESULT hr_many = compress_texture(set.surfaces, set.surface_count, set.info, many, threads, encoder);
            ASSERT_TRUE(outcome_of(hr_one, one) == outcome_of(hr_many, many)) << with << ": compression";
            if (hr_one == S_OK) expect_same_error(set.surfaces[0], one.surfaces[0], threads, with);
        }
    }
}

TEST(SplitWalks, EveryCorpusFileGivesItsOneThreadResultOnManyThreads) {
    std::vector<fs::path> files;
    for (const char* target : {"job", "load"})
        for (const auto& e : fs::directory_iterator(fs::path(CONVERTER_SOURCE_DIR) / "fuzz" / "corpus" / target))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    const WalkThreads splits[] = {{2, 1}, {5, 3}, {16, 1}, {16, 0}};
    int loaded = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        {
            std::ofstream out("split-corpus.dds", std::ios::binary);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        SurfaceSet set;
        if (load_dds_file(u"split-corpus.dds", set) != S_OK) continue;
        ++loaded;
        for (const WalkThreads& t : splits)
            expect_same_on_threads(set, t,
                                   file.parent_path().filename().string() + "/" + file.filename().string() + ", " +
                                       std::to_string(t.count) + " threads, chunk " + std::to_string(t.chunk_blocks),
                                   {Bc1Encoder::library, Bc1Encoder::high_quality});
    }
    std::remove("split-corpus.dds");
    EXPECT_GT(loaded, 150);
}

// Large textures of every block format, random blocks (alpha kept opaque where the format allows, so the opaque
// test walks every block), with odd edges, arrays and a cube, at the operations' own chunk sizes.
TEST(SplitWalks, LargeTexturesOfEveryBlockFormatGiveTheirOneThreadResult) {
    struct Case {
        PixelFormat format;
        uint64_t width, height, items;
        uint32_t misc;
    };
    const Case cases[] = {
        {DXGI_FORMAT_BC1_UNORM, 1030, 517, 1, 0}, {DXGI_FORMAT_BC2_UNORM, 2048, 2048, 1, 0},
        {DXGI_FORMAT_BC3_UNORM, 771, 1029, 1, 0}, {DXGI_FORMAT_BC4_UNORM, 700, 700, 2, 0},
        {DXGI_FORMAT_BC5_SNORM, 513, 513, 1, 0},  {DXGI_FORMAT_BC6H_UF16, 600, 260, 1, 0},
        {DXGI_FORMAT_BC7_UNORM, 257, 257, 6, misc_texture_cube},
    };
    std::mt19937 rng(16);
    for (const Case& k : cases) {
        SurfaceSet set;
        ASSERT_EQ(set.initialise(test::info_2d(k.format, k.width, k.height, 0, k.items)), S_OK);
        set.info.misc_flags = k.misc;
        for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = static_cast<uint8_t>(rng());
        const uint64_t block_bytes = k.format == DXGI_FORMAT_BC1_UNORM || k.format == DXGI_FORMAT_BC4_UNORM ? 8 : 16;
        for (uint64_t at = 0; at + block_bytes <= set.buffer_size; at += block_bytes) {
            uint8_t* b = set.buffer + at;
            if (k.format == DXGI_FORMAT_BC1_UNORM && b[0] + 256 * b[1] <= b[2] + 256 * b[3]) std::swap(b[0], b[2]);
            if (k.format == DXGI_FORMAT_BC2_UNORM) std::memset(b, 0xFF, 8);
            if (k.format == DXGI_FORMAT_BC3_UNORM) b[0] = b[1] = 255;
        }
        const std::string name = "format " + std::to_string(k.format) + ", " + std::to_string(k.width) + " x " +
                                 std::to_string(k.height);
        for (const uint32_t count : {3u, 16u}) expect_same_on_threads(set, WalkThreads{count, 0}, name);
        // One transparent pixel in the very last block: the split opaque test must still find it.
        if (k.format == DXGI_FORMAT_BC2_UNORM) {
            const Surface& last = set.surfaces[set.surface_count - 1];
            last.pixels[0] = 0;
            EXPECT_FALSE(is_alpha_all_opaque(set, WalkThreads{16, 0})) << name;
            set.surfaces[0].pixels[set.surfaces[0].slice_pitch - 16] = 0xF0;
            EXPECT_FALSE(is_alpha_all_opaque(set, WalkThreads{16, 0})) << name;
        }
    }
}

}  // namespace
}  // namespace converter

namespace converter {
namespace {

// Uncompressed textures large enough to be shared out at the operations' own chunk sizes: the opaque test finds a
// single clear pixel wherever it lies (first row, last row of the top level, the last mip), and the quality
// measure gives its one-thread figure.
TEST(SplitWalks, UncompressedTexturesGiveTheirOneThreadAnswersAndFigures) {
    struct Case {
        PixelFormat format;
        uint64_t width, height;
    };
    const Case cases[] = {{DXGI_FORMAT_R8G8B8A8_UNORM, 1024, 772}, {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 516, 2048},
                          {DXGI_FORMAT_B4G4R4A4_UNORM, 1030, 519}};
    std::mt19937 rng(24);
    for (const Case& k : cases) {
        SurfaceSet set;
        ASSERT_EQ(set.initialise(test::info_2d(k.format, k.width, k.height, 0, 1)), S_OK);
        for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = static_cast<uint8_t>(rng() | 0x80);
        // Every alpha opaque: the top bits of each pixel's last byte (A of RGBA8 and BGRA8, and of B4G4R4A4).
        const uint64_t pixel = k.format == DXGI_FORMAT_B4G4R4A4_UNORM ? 2 : 4;
        for (uint64_t i = pixel - 1; i < set.buffer_size; i += pixel) set.buffer[i] = 0xFF;
        const std::string name = "format " + std::to_string(k.format) + ", " + std::to_string(k.width) + " x " +
                                 std::to_string(k.height);
        for (const uint32_t count : {3u, 16u}) expect_same_on_threads(set, WalkThreads{count, 0}, name, {Bc1Encoder::high_quality});
        EXPECT_TRUE(is_alpha_all_opaque(set, WalkThreads{16, 0})) << name;
        const Surface& top = set.surfaces[0];
        const Surface& last = set.surfaces[set.surface_count - 1];
        for (uint8_t* clear : {top.pixels + pixel - 1, top.pixels + (top.height - 1) * top.row_pitch + pixel - 1,
                               last.pixels + pixel - 1}) {
            const uint8_t kept = *clear;
            *clear = 0;
            EXPECT_FALSE(is_alpha_all_opaque(set, WalkThreads{16, 0})) << name;
            EXPECT_FALSE(is_alpha_all_opaque(set, WalkThreads{16, 1})) << name;
            *clear = kept;
        }
        SurfaceSet bc3;
        ASSERT_EQ(compress_texture_bc3(set.surfaces, set.surface_count, set.info, bc3, WalkThreads{16, 0}), S_OK);
        expect_same_error(top, bc3.surfaces[0], WalkThreads{16, 0}, name + ", BC3");
        expect_same_error(top, bc3.surfaces[0], WalkThreads{5, 7}, name + ", BC3");
    }
}

}  // namespace
}  // namespace converter
