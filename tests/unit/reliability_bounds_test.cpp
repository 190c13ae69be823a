// Hostile headers: files of a few hundred bytes (or sparse files of about 4 GiB) whose headers ask for gigabytes of
// pixels, billions of surfaces or billions of mip levels. Each must be refused with status 1, with the file
// untouched, without the memory it asks for and without spending time in proportion to the counts it names.
//
// On POSIX every case runs in a child process, so that its peak resident memory can be measured on its own
// (wait4's ru_maxrss) against a child that converts a small real texture; a watchdog ends a child that hangs. The
// figures are printed. On Windows the cases run in the test process and only the outcome is checked.
#include "converter/job.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::DdsFront;
using test::fourcc;

constexpr uint32_t max32 = 0xFFFFFFFFu;
constexpr uint64_t gib = uint64_t(1) << 30;

DdsFront legacy(const char (&code)[5], uint32_t w, uint32_t h, uint32_t mips = 1) {
    DdsFront f;
    f.pf_fourcc = fourcc(code);
    f.width = w;
    f.height = h;
    f.mips = mips;
    return f;
}

DdsFront dx10(uint32_t format, uint32_t dimension, uint32_t w, uint32_t h, uint32_t array_size, uint32_t mips = 1) {
    DdsFront f;
    f.pf_fourcc = fourcc("DX10");
    f.dxgi_format = format;
    f.dimension = dimension;
    f.width = w;
    f.height = h;
    f.array_size = array_size;
    f.mips = mips;
    return f;
}

DdsFront volume(DdsFront f, uint32_t depth) {
    f.flags |= 0x800000;  // DDSD_DEPTH
    f.depth = depth;
    return f;
}

DdsFront cube(DdsFront f) {
    f.misc = 0x4;
    return f;
}

DdsFront rgb888(uint32_t w, uint32_t h) {
    DdsFront f;
    f.pf_flags = 0x40;  // DDPF_RGB
    f.pf_fourcc = 0;
    f.pf_bits = 24;
    f.r_mask = 0xFF0000;
    f.g_mask = 0xFF00;
    f.b_mask = 0xFF;
    f.width = w;
    f.height = h;
    return f;
}

DdsFront palette8(uint32_t w, uint32_t h) {
    DdsFront f;
    f.pf_flags = 0x20;  // DDPF_PALETTEINDEXED8
    f.pf_fourcc = 0;
    f.pf_bits = 8;
    f.width = w;
    f.height = h;
    return f;
}

struct Hostile {
    const char* what;
    DdsFront front;
    uint64_t length;  // the file's length: a few bytes after the header, or a sparse file
};

const Hostile hostile_cases[] = {
    {"BC1 of 2^32-1 x 2^32-1 in 200 bytes", legacy("DXT1", max32, max32), 200},
    {"BC7 of 2^32-1 x 2^32-1 with its full chain of 32 levels", dx10(98, 3, max32, max32, 1, 32), 400},
    {"1-D BC3 2^31 wide with 33 levels, one more than its chain", dx10(77, 2, 0x80000000u, 1, 1, 33), 400},
    {"4x4 BC1 asking for 2^32-1 mip levels", legacy("DXT1", 4, 4, max32), 400},
    {"4x4x4 BC1 volume asking for 2^32-1 mip levels", volume(dx10(71, 4, 4, 4, 1, max32), 4), 400},
    {"2^32-1 array items of 4x4 BC1", dx10(71, 3, 4, 4, max32), 400},
    {"2^24 array items of 1x1 BC1 (800 MB of surface records)", dx10(71, 3, 1, 1, 1u << 24), 400},
    {"2^32-1 cube maps of 4x4 BC2 (6 x 2^32 faces)", cube(dx10(74, 3, 4, 4, max32)), 400},
    {"volume of 2^32-1 slices of 4x4 BC1", volume(dx10(71, 4, 4, 4, 1), max32), 400},
    {"1-D BC3 of 2^32-1 pixels", dx10(77, 2, max32, 1, 1), 400},
    {"2^32-1 surfaces of a 0-bit format, each 0 bytes", dx10(150, 3, 1, 1, max32), 400},
    {"a 16384^2 R32G32B32A32_FLOAT array of 2^32-1 (2^64 bytes)", dx10(2, 3, 16384, 16384, max32), 2000},
    {"8-bit palette image of 65535 x 65535 (4 GiB widened)", palette8(65535, 65535), 1152 + 400},
    {"24-bit image of 65535 x 65535 (16 GiB widened)", rgb888(65535, 65535), 400},
    {"sparse file of 4 GiB - 1 whose header needs 8 GiB", legacy("DXT1", 131072, 131072), 4 * gib - 1},
    {"sparse file of exactly 4 GiB", legacy("DXT1", 4, 4), 4 * gib},
    {"sparse file of 5 GiB", legacy("DXT1", 4, 4), 5 * gib},
};

// A small opaque DXT3 texture with mips, converted as the reference for memory.
Bytes small_real_texture() {
    DdsFront f = legacy("DXT3", 64, 64, 7);
    Bytes file = test::dds_front(f);
    for (uint32_t m = 0; m < 7; ++m) {
        const uint32_t side = std::max(1u, 64u >> m), blocks = std::max(1u, side / 4) * std::max(1u, side / 4);
        for (uint32_t b = 0; b < blocks; ++b)
            test::append(file, test::bc2_block_uniform(15, test::color_block(uint16_t(0x8000 + b * 7), 0x0841, 1)));
    }
    return file;
}

