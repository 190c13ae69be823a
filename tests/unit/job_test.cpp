/*
 * Runs the whole conversion job on small DDS files built in memory and checks three things: the
 * returned status, the reported outcome and the bytes left on disk. The fixture writes the input
 * under a name taken from the running test, calls `run_job` on that path and deletes the file
 * afterwards. The job works in place, so reading the same path back shows either the BC1 result
 * or, for skipped inputs and dry runs, the source byte for byte.
 */
#include "converter/job.h"
#include "dds/dds.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace converter {
namespace {

using test::Bytes;
using test::DdsFront;

// A DXT3 (BC2) file of w x h with a full mip chain; every block has the given colour block and alpha 15, except that
// `last_alpha` is the first texel's alpha of the smallest level.
Bytes dxt3_file(uint32_t w, uint32_t h, uint32_t mips, uint8_t last_alpha = 15) {
    DdsFront front;
    front.width = w;
    front.height = h;
    front.mips = mips;
    front.pf_fourcc = test::fourcc("DXT3");
    Bytes file = test::dds_front(front);
    for (uint32_t m = 0; m < mips; ++m) {
        // Each level halves the size and stops at 1, and its blocks are counted rounded up. For 20
        // x 12 with 5 mips the levels are 20x12, 10x6, 5x3, 2x1 and 1x1, with 15 + 6 + 2 + 1 + 1 =
        // 25 blocks.
        const uint32_t mw = std::max(1u, w >> m), mh = std::max(1u, h >> m);
        const uint32_t blocks = std::max(1u, (mw + 3) / 4) * std::max(1u, (mh + 3) / 4);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint8_t alpha[16];
            std::memset(alpha, 15, sizeof alpha);
            if (m == mips - 1 && b == 0) alpha[0] = last_alpha;
            // Varying c0 by block and level makes the blocks differ, so swapped or repeated blocks
            // don't look alike. It starts at 0x8000 and stays above c1 (0x0841) for the sizes used
            // here.
            const uint16_t c0 = static_cast<uint16_t>(0x8000 + b * 37 + m * 1000);
            test::append(file, test::bc2_block(alpha, test::color_block(c0, 0x0841, static_cast<uint8_t>(b % 4))));
        }
    }
    return file;
}

