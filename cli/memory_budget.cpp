#include "cli/memory_budget.h"

#include <algorithm>

namespace converter::cli {

uint64_t memory_budget_for(unsigned workers, uint64_t physical_memory) {
    const uint64_t wanted =
        std::clamp<uint64_t>(memory_budget_per_worker * workers, memory_budget_floor, memory_budget_ceiling);
    if (physical_memory == 0) return wanted;
    return std::max<uint64_t>(uint64_t{16} << 20, std::min(wanted, physical_memory / 8));
}

uint64_t job_memory_estimate(uint64_t file_size, bool measured) {
    // In eighths of the file's size: the file (8) and its BC1 result (4: half the bytes of a BC2, BC3 or BC7 source);
    // with a report, the original's top level kept for the comparison (6: three quarters of a mip chain) and the
    // converted file read back for it (4). The vector kernels decode and encode a block row at a time, so no whole
    // image is held. A 2048 x 2048 BC3 texture with its mips (5.6 MB) measured 13 MB converted with a report, and is
    // estimated at 15.6 MB.
    const uint64_t eighths = measured ? 8 + 4 + 6 + 4 : 8 + 4;
    return file_size / 8 * eighths + look_memory_estimate(0);
}

uint64_t uncompressed_job_memory_estimate(uint64_t loaded_bytes, bool measured) {
    // In eighths of the loaded set: the set (8) and its BC1 or BC3 result (4: half the bytes of 16-bit pixels); with
    // a report, the original's top level as it loads (8: all of it when there are no mips) and the result read back
    // (4).
    const uint64_t eighths = measured ? 8 + 4 + 8 + 4 : 8 + 4;
    return loaded_bytes / 8 * eighths + look_memory_estimate(0);
}

uint64_t loaded_set_bytes(const TextureInfo& info) {
    uint64_t count = 0;
    uint64_t bytes = 0;
    return compute_set_size(info, pitch_none, count, bytes) ? bytes : 0;
}

uint64_t look_memory_estimate(uint64_t file_size) {
    return file_size + (uint64_t{256} << 10);  // and the job's small buffers, the look at the first block rows
}

bool may_admit(const MemoryBudget& budget, uint64_t ticket, uint64_t bytes) {
    const bool fits = budget.in_flight == 0 || budget.in_flight + bytes <= budget.limit;
    const bool oldest = budget.waiting.empty() || *budget.waiting.begin() == ticket;
    return fits && (oldest || budget.passed < budget.max_passes);
}

void admit(MemoryBudget& budget, uint64_t bytes) {
    std::unique_lock<std::mutex> lock(budget.mutex);
    const uint64_t ticket = budget.next_ticket++;
    budget.waiting.insert(ticket);
    budget.changed.wait(lock, [&] { return may_admit(budget, ticket, bytes); });
    budget.passed = *budget.waiting.begin() == ticket ? 0 : budget.passed + 1;
    budget.waiting.erase(ticket);
    budget.in_flight += bytes;
    budget.peak = std::max(budget.peak, budget.in_flight);
    budget.changed.notify_all();  // a newly oldest job, or one that may no longer pass, waits on other terms
}

void release(MemoryBudget& budget, uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(budget.mutex);
        budget.in_flight -= bytes;
    }
    budget.changed.notify_all();
}

}  // namespace converter::cli