// The first bytes of a file (the whole of a sparse one would be gigabytes of zeros).
Bytes read_prefix(const std::string& name, size_t count) {
    Bytes bytes(count);
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return {};
    bytes.resize(std::fread(bytes.data(), 1, count, f));
    std::fclose(f);
    return bytes;
}

bool make_file(const std::string& name, const DdsFront& front, uint64_t length) {
    Bytes bytes = test::dds_front(front);
    if (length <= 1 << 20) {
        bytes.resize(length, 0x5A);
        return test::write_file(name, bytes);
    }
    if (!test::write_file(name, bytes)) return false;
    std::error_code ec;
    fs::resize_file(name, length, ec);  // sparse: the zeros cost no disk
    return !ec;
}

struct Outcome {
    int32_t status = -1;
    bool hung = false;
    long peak_kib = 0;  // POSIX only
    double milliseconds = 0;
};

constexpr unsigned watchdog_seconds = 10;  // every case takes milliseconds, even under valgrind

Outcome run_isolated(const std::string& name) {
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
#if defined(_WIN32)
    out.status = reconvert(test::u16(name).c_str());
#else
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(watchdog_seconds);
        _exit(reconvert(test::u16(name).c_str()));
    }
    int wstatus = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid) {
        if (WIFEXITED(wstatus)) out.status = WEXITSTATUS(wstatus);
        out.hung = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM;
        out.peak_kib = usage.ru_maxrss;
    }
#endif
    out.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// Well below anything a hostile header asks for (gigabytes), well above the noise between two children.
constexpr long memory_bound_kib = 32 * 1024;

TEST(ReliabilityBounds, HostileHeadersAreRefusedWithoutTheirMemoryOrTime) {
    const std::string reference = "bounds_reference.dds";
    ASSERT_TRUE(test::write_file(reference, small_real_texture()));
    const Outcome base = run_isolated(reference);
    ASSERT_EQ(base.status, status_done);
    std::remove(reference.c_str());
    std::printf("reference 64x64 DXT3 conversion: peak %ld KiB, %.1f ms\n", base.peak_kib, base.milliseconds);

    for (const Hostile& c : hostile_cases) {
        const std::string name = "bounds_hostile.dds";
        if (!make_file(name, c.front, c.length)) {
            std::remove(name.c_str());
            if (c.length > (1u << 20)) {
                std::printf("%-62s skipped: no sparse file here\n", c.what);
                continue;
            }
            FAIL() << "cannot write " << c.what;
        }
        const Bytes front_before = read_prefix(name, 4096);
        const Outcome out = run_isolated(name);
        std::printf("%-62s status %d, peak %+ld KiB over the reference, %.1f ms\n", c.what, out.status,
                    out.peak_kib - base.peak_kib, out.milliseconds);
        EXPECT_FALSE(out.hung) << c.what << ": still running after " << watchdog_seconds << " s";
        EXPECT_EQ(out.status, status_load_failed) << c.what;
        EXPECT_LE(out.peak_kib, base.peak_kib + memory_bound_kib) << c.what;
        std::error_code ec;
        EXPECT_EQ(fs::file_size(name, ec), c.length) << c.what;
        EXPECT_EQ(read_prefix(name, 4096), front_before) << c.what;
        std::remove(name.c_str());
    }
}

// The size of a description grows with its mip count only until every level is 1x1; the rest is one product. This
// is what lets the loader weigh a header asking for 2^32 - 1 levels before refusing it, instead of adding them up.
TEST(ReliabilityBounds, SetSizeOfAnyMipCountIsExactWithoutVisitingEveryLevel) {
    TextureInfo plane;
    plane.width = 4;
    plane.height = 4;
    plane.depth = 1;
    plane.array_size = 3;
    plane.format = DXGI_FORMAT_BC1_UNORM;
    plane.dimension = texture_2d;
    plane.mip_levels = uint64_t(1) << 40;  // 4x4, 2x2, then 1x1 from the third level on: 8 bytes each
    uint64_t count = 0, bytes = 0;
    ASSERT_TRUE(compute_set_size(plane, pitch_none, count, bytes));
    EXPECT_EQ(count, 3 * (uint64_t(1) << 40));
    EXPECT_EQ(bytes, 3 * 8 * (uint64_t(1) << 40));

    TextureInfo box = plane;
    box.dimension = texture_3d;
    box.depth = 8;
    box.array_size = 1;
    box.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    box.mip_levels = 1000000;  // 4x4x8, 2x2x4, 1x1x2, then 1x1x1 from the fourth level on
    ASSERT_TRUE(compute_set_size(box, pitch_none, count, bytes));
    EXPECT_EQ(count, 8u + 4u + 2u + (1000000u - 3u));
    EXPECT_EQ(bytes, 8u * 64u + 4u * 16u + 2u * 4u + (1000000u - 3u) * 4u);

    plane.mip_levels = UINT64_MAX;  // 8 bytes times 2^64 - 1 levels does not fit
    EXPECT_FALSE(compute_set_size(plane, pitch_none, count, bytes));
    EXPECT_EQ(count, UINT64_MAX);
    box.mip_levels = UINT64_MAX;
    EXPECT_FALSE(compute_set_size(box, pitch_none, count, bytes));
}

}  // namespace
}  // namespace converter
