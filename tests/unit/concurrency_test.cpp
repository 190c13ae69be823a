// Many jobs at once: the library keeps no state between calls but the worker pool, so jobs on different files
// running together on many threads must each give exactly the status and the bytes that the same job gives alone
// on one thread, while their large textures share the pool. Built once more with ThreadSanitizer, which then also
// sees any data race between the jobs and the pool's workers.
#include "converter/job.h"
#include "ops/pool/pool.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Larger textures, so that jobs overlap through every stage, not only the load.
Bytes block_texture(const char (&code)[5], uint32_t w, uint32_t h, uint32_t mips, uint32_t seed) {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc(code);
    f.width = w;
    f.height = h;
    f.mips = mips;
    Bytes file = test::dds_front(f);
    std::mt19937 rng(seed);
    const bool dxt1 = code[3] == '1';
    for (uint32_t m = 0; m < mips; ++m) {
        const uint32_t mw = std::max(1u, w >> m), mh = std::max(1u, h >> m);
        const uint32_t blocks = ((mw + 3) / 4) * ((mh + 3) / 4);
        for (uint32_t b = 0; b < blocks; ++b) {
            uint16_t c0 = uint16_t(rng()), c1 = uint16_t(rng());
            if (c0 <= c1) std::swap(c0, c1);
            if (c0 == c1) c0 |= 1, c1 &= ~1;
            const Bytes colour = test::color_block(c0, c1, uint8_t(rng() & 3));
            if (dxt1)
                test::append(file, colour);
            else if (code[3] == '3')
                test::append(file, test::bc2_block_uniform(15, colour));
            else {
                const uint8_t codes[16] = {};
                test::append(file, test::bc3_block(255, 255, codes, colour));
            }
        }
    }
    return file;
}

std::vector<Bytes> inputs() {
    std::vector<Bytes> files;
    // Every kind of file from the fuzz seeds: every block format and shape, files that are skipped, refused or
    // left alone.
    std::vector<fs::path> seeds;
    for (const auto& e : fs::directory_iterator(fs::path(CONVERTER_SOURCE_DIR) / "fuzz" / "corpus" / "job"))
        if (e.is_regular_file()) seeds.push_back(e.path());
    std::sort(seeds.begin(), seeds.end());
    for (const fs::path& p : seeds) files.push_back(test::read_file(p.string()));
    files.push_back(block_texture("DXT1", 256, 128, 8, 1));
    files.push_back(block_texture("DXT3", 128, 256, 9, 2));
    files.push_back(block_texture("DXT5", 200, 120, 8, 3));
    files.push_back(block_texture("DXT5", 64, 64, 1, 4));
    // Large enough to be shared among the pool's workers.
    files.push_back(block_texture("DXT3", 1024, 1024, 11, 5));
    files.push_back(block_texture("DXT1", 2048, 260, 12, 6));
    files.push_back(Bytes(300, 0x44));  // not a DDS file
    return files;
}

std::string job_name(size_t file, size_t copy) {
    return "concurrent_" + std::to_string(file) + "_" + std::to_string(copy) + ".dds";
}

TEST(Concurrency, JobsOnManyThreadsGiveTheSingleThreadedResultForEveryFile) {
    const std::vector<Bytes> files = inputs();
    ASSERT_GT(files.size(), 60u);

    // Alone, one after the other.
    std::vector<int32_t> expected_status(files.size());
    std::vector<Bytes> expected_bytes(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = job_name(i, 0);
        ASSERT_TRUE(test::write_file(name, files[i]));
        JobOptions alone;
        alone.threads = 1;
        expected_status[i] = run_job(test::u16(name).c_str(), alone, nullptr);
        expected_bytes[i] = test::read_file(name);
        std::remove(name.c_str());
    }
    size_t converted = 0;
    for (size_t i = 0; i < files.size(); ++i) converted += expected_bytes[i] != files[i];
    EXPECT_GT(converted, 40u);

    // Together: every file in several copies, the copies of one file far apart in the queue, so that many
    // different files are in flight at any moment.
    constexpr size_t copies = 3;
    const size_t threads = std::max(8u, std::thread::hardware_concurrency());
    const size_t jobs = files.size() * copies;
    for (size_t j = 0; j < jobs; ++j)
        ASSERT_TRUE(test::write_file(job_name(j % files.size(), j / files.size()), files[j % files.size()]));
    std::vector<int32_t> status(jobs, -1);
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t j = next++; j < jobs; j = next++)
                status[j] = reconvert(test::u16(job_name(j % files.size(), j / files.size())).c_str());
        });
    for (std::thread& t : pool) t.join();

    for (size_t j = 0; j < jobs; ++j) {
        const size_t i = j % files.size();
        const std::string name = job_name(i, j / files.size());
        EXPECT_EQ(status[j], expected_status[i]) << "file " << i << ", copy " << j / files.size();
        EXPECT_TRUE(test::read_file(name) == expected_bytes[i]) << "file " << i << ", copy " << j / files.size();
        std::remove(name.c_str());
    }
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string left = e.path().filename().string();
        EXPECT_FALSE(left.rfind("concurrent_", 0) == 0) << left << " was left behind";
    }
}

#if defined(__linux__)
size_t threads_alive() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
    return n;
}

// Eight host threads each converting its own copies of a large texture, every call free to use the pool: each file
// ends as the one-thread job leaves it, and the process never holds more than its processors plus the callers'
// threads (plus what the process held before: its main thread, the watching thread, a sanitizer's own threads).
TEST(Concurrency, HostThreadsSharingThePoolStayWithinProcessorsPlusCallers) {
    // Workers of earlier tests end first (a generous bound; not a timing test).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool_workers() != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(pool_workers(), 0u);
    const Bytes file = block_texture("DXT5", 1024, 1024, 11, 7);
    ASSERT_TRUE(test::write_file("shared_expected.dds", file));
    JobOptions alone;
    alone.threads = 1;
    ASSERT_EQ(run_job(u"shared_expected.dds", alone, nullptr), 0);
    const Bytes expected = test::read_file("shared_expected.dds");
    std::remove("shared_expected.dds");

    constexpr size_t callers = 8, rounds = 3;
    std::atomic<bool> running{true};
    std::atomic<size_t> most{0};
    std::atomic<size_t> before{0};  // counted once the watcher runs (ThreadSanitizer starts a thread of its own then)
    std::thread watcher([&] {
        before = threads_alive();
        while (running) {
            const size_t now = threads_alive();
            if (now > most) most = now;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    while (before == 0) std::this_thread::yield();
    std::vector<std::thread> hosts;
    std::vector<int> wrong(callers, 0);
    for (size_t t = 0; t < callers; ++t)
        hosts.emplace_back([&, t] {
            const std::string name = "shared_" + std::to_string(t) + ".dds";
            for (size_t r = 0; r < rounds; ++r) {
                if (!test::write_file(name, file)) ++wrong[t];
                if (run_job(test::u16(name).c_str(), JobOptions{}, nullptr) != 0) ++wrong[t];
                if (test::read_file(name) != expected) ++wrong[t];
            }
            std::remove(name.c_str());
        });
    for (std::thread& h : hosts) h.join();
    running = false;
    watcher.join();
    for (size_t t = 0; t < callers; ++t) EXPECT_EQ(wrong[t], 0) << "host thread " << t;
    EXPECT_LE(most.load(), before + callers + (usable_processors() - 1));
    EXPECT_LE(pool_workers(), usable_processors() - 1);
}
#endif

}  // namespace
}  // namespace converter
