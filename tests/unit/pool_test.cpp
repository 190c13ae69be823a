// The process-wide worker pool: every chunk runs exactly once, a call never uses more threads than it may nor the
// pool more workers than the processors allow, callers on many threads (and calls made from inside a chunk) all
// finish, idle workers end, and the thread count follows the option and CONVERTER_THREADS. ThreadSanitizer runs
// these too.
#include "ops/pool/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace converter {
namespace {

struct Counted {
    std::vector<std::atomic<uint32_t>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    explicit Counted(uint64_t chunks) : runs(chunks) {}
};

void count_chunk(void* context, uint64_t chunk) {
    auto& c = *static_cast<Counted*>(context);
    c.runs[chunk].fetch_add(1);
    std::lock_guard<std::mutex> hold(c.mutex);
    c.threads.insert(std::this_thread::get_id());
}

TEST(Pool, EveryChunkRunsOnceOnNoMoreThreadsThanAllowed) {
    struct Case {
        uint64_t chunks;
        uint32_t threads;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {2, 2}, {3, 64}, {1000, 2}, {1000, 4}, {20000, 1000}, {777, 1}};
    const uint32_t processors = usable_processors();
    for (const Case& k : cases) {
        Counted counted(k.chunks);
        run_chunks(count_chunk, &counted, k.chunks, k.threads);
        for (uint64_t c = 0; c < k.chunks; ++c)
            ASSERT_EQ(counted.runs[c].load(), 1u) << "chunk " << c << " of " << k.chunks << ", " << k.threads;
        EXPECT_LE(counted.threads.size(), std::min(k.threads, processors)) << k.chunks << " chunks, " << k.threads;
        EXPECT_LE(pool_workers(), processors - 1);
    }
}

TEST(Pool, OneThreadRunsEveryChunkInOrderOnTheCaller) {
    struct Order {
        std::vector<uint64_t> seen;
        std::thread::id caller = std::this_thread::get_id();
        bool elsewhere = false;
    } order;
    run_chunks(
        [](void* context, uint64_t chunk) {
            auto& o = *static_cast<Order*>(context);
            o.seen.push_back(chunk);
            o.elsewhere |= std::this_thread::get_id() != o.caller;
        },
        &order, 500, 1);
    ASSERT_EQ(order.seen.size(), 500u);
    for (uint64_t c = 0; c < 500; ++c) EXPECT_EQ(order.seen[c], c);
    EXPECT_FALSE(order.elsewhere);
}

// Many host threads call at once, some from inside a chunk of their own call (as a host's own worker would): every
// call finishes, and the threads busy at any moment stay at most the processors plus the callers.
struct Busy {
    std::atomic<uint32_t> now{0};
    std::atomic<uint32_t> most{0};
    std::atomic<uint64_t> chunks_run{0};
};

void busy_chunk(void* context, uint64_t) {
    auto& b = *static_cast<Busy*>(context);
    const uint32_t now = b.now.fetch_add(1) + 1;
    uint32_t most = b.most.load();
    while (now > most && !b.most.compare_exchange_weak(most, now)) {
    }
    volatile uint32_t spin = 0;
    for (int i = 0; i < 2000; ++i) spin = spin + 1;
    b.chunks_run.fetch_add(1);
    b.now.fetch_sub(1);
}

struct Nested {
    Busy* busy;
};

void nesting_chunk(void* context, uint64_t chunk) {
    Busy& busy = *static_cast<Nested*>(context)->busy;
    if (chunk % 8 == 0) run_chunks(busy_chunk, &busy, 16, 4);
    busy_chunk(&busy, chunk);
}

TEST(Pool, ManyCallersAtOnceAllFinishWithoutOversubscribing) {
    constexpr uint32_t callers = 12;
    constexpr int rounds = 20;
    Busy busy;
    std::vector<std::thread> hosts;
    for (uint32_t t = 0; t < callers; ++t)
        hosts.emplace_back([&busy, t] {
            for (int r = 0; r < rounds; ++r) {
                if (t % 3 == 0) {
                    Nested nested{&busy};
                    run_chunks(nesting_chunk, &nested, 64, 0xFFFFFFFFu);
                } else {
                    run_chunks(busy_chunk, &busy, 200, t % 2 == 0 ? 3 : 0xFFFFFFFFu);
                }
            }
        });
    for (std::thread& h : hosts) h.join();
    // Nesting callers run 64 chunks and 8 inner calls of 16 per round; the others 200.
    const uint64_t nesting = (callers + 2) / 3, plain = callers - nesting;
    EXPECT_EQ(busy.chunks_run.load(), nesting * rounds * (64 + 8 * 16) + plain * rounds * 200);
    EXPECT_LE(busy.most.load(), usable_processors() - 1 + callers);
    EXPECT_LE(pool_workers(), usable_processors() - 1);
}

// Workers that have nothing to do end by themselves (a generous bound: this is not a timing test).
TEST(Pool, IdleWorkersEnd) {
    Counted counted(4000);
    run_chunks(count_chunk, &counted, 4000, 8);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool_workers() != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool_workers(), 0u);
    // And a later call starts them again.
    Counted again(4000);
    run_chunks(count_chunk, &again, 4000, 8);
    for (uint64_t c = 0; c < 4000; ++c) ASSERT_EQ(again.runs[c].load(), 1u);
}

