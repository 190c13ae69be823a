// What the pool needs from the system: one lock with two signals (work for workers, finished chunks for callers),
// detached worker threads, the processors in use and the environment. POSIX and Win32 forms in system_*.cpp; every
// object is statically initialised and never destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace converter::pool_system {

void lock();
void unlock();

// With the lock held: wait for the work signal for at most `milliseconds`; false when the time ran out.
bool wait_for_work(uint32_t milliseconds);
void signal_work(uint32_t count);  // wakes up to `count` waiting workers
// With the lock held: wait until signal_callers.
void wait_for_helpers();
void signal_callers();

// Starts a detached thread that runs body() and then ends. False when the thread could not be made.
bool start_worker(void (*body)());

// Makes the pool survive fork() (POSIX; nothing to do on Windows): the lock is held across the fork, so the child
// inherits a consistent state, and in the child the lock and signals are made anew and `reset_in_child` runs, with
// the lock free, before anything else of the pool. The child has none of the parent's workers. Registered once;
// later calls do nothing.
void watch_forks(void (*reset_in_child)());

uint32_t processors();
// Copies the environment variable `name` with its terminating NUL into `value`; false when it is unset or longer
// than `size` - 1.
bool environment(const char* name, char* value, size_t size);

}  // namespace converter::pool_system
