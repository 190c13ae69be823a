// The memory a batch's files in flight may hold: a job is admitted only while the bytes that the jobs in progress are
// estimated to hold stay within a budget, so that the run's peak follows the budget and the largest file, not which
// large textures of a collection happen to meet on the workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "texture/surface_set.h"

namespace converter::cli {

// The most a batch's files in flight are estimated to hold: 4 MiB a worker (several small and mid-sized textures,
// or a few large ones at once), at least 64 MiB and at most 256 MiB, and at most an eighth of the machine's memory
// (0 when unknown counts as plenty), but never below 16 MiB.
constexpr uint64_t memory_budget_per_worker = uint64_t{4} << 20;
constexpr uint64_t memory_budget_floor = uint64_t{64} << 20;
constexpr uint64_t memory_budget_ceiling = uint64_t{256} << 20;
uint64_t memory_budget_for(unsigned workers, uint64_t physical_memory);

// What one file's job holds at most, estimated from the file's size before anything of it is read (the size is all
// the batch knows then): the file, its BC1 result and, with a report (`measured`), the original's top level kept for
// the comparison and the converted file read back for it; for the formats converted by default, whose blocks take a
// byte a pixel (BC2, BC3, BC7), the ones that need the most for their size.
uint64_t job_memory_estimate(uint64_t file_size, bool measured);
// The same for an uncompressed texture (--include-uncompressed), once its header says what it loads as: legacy 24-,
// 16- and 8-bit layouts load wider than they are stored (up to four times), so the estimate goes by `loaded_bytes`,
// the bytes of the loaded set (loaded_set_bytes), rather than the file's size.
uint64_t uncompressed_job_memory_estimate(uint64_t loaded_bytes, bool measured);
// The bytes of every surface of a texture of this description as it loads; 0 when it cannot be laid out.
uint64_t loaded_set_bytes(const TextureInfo& info);
// What a look at a file holds at most before it is known to convert (a dry run's whole job): the file.
uint64_t look_memory_estimate(uint64_t file_size);

// Admission: a job is admitted when it fits beside the jobs in progress; one that does not fit even alone is admitted
// once nothing else is in flight, so no file is refused. Smaller jobs that fit may pass the one that has waited
// longest, but only `max_passes` of them in a row: then the others wait until it is admitted, so none waits for
// ever. No job waits while it holds any of the budget (see Admission), so there is no deadlock. Safe on several
// threads at once.
struct MemoryBudget {
    uint64_t limit = memory_budget_ceiling;
    uint64_t max_passes = 64;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t in_flight = 0;     // estimated bytes of the jobs admitted and not yet finished
    uint64_t peak = 0;          // the most in_flight reached
    uint64_t next_ticket = 0;   // the order of asking
    std::set<uint64_t> waiting;  // the tickets not yet admitted
    uint64_t passed = 0;        // jobs admitted while the oldest waiting one waits
};

// Whether the job of `ticket` asking for `bytes` may be admitted now (called under the budget's mutex).
bool may_admit(const MemoryBudget& budget, uint64_t ticket, uint64_t bytes);
void admit(MemoryBudget& budget, uint64_t bytes);
void release(MemoryBudget& budget, uint64_t bytes);

// What a job holds of the budget: admitted when made, released when done. A job asks first for what a look at its
// file needs and, once it is known to convert, for its whole estimate (`change_to`, which gives back what it held
// before waiting, so that no job waits while holding any of the budget).
struct Admission {
    MemoryBudget& budget;
    uint64_t bytes;
    Admission(MemoryBudget& b, uint64_t n) : budget(b), bytes(n) { admit(budget, bytes); }
    ~Admission() { release(budget, bytes); }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    void change_to(uint64_t n) {
        if (n == bytes) return;
        release(budget, bytes);
        bytes = 0;
        admit(budget, n);
        bytes = n;
    }
};

}  // namespace converter::cli
