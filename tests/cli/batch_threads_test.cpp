// How the tool divides the machine between the files it converts at once and the threads inside each file.
#include "cli/batch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace converter::cli {
namespace {

TEST(BatchThreads, TheMachineIsDividedBetweenFilesInProgressAndThreadsInsideEach) {
    struct Case {
        uint32_t processors;
        size_t workers, unfinished;
        uint32_t threads;
    };
    const Case cases[] = {
        {15, 15, 1, 15},   // one big file alone uses every processor
        {15, 15, 50, 1},   // many files: one thread each, never more than the machine
        {15, 8, 50, 1},    // -j 8 on 15 processors: 8 files of 1 thread
        {15, 4, 50, 3},    // -j 4: 4 files of 3 threads
        {15, 15, 3, 5},    // the last three files share the machine
        {15, 1, 50, 15},   // -j 1: every file uses every processor
        {1, 8, 50, 1},     // one processor
        {15, 15, 0, 15},   // nothing unfinished counts as one file
        {64, 3, 2, 32},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(threads_per_file(k.processors, k.workers, k.unfinished), k.threads)
            << k.processors << " processors, -j " << k.workers << ", " << k.unfinished << " files left";
        // Together the files in progress never ask for more threads than the machine has (or one each).
        const size_t at_once = std::max<size_t>(1, std::min(k.workers, k.unfinished));
        EXPECT_LE(threads_per_file(k.processors, k.workers, k.unfinished) * at_once,
                  std::max<size_t>(k.processors, at_once));
    }
}

}  // namespace
}  // namespace converter::cli
