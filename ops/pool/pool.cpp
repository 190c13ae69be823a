// The pool: a list of calls that still have chunks to hand out, a count of workers, and workers that take chunks
// from the first call that may still use a helper. Every field below is read and written with the lock held, except
// a call's chunk counter, which its threads claim chunks from.
#include "ops/pool/pool.h"
#include "ops/pool/system.h"

#include <algorithm>
#include <atomic>

namespace converter {
namespace {

// A worker with nothing to do for this long ends; a call that comes later starts workers again.
constexpr uint32_t idle_milliseconds = 500;
// An upper bound on the pool whatever the processor count says.
constexpr uint32_t most_workers = 255;

struct Call {
    void (*run)(void*, uint64_t) = nullptr;
    void* context = nullptr;
    uint64_t chunks = 0;
    std::atomic<uint64_t> next{0};  // the next chunk to claim
    uint32_t helpers_allowed = 0;   // workers that may join this call
    uint32_t helpers_joined = 0;
    uint32_t helpers_running = 0;   // joined and not yet left; the caller returns only when this is 0
    bool listed = false;
    Call* later = nullptr;          // the next call in the list
};

struct Pool {
    Call* first = nullptr;
    uint32_t workers = 0;   // alive, counting those still to be started
    uint32_t idle = 0;      // waiting for work
    uint32_t to_start = 0;  // counted in `workers` but not started yet
};

constinit Pool pool{};

void worker();

// Runs chunks of `call` until none is left to claim.
void drain(Call& call) {
    for (uint64_t c = call.next.fetch_add(1, std::memory_order_relaxed); c < call.chunks;
         c = call.next.fetch_add(1, std::memory_order_relaxed))
        call.run(call.context, c);
}

void unlist(Call& call) {
    if (!call.listed) return;
    for (Call** link = &pool.first; *link != nullptr; link = &(*link)->later)
        if (*link == &call) {
            *link = call.later;
            break;
        }
    call.listed = false;
}

// With the lock held: the first listed call that has chunks left and room for a helper. Calls with no chunks left
// leave the list on the way.
Call* call_needing_help() {
    Call** link = &pool.first;
    while (*link != nullptr) {
        Call* call = *link;
        if (call->next.load(std::memory_order_relaxed) >= call->chunks) {
            *link = call->later;
            call->listed = false;
            continue;
        }
        if (call->helpers_joined < call->helpers_allowed) return call;
        link = &call->later;
    }
    return nullptr;
}

// Starts up to two of the workers still to be started. A caller starts the first ones and every new worker two
// more, so a dozen workers start in a few steps, each while the threads before it already take chunks.
void start_more() {
    pool_system::lock();
    const uint32_t n = std::min(pool.to_start, 2u);
    pool.to_start -= n;
    pool_system::unlock();
    uint32_t failed = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!pool_system::start_worker(worker)) ++failed;
    if (failed > 0) {
        pool_system::lock();
        pool.workers -= failed;
        pool_system::unlock();
    }
}

void worker() {
    start_more();
    pool_system::lock();
    for (;;) {
        if (Call* call = call_needing_help()) {
            ++call->helpers_joined;
            ++call->helpers_running;
            pool_system::unlock();
            drain(*call);
            pool_system::lock();
            // The caller may return as soon as this reaches 0; `call` is not touched after the unlock.
            if (--call->helpers_running == 0) pool_system::signal_callers();
            continue;
        }
        ++pool.idle;
        const bool woken = pool_system::wait_for_work(idle_milliseconds);
        --pool.idle;
        if (!woken && call_needing_help() == nullptr) break;
    }
    --pool.workers;
    pool_system::unlock();
}

// In a child made by fork() only the forking thread exists: no worker, and no call of another thread.
void reset_after_fork() { pool = Pool{}; }

}  // namespace

void run_chunks(void (*run)(void* context, uint64_t chunk), void* context, uint64_t chunks, uint32_t threads) {
    if (threads <= 1 || chunks <= 1) {
        for (uint64_t c = 0; c < chunks; ++c) run(context, c);
        return;
    }
    Call call;
    call.run = run;
    call.context = context;
    call.chunks = chunks;
    // One processor is the calling thread's.
    const uint32_t capacity = std::min(most_workers, usable_processors() - 1);

    pool_system::watch_forks(reset_after_fork);
    pool_system::lock();
    call.helpers_allowed = static_cast<uint32_t>(std::min<uint64_t>({threads - 1u, chunks - 1, capacity}));
    if (call.helpers_allowed > 0) {
        call.listed = true;
        call.later = pool.first;
        pool.first = &call;
        // Idle workers first; new ones only for the helpers they cannot give.
        const uint32_t waking = std::min(call.helpers_allowed, pool.idle);
        const uint32_t room = capacity > pool.workers ? capacity - pool.workers : 0;
        const uint32_t starting = std::min(call.helpers_allowed - waking, room);
        pool.workers += starting;
        pool.to_start += starting;
        if (waking > 0) pool_system::signal_work(waking);
    }
    pool_system::unlock();

    start_more();
    drain(call);

    pool_system::lock();
    unlist(call);
    while (call.helpers_running > 0) pool_system::wait_for_helpers();
    pool_system::unlock();
}

uint32_t threads_from_environment() {
    char text[16];
    if (!pool_system::environment("CONVERTER_THREADS", text, sizeof text) || text[0] == '\0') return 0;
    uint32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
        if (value > 65535) return 0;
    }
    return value;
}

uint32_t resolve_thread_count(uint32_t requested) {
    if (requested != 0) return requested;
    if (const uint32_t given = threads_from_environment(); given != 0) return given;
    return usable_processors();
}

uint32_t usable_processors() { return std::max(1u, pool_system::processors()); }

uint32_t pool_workers() {
    pool_system::lock();
    const uint32_t workers = pool.workers;
    pool_system::unlock();
    return workers;
}

}  // namespace converter
