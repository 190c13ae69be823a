// The pool's system layer on POSIX: one mutex and two condition variables with static initialisers, detached
// threads, the process's CPU affinity.
#include "ops/pool/system.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace converter::pool_system {
namespace {

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t work = PTHREAD_COND_INITIALIZER;
pthread_cond_t helpers = PTHREAD_COND_INITIALIZER;

std::atomic<void (*)()> child_reset{nullptr};
pthread_once_t fork_watch = PTHREAD_ONCE_INIT;

void before_fork() { pthread_mutex_lock(&mutex); }
void after_fork_in_parent() { pthread_mutex_unlock(&mutex); }
// Only the forking thread lives on in the child: the parent's workers and their waits are gone, so the lock and both
// signals start afresh instead of carrying waiters that no longer exist.
void after_fork_in_child() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&work, nullptr);
    pthread_cond_init(&helpers, nullptr);
    if (void (*reset)() = child_reset.load(std::memory_order_acquire)) reset();
}
void register_fork_handlers() { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); }

void* thread_main(void* body) {
    reinterpret_cast<void (*)()>(body)();
    return nullptr;
}

}  // namespace

void lock() { pthread_mutex_lock(&mutex); }
void unlock() { pthread_mutex_unlock(&mutex); }

bool wait_for_work(uint32_t milliseconds) {
    // The real-time clock, which every pthread implementation and sanitizer knows; a clock step only lengthens or
    // shortens one idle wait.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&work, &mutex, &until) != ETIMEDOUT;
}

void signal_work(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) pthread_cond_signal(&work);
}

void wait_for_helpers() { pthread_cond_wait(&helpers, &mutex); }
void signal_callers() { pthread_cond_broadcast(&helpers); }

bool start_worker(void (*body)()) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The walks keep a few KiB on the stack; 1 MiB of address space leaves room for the sanitizers.
    pthread_attr_setstacksize(&attributes, 1024 * 1024);
    pthread_t thread;
    const bool made = pthread_create(&thread, &attributes, thread_main, reinterpret_cast<void*>(body)) == 0;
    pthread_attr_destroy(&attributes);
    return made;
}

void watch_forks(void (*reset_in_child)()) {
    // Every caller passes the same function; it is in place before the handlers exist.
    child_reset.store(reset_in_child, std::memory_order_release);
    pthread_once(&fork_watch, register_fork_handlers);
}

uint32_t processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<uint32_t>(CPU_COUNT(&set));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

bool environment(const char* name, char* value, size_t size) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    size_t n = 0;
    for (; text[n] != '\0'; ++n)
        if (n + 1 >= size) return false;
    for (size_t i = 0; i <= n; ++i) value[i] = text[i];
    return true;
}

}  // namespace converter::pool_system
