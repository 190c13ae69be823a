/*
 * Tests loading whole DDS files from disk into a SurfaceSet: the shape, the pixel bytes after any
 * conversion, and the result for damaged or unreadable files. Most tests build a front, append a
 * palette if needed and then pixels, and pass the bytes to load_bytes, which writes a file and
 * calls load_dds_file. The test of large files instead runs the two steps, open_dds_source and
 * load_dds_pixels, itself, so that it can choose the thread count and shorten the file in between.
 * On failure the set must end up empty, even if it held a texture before.
 */
#include "dds/dds.h"
#include "ops/pool/pool.h"

#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace converter {
namespace {

using test::Bytes;
using test::DdsFront;
using test::fourcc;

// Each test writes its files under its own name in the working folder.
std::string file_name(const char* suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("load_") + info->name() + suffix;
}

// A second call with the same suffix in one test overwrites the first file. Truncating matters
// then: without it, a shorter file would keep the tail of the longer one and could load when it
// should fail.
HRESULT load_bytes(const Bytes& file, SurfaceSet& set, const char* suffix = ".dds") {
    const std::string name = file_name(suffix);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);  // an empty file too
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Closing flushes the stream, so the loader sees all the bytes; the stream's state is checked
    // after that because a failed flush shows up here.
    out.close();
    EXPECT_TRUE(out.good());
    return load_dds_file(test::u16(name).c_str(), set);
}

// Steps by 13, which shares no factor with 256, so a value comes back only after 256 bytes and
// shifted or swapped data does not compare equal.
Bytes sequence(size_t n, uint8_t start = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * 13);
    return b;
}

DdsFront masks(uint32_t pf_flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return test::legacy_front(pf_flags, 0, bits, r, g, b, a);
}

// Copies slice_pitch bytes, one whole 2-D slice including all its rows. The index must be below
// surface_count.
Bytes surface_bytes(const SurfaceSet& set, uint64_t i) {
    const Surface& s = set.surfaces[i];
    return Bytes(s.pixels, s.pixels + s.slice_pitch);
}

void expect_empty(const SurfaceSet& set) {
    EXPECT_EQ(set.surfaces, nullptr);
    EXPECT_EQ(set.buffer, nullptr);
    EXPECT_EQ(set.surface_count, 0u);
}

// Loads `name` through the job's two steps, the pixels read on `threads` threads of the pool.
HRESULT load_in_parts(const std::string& name, SurfaceSet& set, uint32_t threads) {
    SourceFile source;
    DdsFileLayout layout;
    // source and layout belong together: the second step reads the pixels from the file opened
    // here, so source has to outlive it.
    if (const HRESULT hr = open_dds_source(test::u16(name).c_str(), source, layout); hr != S_OK) return hr;
    return load_dds_pixels(source, layout, set, ParallelReads{run_chunks, threads});
}