void set_threads_variable(const char* value) {
#if defined(_WIN32)
    _putenv_s("CONVERTER_THREADS", value == nullptr ? "" : value);
#else
    if (value == nullptr)
        unsetenv("CONVERTER_THREADS");
    else
        setenv("CONVERTER_THREADS", value, 1);
#endif
}

#if !defined(_WIN32)
// A host that forks after using the library: the child has none of the parent's workers, and its calls must neither
// wait for them nor block on a lock or signal the parent left behind. The parent keeps calls running on other
// threads while it forks, so the pool is busy (its lock taken, workers waiting or in chunks) at the moment of fork.
TEST(Pool, AForkedChildStartsAFreshPool) {
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: the pool has no workers";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not support starting threads in the child of a multi-threaded fork";
#elif defined(__SANITIZE_ADDRESS__)
    // Seen with GCC 12: the child allocates while an allocator lock is still held by a parent thread it lacks.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe here: the child can block in its own malloc";
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t)
        busy.emplace_back([&] {
            while (!stop.load()) {
                Counted counted(256);
                run_chunks(count_chunk, &counted, 256, 8);
            }
        });
    std::string failure;
    for (int round = 0; round < 20 && failure.empty(); ++round) {
        const pid_t pid = fork();
        if (pid < 0) {
            failure = "fork failed";
            break;
        }
        if (pid == 0) {
            alarm(20);  // a hang ends the child with SIGALRM, which the parent reports
            for (int call = 0; call < 5; ++call) {
                Counted counted(1000);
                run_chunks(count_chunk, &counted, 1000, 8);
                for (uint64_t c = 0; c < 1000; ++c)
                    if (counted.runs[c].load() != 1) _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            failure = "waitpid failed";
        else if (!WIFEXITED(status))
            failure = "round " + std::to_string(round) + ": the child was ended by signal " +
                      std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        else if (WEXITSTATUS(status) != 0)
            failure = "round " + std::to_string(round) + ": a chunk did not run exactly once in the child";
    }
    stop.store(true);
    for (std::thread& t : busy) t.join();
    EXPECT_TRUE(failure.empty()) << failure;
}
#endif

TEST(Pool, ThreadCountFollowsTheOptionThenTheEnvironment) {
    const uint32_t all = usable_processors();
    struct Case {
        const char* variable;  // null: unset
        uint32_t requested;
        uint32_t expected;     // 0: every usable processor
    };
    const Case cases[] = {
        {nullptr, 0, 0}, {"1", 0, 1}, {"3", 0, 3}, {"64", 0, 64}, {"0", 0, 0}, {"", 0, 0}, {"-2", 0, 0},
        {"2x", 0, 0}, {" 2", 0, 0}, {"99999999999", 0, 0}, {"65536", 0, 0}, {"65535", 0, 65535},
        {"1", 5, 5}, {nullptr, 2, 2}, {"8", 1, 1},
    };
    for (const Case& k : cases) {
        set_threads_variable(k.variable);
        EXPECT_EQ(resolve_thread_count(k.requested), k.expected == 0 ? all : k.expected)
            << (k.variable ? k.variable : "(unset)") << ", requested " << k.requested;
    }
    set_threads_variable(nullptr);
    EXPECT_GE(all, 1u);
}

}  // namespace
}  // namespace converter