struct JobFiles : ::testing::Test {
    std::string name;
    // The test's own name goes into the file name, so two tests of this fixture never share a
    // file.
    void SetUp() override {
        name = std::string("job_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dds";
    }
    void TearDown() override { std::remove(name.c_str()); }
    // Writes the input afresh on every call, so a test can run several jobs although an earlier
    // one replaced the file. The write is checked with EXPECT because gtest's ASSERT macros only
    // work in functions that return void.
    int32_t run(const Bytes& bytes, JobReport* report = nullptr, JobOptions options = {}) {
        EXPECT_TRUE(test::write_file(name, bytes));
        return run_job(test::u16(name).c_str(), options, report);
    }
};

TEST_F(JobFiles, NullAndMissingPathsGiveStatusOne) {
    EXPECT_EQ(reconvert(nullptr), status_load_failed);
    EXPECT_EQ(reconvert(u"no-such-file.dds"), status_load_failed);
    // 100 bytes are fewer than the 128 that come before the pixel data, so no complete header can
    // be read.
    EXPECT_EQ(run(Bytes(100, 0)), status_load_failed);
}

TEST_F(JobFiles, OpaqueDxt3BecomesHalfSizeBc1WithItsShape) {
    const Bytes source = dxt3_file(20, 12, 5);
    JobReport report;
    ASSERT_EQ(run(source, &report), status_done);
    EXPECT_EQ(report.outcome, JobOutcome::converted);
    const Bytes out = test::read_file(name);
    // Must stop the test when it fails: the read at offset 84 needs these bytes, and the unsigned
    // `out.size() - 128` below would wrap round.
    ASSERT_GE(out.size(), 128u);
    EXPECT_EQ(test::get32(out, 84), test::fourcc("DXT1"));
    // A BC2 block takes 16 bytes and a BC1 block 8, so the 25 blocks shrink from 400 to 200 bytes
    // if no level is lost.
    EXPECT_EQ(out.size() - 128, (source.size() - 128) / 2);
    SurfaceSet loaded;
    ASSERT_EQ(load_dds_file(test::u16(name).c_str(), loaded), S_OK);
    EXPECT_EQ(loaded.info.format, DXGI_FORMAT_BC1_UNORM);
    EXPECT_EQ(loaded.info.width, 20u);
    EXPECT_EQ(loaded.info.height, 12u);
    EXPECT_EQ(loaded.info.mip_levels, 5u);
    EXPECT_EQ(loaded.info.array_size, 1u);
}

TEST_F(JobFiles, OneTexelOfRealAlphaInTheSmallestMipLeavesTheFileAlone) {
    // Alpha 14 of 15 is about 0.933, too low to count as opaque. It sits in the 1x1 level, so a
    // check of only the large levels would miss it.
    const Bytes source = dxt3_file(16, 16, 5, 14);
    JobReport report;
    EXPECT_EQ(run(source, &report), status_done);
    EXPECT_EQ(report.outcome, JobOutcome::skipped_alpha);
    EXPECT_EQ(test::read_file(name), source);
}

TEST_F(JobFiles, Bc3AlphaThreshold) {
    // 253 / 255 is about 0.992 and 252 / 255 about 0.988; the limit of 0.99 lies between them.
    for (auto [alpha, converts] : {std::pair<uint8_t, bool>{253, true}, std::pair<uint8_t, bool>{252, false}}) {
        DdsFront front;
        front.width = front.height = 8;
        front.pf_fourcc = test::fourcc("DXT5");
        Bytes file = test::dds_front(front);
        const uint8_t codes[16] = {};
        // All codes are 0 and select the first alpha endpoint. Only the last of the four blocks
        // gets the tested value, so the check has to reach the end of the surface.
        for (int b = 0; b < 4; ++b)
            test::append(file, test::bc3_block(b == 3 ? alpha : 255, 255, codes, test::color_block(0xF81F, 0x07E0)));
        EXPECT_EQ(run(file), status_done);
        const Bytes out = test::read_file(name);
        // A converted file can't equal its source, since 64 bytes of BC3 blocks become 32 bytes of
        // BC1.
        EXPECT_EQ(out == file, !converts) << int(alpha);
    }
}

TEST_F(JobFiles, UncompressedTexturesGiveStatusTwoAndStayAsTheyWere) {
    struct Case {
        const char* what;
        uint32_t flags, bits, r, g, b, a;
    };
    const Case cases[] = {
        {"R8G8B8A8 opaque", 0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        {"B8G8R8X8", 0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    };
    for (const Case& c : cases) {
        DdsFront front;
        front.pf_flags = c.flags;
        front.pf_fourcc = 0;
        front.pf_bits = c.bits;
        front.r_mask = c.r;
        front.g_mask = c.g;
        front.b_mask = c.b;
        front.a_mask = c.a;
        Bytes file = test::dds_front(front);
        // The fourth byte is 255 in each pixel, so alpha can't be the reason for leaving the file
        // alone.
        for (int i = 0; i < 16; ++i) test::append(file, Bytes{10, 20, 30, 255});
        JobReport report;
        EXPECT_EQ(run(file, &report), status_decompress_failed) << c.what;
        EXPECT_EQ(report.outcome, JobOutcome::skipped_not_compressed) << c.what;
        EXPECT_EQ(test::read_file(name), file) << c.what;
    }
}

TEST_F(JobFiles, Bc5IsConvertedToBc1) {
    DdsFront front;
    front.width = front.height = 4;
    front.pf_fourcc = test::fourcc("ATI2");
    Bytes file = test::dds_front(front);
    // Eight bytes for the red channel, then eight for green. BC5 has no alpha, so nothing stops
    // the conversion, and one 8-byte BC1 block after the 128-byte front gives 136.
    test::append(file, Bytes{0x10, 0xF0, 0, 0, 0, 0, 0, 0, 0xF0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(run(file), status_done);
    const Bytes out = test::read_file(name);
    ASSERT_EQ(out.size(), 136u);
    EXPECT_EQ(test::get32(out, 84), test::fourcc("DXT1"));
}

TEST_F(JobFiles, OptionsSkipBc1AndDryRunWriteNothing) {
    DdsFront front;
    front.width = front.height = 8;
    Bytes bc1 = test::dds_front(front);
    // c0 is greater than c1, which selects the four-colour mode without a transparent entry.
    for (int b = 0; b < 4; ++b) test::append(bc1, test::color_block(0xF800, 0x001F, 1));
    JobOptions skip;
    skip.skip_bc1 = true;
    JobReport report;
    EXPECT_EQ(run(bc1, &report, skip), status_already_bc1);
    EXPECT_EQ(report.outcome, JobOutcome::skipped_bc1);
    EXPECT_EQ(test::read_file(name), bc1);
    // The export converts BC1 again.
    EXPECT_EQ(run(bc1, &report), status_done);
    EXPECT_EQ(report.outcome, JobOutcome::converted);

    const Bytes dxt3 = dxt3_file(8, 8, 1);
    JobOptions dry;
    dry.dry_run = true;
    // The source is opaque and would be converted, so the unchanged file below is due to the dry
    // run alone.
    EXPECT_EQ(run(dxt3, &report, dry), status_done);
    EXPECT_EQ(report.outcome, JobOutcome::would_convert);
    EXPECT_EQ(test::read_file(name), dxt3);
}

}  // namespace
}  // namespace converter