// Pixels of many MiB are read in parts on several threads: the same bytes as one read, whatever the count, and (on
// POSIX) a file shortened after its front was read fails as it does on one thread, with nothing kept.
TEST(DdsLoad, LargePixelsReadInPartsOnSeveralThreadsAreTheBytesOfOneRead) {
    DdsFront f;
    f.pf_fourcc = fourcc("DX10");
    f.dxgi_format = 28;  // R8G8B8A8_UNORM
    f.width = 2052;      // 8,208 bytes a row: the parts of the read cut rows
    f.height = 2100;     // 17,236,800 bytes, eight and a bit parts
    Bytes file = test::dds_front(f);
    const size_t front = file.size();
    // A fixed seed gives the same pixels on each run, and noise makes a part written to the wrong
    // offset visible.
    std::mt19937 rng(24);
    file.resize(front + size_t(f.width) * f.height * 4 + 5);  // and trailing bytes
    for (size_t i = front; i < file.size(); ++i) file[i] = static_cast<uint8_t>(rng());
    const std::string name = file_name(".dds");
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // The one-thread load is compared with the file itself and then serves as the reference for
    // the other thread counts. 16 threads are more than there are parts to hand out.
    SurfaceSet one;
    ASSERT_EQ(load_in_parts(name, one, 1), S_OK);
    ASSERT_EQ(one.surface_count, 1u);
    EXPECT_TRUE(std::equal(one.buffer, one.buffer + one.buffer_size, file.begin() + static_cast<ptrdiff_t>(front)));
    for (const uint32_t threads : {2u, 5u, 16u}) {
        SurfaceSet many;
        ASSERT_EQ(load_in_parts(name, many, threads), S_OK) << threads;
        ASSERT_EQ(many.buffer_size, one.buffer_size);
        EXPECT_TRUE(std::equal(many.buffer, many.buffer + many.buffer_size, one.buffer)) << threads;
    }
#if !defined(_WIN32)  // Windows keeps writers out of an open source, so the file cannot shrink meanwhile
    // Shortened between the front and the pixels, in the last part and in the middle.
    for (const uint64_t cut : {uint64_t(file.size() - 6), uint64_t(front + (uint64_t(5) << 20) + 3)}) {
        for (const uint32_t threads : {1u, 8u}) {
            SourceFile source;
            DdsFileLayout layout;
            // Opened at full length, so the file passes any check against its size at this point
            // and the loss can only be noticed while the pixels are read.
            ASSERT_EQ(open_dds_source(test::u16(name).c_str(), source, layout), S_OK);
            std::filesystem::resize_file(name, cut);
            SurfaceSet set;
            EXPECT_EQ(load_dds_pixels(source, layout, set, ParallelReads{run_chunks, threads}), E_FAIL) << cut;
            expect_empty(set);
            // Restores the length for the next round. The regained bytes are zeros, which does no
            // harm because the remaining rounds also expect failure.
            std::filesystem::resize_file(name, file.size());
        }
    }
#endif
    std::filesystem::remove(name);
}

TEST(DdsLoad, DirectBlockTextureWithMipsIsReadVerbatimAndTrailingBytesIgnored) {
    DdsFront f;
    f.pf_fourcc = fourcc("DXT3");
    f.width = 8;
    f.height = 8;
    f.mips = 4;
    Bytes file = test::dds_front(f);
    // 8x8 is four blocks of 16 bytes. The 4x4, 2x2 and 1x1 levels take one whole block each,
    // however few pixels they hold.
    const Bytes pixels = sequence(64 + 16 + 16 + 16);
    test::append(file, pixels);
    test::append(file, Bytes(37, 0xEE));  // not part of the texture

    SurfaceSet set;
    ASSERT_EQ(load_bytes(file, set), S_OK);
    EXPECT_EQ(set.info.format, DXGI_FORMAT_BC2_UNORM);
    EXPECT_EQ(set.info.mip_levels, 4u);
    ASSERT_EQ(set.surface_count, 4u);
    ASSERT_EQ(set.buffer_size, pixels.size());
    EXPECT_EQ(Bytes(set.buffer, set.buffer + set.buffer_size), pixels);
    EXPECT_EQ(set.surfaces[1].width, 4u);
    // The width is in pixels, so it is 1 here although the level is stored as a 4x4 block.
    EXPECT_EQ(set.surfaces[3].width, 1u);
}

TEST(DdsLoad, Dx10CubeArrayAndLegacyVolumeHaveTheirShape) {
    DdsFront cubes;
    cubes.pf_fourcc = fourcc("DX10");
    cubes.dxgi_format = DXGI_FORMAT_BC1_UNORM;
    cubes.misc = 0x4;
    cubes.array_size = 2;
    cubes.width = cubes.height = 4;
    cubes.mips = 2;
    Bytes file = test::dds_front(cubes);
    // Two cubes make 12 faces with 2 levels of one 8-byte block each: 192 bytes in 24 surfaces.
    const Bytes pixels = sequence(12 * 2 * 8);
    test::append(file, pixels);
    SurfaceSet set;
    ASSERT_EQ(load_bytes(file, set), S_OK);
    EXPECT_EQ(set.info.array_size, 12u);
    EXPECT_EQ(set.info.misc_flags, misc_texture_cube);
    EXPECT_EQ(set.surface_count, 24u);
    EXPECT_EQ(Bytes(set.buffer, set.buffer + set.buffer_size), pixels);

    DdsFront volume = masks(DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0);
    volume.flags |= DDSD_DEPTH;
    volume.width = 4;
    volume.height = 2;
    volume.depth = 4;
    volume.mips = 3;  // 4x2x4, 2x1x2, 1x1x1
    file = test::dds_front(volume);
    const Bytes voxels = sequence(8 * 4 + 2 * 2 + 1);
    test::append(file, voxels);
    // The set still holds the cubes, so this also checks that a load replaces the earlier texture.
    ASSERT_EQ(load_bytes(file, set, "_volume.dds"), S_OK);
    EXPECT_EQ(set.info.dimension, texture_3d);
    EXPECT_EQ(set.info.format, DXGI_FORMAT_R8_UNORM);
    // A volume has one surface per depth slice, and the depth halves with each level: 4 + 2 + 1 =
    // 7. Index 4 is therefore the first slice of level 1, and index 6 the only slice of level 2.
    ASSERT_EQ(set.surface_count, 7u);
    EXPECT_EQ(set.surfaces[4].width, 2u);
    EXPECT_EQ(set.surfaces[6].width, 1u);
    EXPECT_EQ(Bytes(set.buffer, set.buffer + set.buffer_size), voxels);
}

