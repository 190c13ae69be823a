// The batch's memory budget: jobs admitted only while their estimated bytes fit, none refused, none starved.
#include "cli/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace converter::cli {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

TEST(MemoryBudget, TheBudgetFollowsTheWorkersWithinTheMachinesMemory) {
    struct Case {
        unsigned workers;
        uint64_t physical;
        uint64_t budget;
    };
    const Case cases[] = {
        {15, 24 * 1024 * MiB, 64 * MiB},   // the floor: 15 workers ask for 60 MiB
        {40, 24 * 1024 * MiB, 160 * MiB},  // 4 MiB a worker
        {96, 24 * 1024 * MiB, 256 * MiB},  // the ceiling
        {15, 256 * MiB, 32 * MiB},         // an eighth of a small machine
        {15, 64 * MiB, 16 * MiB},          // never below 16 MiB
        {15, 0, 64 * MiB},                 // memory unknown
        {0, 0, 64 * MiB},
    };
    for (const Case& k : cases)
        EXPECT_EQ(memory_budget_for(k.workers, k.physical), k.budget) << k.workers << " workers, " << k.physical;
}

TEST(MemoryBudget, EstimatesCoverTheFileAndGrowWithAReport) {
    const uint64_t size = 5592560;  // a 2048 x 2048 BC3 texture with its mips; measured 13 MB converted with a report
    EXPECT_GE(look_memory_estimate(size), size);
    EXPECT_GE(job_memory_estimate(size, false), look_memory_estimate(size) + size / 2);
    EXPECT_GE(job_memory_estimate(size, true), 13 * 1000 * 1000);
    EXPECT_GT(job_memory_estimate(0, false), 0u);
}

TEST(MemoryBudget, UncompressedTexturesAreEstimatedByWhatTheyLoadAs) {
    // A legacy 8-bit palettised 1024 x 1024 texture, no mips: a 1 MiB file that loads as 4 MiB of RGBA, converted to
    // BC3 (1 MiB) with its whole top level kept for the report (4 MiB) and the result read back (1 MiB).
    TextureInfo info;
    info.width = 1024;
    info.height = 1024;
    info.depth = 1;
    info.array_size = 1;
    info.mip_levels = 1;
    info.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    info.dimension = texture_2d;
    const uint64_t loaded = loaded_set_bytes(info);
    EXPECT_EQ(loaded, 4 * MiB);
    const uint64_t file = 1 * MiB + 128 + 1024;
    EXPECT_GE(uncompressed_job_memory_estimate(loaded, true), (4 + 1 + 4 + 1) * MiB);
    EXPECT_GE(uncompressed_job_memory_estimate(loaded, false), (4 + 1) * MiB);
    EXPECT_GT(uncompressed_job_memory_estimate(loaded, true), job_memory_estimate(file, true));
    info.format = 0;
    EXPECT_EQ(loaded_set_bytes(info), 0u);
}

// Many large jobs on many threads: the estimated bytes in flight never pass the budget, and a job larger than the
// whole budget still runs, alone.
TEST(MemoryBudget, ManyLargeJobsNeverExceedItAndNoneIsRefused) {
    MemoryBudget budget;
    budget.limit = 100;
    std::atomic<uint64_t> held{0}, most{0}, done{0};
    std::atomic<bool> oversize_alone{true};
    constexpr unsigned threads = 16, jobs_each = 300;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (unsigned j = 0; j < jobs_each; ++j) {
                // Sizes from tiny to the budget's whole, and now and then more than it.
                const uint64_t bytes = (t * 7 + j * 13) % 17 == 0 ? 150 : 1 + (t * 31 + j * 17) % 60;
                const Admission admitted(budget, bytes);
                const uint64_t now = held += bytes;
                if (bytes > budget.limit && now != bytes) oversize_alone = false;
                uint64_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                held -= bytes;
                ++done;
            }
        });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(done.load(), uint64_t{threads} * jobs_each);
    EXPECT_TRUE(oversize_alone.load());
    EXPECT_LE(most.load(), 150u);        // one oversize job alone at most
    EXPECT_LE(budget.peak, 150u);
    EXPECT_EQ(budget.in_flight, 0u);
    EXPECT_TRUE(budget.waiting.empty());
}

// A job that does not fit waits; small ones may pass it, but only max_passes of them, then it goes first.
TEST(MemoryBudget, SmallJobsPassAWaitingLargeOneOnlySoOften) {
    MemoryBudget budget;
    budget.limit = 100;
    budget.max_passes = 4;
    admit(budget, 60);
    std::atomic<bool> large_admitted{false};
    std::thread large([&] {
        admit(budget, 50);
        large_admitted = true;
    });
    for (;;) {  // until the large job waits
        std::lock_guard<std::mutex> lock(budget.mutex);
        if (!budget.waiting.empty()) break;
    }
    for (int i = 0; i < 4; ++i) admit(budget, 1);  // these fit beside the 60, and pass
    {
        std::lock_guard<std::mutex> lock(budget.mutex);
        EXPECT_EQ(budget.passed, 4u);
        EXPECT_FALSE(may_admit(budget, budget.next_ticket, 1));  // a fifth would wait for the large one
        EXPECT_FALSE(large_admitted.load());
    }
    release(budget, 60);
    large.join();
    EXPECT_TRUE(large_admitted.load());
    EXPECT_EQ(budget.in_flight, 54u);
    EXPECT_EQ(budget.passed, 0u);
    release(budget, 4);
    release(budget, 50);
    EXPECT_EQ(budget.in_flight, 0u);
}

// Raising a held admission gives back what was held before waiting: two jobs that each hold a look's share and
// both ask for more than is left never wait on each other.
TEST(MemoryBudget, RaisingAnAdmissionNeverDeadlocks) {
    MemoryBudget budget;
    budget.limit = 100;
    std::vector<std::thread> pool;
    std::atomic<int> done{0};
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&] {
            for (int j = 0; j < 200; ++j) {
                Admission held(budget, 40);
                held.change_to(90);
                ++done;
            }
        });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(done.load(), 1600);
    EXPECT_EQ(budget.in_flight, 0u);
    EXPECT_LE(budget.peak, 100u);
}

}  // namespace
}  // namespace converter::cli
