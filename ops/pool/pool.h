// The process-wide pool of worker threads that texture walks share.
//
// A walk cuts its work into chunks and hands them to run_chunks, which runs every chunk once: on the calling thread,
// and on up to `threads` - 1 workers of the pool at the same time. The calling thread always takes chunks itself,
// and waits only for chunks a worker has already begun, so a call finishes even when no worker is free.
//
// The pool is made on first need (never while the library is being loaded) and holds at most one worker fewer than
// the processors this process may use, so the busy threads of the process stay at most its processors plus the
// threads that are calling. Workers end after a short idle time. On Windows each worker holds a reference to the
// module it runs in and drops it as it ends (FreeLibraryAndExitThread), so unloading the DLL while workers are
// parked only ends it after they have gone; on Linux the shared library is linked not to be unloaded. Nothing of
// the pool is destroyed at exit, so a process may end while workers wait.
#pragma once

#include <cstdint>

namespace converter {

// Runs run(context, c) for every c in [0, chunks). With `threads` 1 (or one chunk) every chunk runs in order on the
// calling thread. Never allocates and never fails: without workers the calling thread does all the work.
void run_chunks(void (*run)(void* context, uint64_t chunk), void* context, uint64_t chunks, uint32_t threads);

// The thread count of a call: `requested` when not 0, otherwise CONVERTER_THREADS when it holds a whole number from
// 1 up, otherwise the processors this process may use. Never 0.
uint32_t resolve_thread_count(uint32_t requested);

// CONVERTER_THREADS as a whole number from 1 to 65535; 0 when it is unset, 0 or anything else.
uint32_t threads_from_environment();

// The processors this process may use (its affinity), at least 1.
uint32_t usable_processors();

// Workers alive in the pool now, for tests and benchmarks.
uint32_t pool_workers();

}  // namespace converter