// Narrow legacy pixels are widened row by row; the stored rows are as narrow as the stored pixels.
TEST(DdsLoad, NarrowLayoutsAreWidenedIntoTheirFormat) {
    struct Case {
        const char* what;
        DdsFront front;
        uint32_t width, height;
        Bytes palette;  // empty: none
        Bytes stored;
        PixelFormat format;
        Bytes expected;
    };
    Bytes palette(1024, 0);
    // Entry 7 is {7, 248, 3, 1} and entry 200 is {200, 55, 100, 0}. With stored alpha, the two are
    // ORed: 1 | 0x80 = 0x81 for the first and 0 | 0x10 = 0x10 for the second.
    for (int i = 0; i < 256; ++i) {
        palette[4 * i] = uint8_t(i);
        palette[4 * i + 1] = uint8_t(255 - i);
        palette[4 * i + 2] = uint8_t(i / 2);
        palette[4 * i + 3] = uint8_t(i & 1);
    }
    // In the 24-bit case the red mask 0xFF0000 puts blue first in the file, so 1, 2, 3 loads as 3,
    // 2, 1, 255. Its second row starts right at byte 9, with no padding to a multiple of four.
    const Case cases[] = {
        {"24-bit, 3x2, rows of 9 bytes", masks(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0), 3, 2, {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, DXGI_FORMAT_R8G8B8A8_UNORM,
         {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255}},
        {"3-3-2", masks(DDPF_RGB, 8, 0xE0, 0x1C, 0x3, 0), 2, 1, {}, {0x6D, 0xFF}, DXGI_FORMAT_B5G6R5_UNORM,
         {0x6A, 0x6B, 0xFF, 0xFF}},
        {"8-3-3-2", masks(DDPF_RGB, 16, 0xE0, 0x1C, 0x3, 0xFF00), 1, 1, {}, {0x49, 0x7F},
         DXGI_FORMAT_R8G8B8A8_UNORM, {0x49, 0x49, 0x55, 0x7F}},
        {"4-4 luminance and alpha", masks(DDPF_LUMINANCE, 8, 0xF, 0, 0, 0xF0), 2, 1, {}, {0x5A, 0xF0},
         DXGI_FORMAT_B4G4R4A4_UNORM, {0xAA, 0x5A, 0x00, 0xF0}},
        {"palette", masks(DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0), 2, 1, palette, {7, 200},
         DXGI_FORMAT_R8G8B8A8_UNORM, {7, 248, 3, 1, 200, 55, 100, 0}},
        {"palette with alpha", masks(DDPF_PALETTEINDEXED8, 16, 0, 0, 0, 0), 2, 1, palette, {7, 0x80, 200, 0x10},
         DXGI_FORMAT_R8G8B8A8_UNORM, {7, 248, 3, 0x81, 200, 55, 100, 0x10}},
    };
    for (const Case& c : cases) {
        DdsFront f = c.front;
        f.width = c.width;
        f.height = c.height;
        Bytes file = test::dds_front(f);
        // The palette lies between the front and the pixels; for layouts without one this appends
        // nothing.
        test::append(file, c.palette);
        test::append(file, c.stored);
        SurfaceSet set;
        ASSERT_EQ(load_bytes(file, set), S_OK) << c.what;
        EXPECT_EQ(set.info.format, c.format) << c.what;
        ASSERT_EQ(set.surface_count, 1u) << c.what;
        EXPECT_EQ(set.surfaces[0].width, c.width) << c.what;
        EXPECT_EQ(set.surfaces[0].height, c.height) << c.what;
        EXPECT_EQ(surface_bytes(set, 0), c.expected) << c.what;
    }
}

TEST(DdsLoad, PalettizedMipChainIsWidenedLevelByLevelThroughOnePalette) {
    DdsFront f = masks(DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0);
    f.width = 4;
    f.height = 4;
    f.mips = 3;
    Bytes palette(1024);
    // Multiplication binds before XOR, so each 256-byte quarter is XORed with its own multiple of
    // 0x5B. Without that, the entries would repeat every 64 indices and a wrong lookup could go
    // unnoticed.
    for (int i = 0; i < 1024; ++i) palette[i] = uint8_t(i ^ (i >> 8) * 0x5B);
    Bytes file = test::dds_front(f);
    test::append(file, palette);
    const Bytes indices = sequence(16 + 4 + 1, 3);
    test::append(file, indices);
    SurfaceSet set;
    ASSERT_EQ(load_bytes(file, set), S_OK);
    ASSERT_EQ(set.surface_count, 3u);
    // Runs on across the levels instead of restarting, which shows that the palette is stored once
    // and that the levels' indices follow each other with no gap.
    size_t next = 0;
    for (uint64_t level = 0; level < 3; ++level) {
        const Surface& s = set.surfaces[level];
        // Rows without padding are what allow p to count straight through the level below.
        ASSERT_EQ(s.row_pitch, s.width * 4);
        for (uint64_t p = 0; p < s.width * s.height; ++p) {
            const uint8_t index = indices[next++];
            ASSERT_EQ(0, std::memcmp(s.pixels + p * 4, palette.data() + index * 4, 4)) << "level " << level;
        }
    }
    EXPECT_EQ(next, indices.size());
}

TEST(DdsLoad, InPlaceFixUpsForceAlphaAndSwapChannels) {
    // X8B8G8R8: whatever the file holds in the fourth byte, the loaded alpha is opaque.
    DdsFront xbgr = masks(DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0);
    xbgr.width = 2;
    xbgr.height = 1;
    Bytes file = test::dds_front(xbgr);
    test::append(file, Bytes{1, 2, 3, 0, 4, 5, 6, 0x12});
    SurfaceSet set;
    ASSERT_EQ(load_bytes(file, set, "_xbgr.dds"), S_OK);
    EXPECT_EQ(set.info.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(surface_bytes(set, 0), (Bytes{1, 2, 3, 0xFF, 4, 5, 6, 0xFF}));

    // 10-10-10-2 with red in the low bits: red and blue change places.
    DdsFront low_red = masks(DDPF_RGB, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000);
    low_red.width = 1;
    low_red.height = 1;
    file = test::dds_front(low_red);
    // Red 0x3FF, green 0x2AA, blue 1 and alpha 2. The two outer colours differ, so a swap that did
    // not happen would show; green and alpha must stay in place.
    const uint32_t stored = 0x3FFu | (0x2AAu << 10) | (0x001u << 20) | (2u << 30);
    // Offset 128 is the end of a legacy front, where the single pixel begins.
    test::put32(file, 128, stored);
    ASSERT_EQ(load_bytes(file, set, "_rgb10.dds"), S_OK);
    EXPECT_EQ(set.info.format, DXGI_FORMAT_R10G10B10A2_UNORM);
    EXPECT_EQ(test::get32(surface_bytes(set, 0), 0), 0x001u | (0x2AAu << 10) | (0x3FFu << 20) | (2u << 30));

    // UYVY: the bytes of each 16-bit pair swap, giving YUY2.
    DdsFront uyvy;
    uyvy.pf_fourcc = fourcc("UYVY");
    uyvy.width = 4;
    uyvy.height = 1;
    file = test::dds_front(uyvy);
    test::append(file, Bytes{'U', 'a', 'V', 'b', 'u', 'c', 'v', 'd'});
    ASSERT_EQ(load_bytes(file, set, "_uyvy.dds"), S_OK);
    EXPECT_EQ(set.info.format, DXGI_FORMAT_YUY2);
    EXPECT_EQ(surface_bytes(set, 0), (Bytes{'a', 'U', 'b', 'V', 'c', 'u', 'd', 'v'}));
}

// The 20 bytes after offset 128 are an extension only in a DX10 file. In a legacy file they may
// already be pixels, or be missing, so a short read of the front is not yet an error.
TEST(DdsLoad, LegacyFileShorterThanTheDx10FrontStillLoadsFromOffset128) {
    DdsFront f = masks(DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0);
    f.width = f.height = 1;
    Bytes file = test::dds_front(f);
    file.push_back(0x5C);  // 129 bytes: the front read gets fewer than 148
    SurfaceSet set;
    ASSERT_EQ(load_bytes(file, set), S_OK);
    EXPECT_EQ(surface_bytes(set, 0), Bytes{0x5C});
}

// Malformed and short files: the result, and an empty set afterwards (it held a texture before).
TEST(DdsLoad, ShortAndInconsistentFilesFailAndLeaveTheSetEmpty) {
    DdsFront bc1;
    bc1.width = bc1.height = 8;  // 4 blocks, 32 bytes
    const Bytes front = test::dds_front(bc1);
    Bytes whole = front;
    test::append(whole, Bytes(32, 0x11));

    DdsFront pal = masks(DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0);
    Bytes cut_palette = test::dds_front(pal);
    // 24 bytes short of the 1,024 that 256 entries of 4 bytes need.
    test::append(cut_palette, Bytes(1000, 0));

    DdsFront rgb24 = masks(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    rgb24.width = 3;
    rgb24.height = 2;
    Bytes short_widened = test::dds_front(rgb24);
    test::append(short_widened, Bytes(17, 0));  // 18 needed

    DdsFront dx10;
    dx10.pf_fourcc = fourcc("DX10");
    dx10.dxgi_format = DXGI_FORMAT_BC1_UNORM;
    Bytes dx10_140 = test::dds_front(dx10);
    // The extension runs from 128 to 148, so this cut keeps the format, dimension and misc fields
    // but loses the last two.
    dx10_140.resize(140);

    // A few hundred bytes whose header asks for gigabytes: refused before anything is allocated for it.
    DdsFront huge = dx10;
    huge.dxgi_format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    // 65,536 squared at 16 bytes a pixel is 64 GiB for one image, and there are a thousand of
    // them. The total no longer fits in 32 bits, so the size must be worked out in 64.
    huge.width = huge.height = 1u << 16;
    huge.array_size = 1000;
    Bytes giant = test::dds_front(huge);
    test::append(giant, Bytes(200, 0));
    // A format with no bits per pixel needs no bytes, but four billion surface records would still be gigabytes.
    DdsFront records = dx10;
    records.dxgi_format = 150;
    records.array_size = 0xFFFFFFFF;
    Bytes many_records = test::dds_front(records);
    test::append(many_records, Bytes(200, 0));

    struct Case {
        const char* what;
        Bytes file;
        HRESULT expected;
    };
    Bytes one_short = whole;
    one_short.pop_back();
    // A 127-byte file gives E_FAIL here, although decode_dds_header answers the same length with
    // invalid_data. The two levels report it differently, and both results are fixed by tests.
    const Case cases[] = {
        {"127 bytes", Bytes(front.begin(), front.begin() + 127), E_FAIL},
        {"a valid header and nothing else", front, E_FAIL},
        {"DX10 front cut at 140 bytes", dx10_140, E_FAIL},
        {"one byte short of the pixels", one_short, E_FAIL},
        {"palette cut short", cut_palette, E_FAIL},
        {"widened pixels one byte short", short_widened, E_FAIL},
        {"header asking for gigabytes", giant, E_FAIL},
        {"four billion empty surfaces", many_records, E_FAIL},
        {"bad magic", Bytes(200, 0), E_FAIL},
    };
    for (const Case& c : cases) {
        SurfaceSet set;
        // Fills the set first; otherwise an empty set after the failure would prove nothing.
        ASSERT_EQ(load_bytes(whole, set), S_OK);
        EXPECT_EQ(load_bytes(c.file, set), c.expected) << c.what;
        expect_empty(set);
    }
}

// Every prefix of a valid file of each path through the loader is refused as malformed, never read past its end.
TEST(DdsLoad, EveryTruncationOfAValidFileIsRefused) {
    DdsFront bc3;
    bc3.pf_fourcc = fourcc("DXT5");
    bc3.width = bc3.height = 8;
    bc3.mips = 2;
    Bytes block_file = test::dds_front(bc3);
    test::append(block_file, sequence(64 + 16));

    DdsFront dx10;
    dx10.pf_fourcc = fourcc("DX10");
    dx10.dxgi_format = DXGI_FORMAT_R8G8B8A8_UNORM;
    dx10.width = 3;
    dx10.height = 2;
    Bytes dx10_file = test::dds_front(dx10);
    test::append(dx10_file, sequence(24));

    DdsFront pal = masks(DDPF_PALETTEINDEXED8, 16, 0, 0, 0, 0);
    pal.width = 3;
    pal.height = 3;
    Bytes palette_file = test::dds_front(pal);
    test::append(palette_file, sequence(1024 + 18));

    DdsFront rgb24 = masks(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    rgb24.width = 5;
    rgb24.height = 3;
    Bytes rgb24_file = test::dds_front(rgb24);
    test::append(rgb24_file, sequence(45));

    // The four files cover block-compressed pixels with mips, a DX10 front, a palette with alpha,
    // and 24-bit rows that are widened. The pixel counts are exact, 3 * 3 * 2 = 18 for the palette
    // file and 5 * 3 * 3 = 45 for the last, so that losing one byte is already too much.
    for (const Bytes* file : {&block_file, &dx10_file, &palette_file, &rgb24_file}) {
        SurfaceSet set;
        ASSERT_EQ(load_bytes(*file, set), S_OK);
        // Stops one short of the full size, since the complete file is valid. Length 0 is included
        // and writes an empty file.
        for (size_t length = 0; length < file->size(); ++length) {
            ASSERT_EQ(load_bytes(Bytes(file->begin(), file->begin() + length), set), E_FAIL)
                << length << " of " << file->size() << " bytes";
            expect_empty(set);
        }
    }
}

TEST(DdsLoad, MoreMipsThanTheSizeAllowsFailsWithTheSetsOwnResult) {
    DdsFront f;
    f.width = f.height = 4;
    f.mips = 4;  // 4x4 allows 3
    Bytes file = test::dds_front(f);
    // With 32 bytes present the file is long enough for four levels, so it cannot fail with E_FAIL
    // for missing data first. What remains is the mip count, which gives E_INVALIDARG.
    test::append(file, Bytes(4 * 8, 0));  // enough bytes for the four levels asked for
    SurfaceSet set;
    EXPECT_EQ(load_bytes(file, set), E_INVALIDARG);
    expect_empty(set);
}

TEST(DdsLoad, FileSystemFaultsGiveTheWin32Error) {
    SurfaceSet set;
    // A missing file and a missing folder are told apart, and opening a folder as a file counts as
    // access denied.
    EXPECT_EQ(load_dds_file(u"load_no_such_file.dds", set), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(load_dds_file(u"load_no_such_folder/x.dds", set), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // Does not fail if the folder is left from an earlier run.
    std::filesystem::create_directories("load_a_folder.dds");
    EXPECT_EQ(load_dds_file(u"load_a_folder.dds", set), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(load_dds_file(nullptr, set), E_INVALIDARG);
    expect_empty(set);
}

TEST(DdsLoad, FileOf4GiBOrMoreIsRefusedBeforeReading) {
    const std::string name = file_name(".dds");
    DdsFront f;
    // The header is a valid one, so the size is the only reason left to refuse the file.
    ASSERT_TRUE(test::write_file(name, test::dds_front(f)));
    std::error_code ec;
    // Uses the overload with an error code, because some file systems cannot hold a file this
    // long; the test is then skipped instead of failing.
    std::filesystem::resize_file(name, (uint64_t(1) << 32) + 200, ec);  // sparse: no disk space used
    if (ec) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << ec.message();
    SurfaceSet set;
    EXPECT_EQ(load_dds_file(test::u16(name).c_str(), set), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    std::filesystem::remove(name);
}

}  // namespace
}  // namespace converter
