// Replays the committed fuzz corpus (seeds of every kind of file, and every input a fuzzer ever broke a target with,
// kept as regress-*) through the fuzz targets' own checks, in every build: native, sanitizers, valgrind and wine.
#include "fuzz/targets.h"

#include "converter/with_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace converter {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus(const char* target) {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(CONVERTER_SOURCE_DIR) / "fuzz" / "corpus" / target;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename Target>
void replay(const char* target, Target run) {
    const std::vector<fs::path> files = corpus(target);
    ASSERT_GT(files.size(), 50u) << "the " << target << " corpus is missing";
    for (const fs::path& file : files) {
        const std::vector<uint8_t> data = bytes_of(file);
        const char* broken = run(data.data(), data.size());
        EXPECT_EQ(broken, nullptr) << file.filename().string() << ": " << broken;
    }
}

TEST(ReliabilityCorpus, HeaderInputsDecodeWithinTheRules) {
    replay("header", [](const uint8_t* d, size_t n) { return fuzz::header_target(d, n); });
}

TEST(ReliabilityCorpus, LoadInputsLeaveNoStateOnFailureAndStayInProportion) {
    replay("load", [](const uint8_t* d, size_t n) { return fuzz::load_target(d, n, "corpus-load.dds"); });
}

TEST(ReliabilityCorpus, LoadInputsPlanMipDropsAsTheLoaderChecksThem) {
    replay("load", [](const uint8_t* d, size_t n) { return fuzz::mip_drop_target(d, n); });
}

TEST(ReliabilityCorpus, JobInputsKeepOrCompletelyRewriteTheFile) {
    fs::create_directories("corpus-job");
    replay("job", [](const uint8_t* d, size_t n) { return fuzz::job_target(d, n, "corpus-job/job.dds", reconvert); });
}

// The same inputs through the options export with the flag sets that matter: the defaults, every format included, a
// dry run, and re-encoding with every format included, which must give reconvert_dxt3's status and bytes.
TEST(ReliabilityCorpus, JobInputsThroughTheOptionsExportKeepItsRules) {
    fs::create_directories("corpus-options");
    constexpr uint32_t include_all =
        RECONVERT_INCLUDE_BC1 | RECONVERT_INCLUDE_BC4 | RECONVERT_INCLUDE_BC5 | RECONVERT_INCLUDE_BC6H;
    for (const uint32_t flags : {0u, include_all, uint32_t(RECONVERT_DRY_RUN), RECONVERT_REENCODE | include_all}) {
        replay("job", [flags](const uint8_t* d, size_t n) {
            return fuzz::options_target(d, n, "corpus-options/job.dds", flags, reconvert_with, reconvert);
        });
    }
}

// Deciding on the header alone what the header settles changes no outcome and no byte, but for one: a texture that is
// not block-compressed is "not block-compressed" even when its alpha carries information.
TEST(ReliabilityCorpus, JobInputsDecidedByTheirHeaderEndAsAFullReadEnds) {
    fs::create_directories("corpus-header");
    for (const fs::path& file : corpus("job")) {
        const std::vector<uint8_t> data = bytes_of(file);
        JobOutcome outcomes[2];
        int32_t statuses[2];
        std::vector<uint8_t> after[2];
        for (const bool header_first : {false, true}) {
            ASSERT_TRUE(fuzz::write_whole_file("corpus-header/job.dds", data.data(), data.size()));
            JobOptions options;
            options.skip_bc1 = options.skip_bc4 = options.skip_bc5 = options.skip_bc6h = true;
            options.lossless = options.keep_srgb = true;
            options.encoder = JobEncoder::high_quality;
            options.header_first = header_first;
            JobReport report;
            statuses[header_first] = run_job(u"corpus-header/job.dds", options, &report);
            outcomes[header_first] = report.outcome;
            after[header_first] = bytes_of("corpus-header/job.dds");
        }
        const std::string name = file.filename().string();
        EXPECT_TRUE(after[0] == after[1]) << name;
        if (outcomes[0] == JobOutcome::skipped_alpha && outcomes[1] == JobOutcome::skipped_not_compressed) {
            SurfaceSet set;
            ASSERT_EQ(load_dds_file(u"corpus-header/job.dds", set), S_OK) << name;
            EXPECT_FALSE(is_compressed(set.info.format)) << name;
            continue;
        }
        EXPECT_EQ(outcomes[0], outcomes[1]) << name;
        EXPECT_EQ(statuses[0], statuses[1]) << name;
    }
}

// Every seed is a file the library accepts: a seed that stopped loading would no longer lead the fuzzer past the
// loader. Block-compressed seeds without alpha are converted, so the save is fuzzed too.
TEST(ReliabilityCorpus, EverySeedLoadsAndOpaqueBlockSeedsAreConverted) {
    int converted = 0;
    for (const fs::path& file : corpus("job")) {
        if (file.filename().string().rfind("regress-", 0) == 0) continue;
        const std::vector<uint8_t> data = bytes_of(file);
        ASSERT_TRUE(fuzz::write_whole_file("corpus-seed.dds", data.data(), data.size()));
        SurfaceSet set;
        EXPECT_EQ(load_dds_file(u"corpus-seed.dds", set), S_OK) << file.filename().string();
        const bool convertible = is_compressed(set.info.format) && is_alpha_all_opaque(set);
        set.release();
        const int32_t status = reconvert(u"corpus-seed.dds");
        if (convertible) {
            EXPECT_EQ(status, status_done) << file.filename().string();
            ++converted;
        }
        std::remove("corpus-seed.dds");
    }
    EXPECT_GE(converted, 40);
}

}  // namespace
}  // namespace converter
