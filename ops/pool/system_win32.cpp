// The pool's system layer on Windows: a slim reader/writer lock and two condition variables (all zero-initialised,
// nothing to destroy), threads that hold a reference to this module, the process's affinity mask.
//
// A worker runs code of the module it was built into (the DLL, or the program when the core is linked into it).
// Its starter takes a reference to that module before the thread exists, and the thread drops it in the same call
// that ends the thread (FreeLibraryAndExitThread), so a host's FreeLibrary while workers are parked leaves the
// module mapped until the last of them has ended, and no thread ever returns into an unloaded module.
#include "ops/pool/system.h"

#include <windows.h>

namespace converter::pool_system {
namespace {

SRWLOCK mutex = SRWLOCK_INIT;
CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE helpers = CONDITION_VARIABLE_INIT;

struct Start {
    void (*body)();
    HMODULE module;
};

// The body and the module reference travel in a small block the thread frees.
DWORD WINAPI thread_main(void* parameter) {
    Start start = *static_cast<Start*>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    start.body();
    FreeLibraryAndExitThread(start.module, 0);
}

}  // namespace

void watch_forks(void (*)()) {}

void lock() { AcquireSRWLockExclusive(&mutex); }
void unlock() { ReleaseSRWLockExclusive(&mutex); }

bool wait_for_work(uint32_t milliseconds) {
    if (SleepConditionVariableSRW(&work, &mutex, milliseconds, 0)) return true;
    return GetLastError() != ERROR_TIMEOUT;
}

void signal_work(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) WakeConditionVariable(&work);
}

void wait_for_helpers() { SleepConditionVariableSRW(&helpers, &mutex, INFINITE, 0); }
void signal_callers() { WakeAllConditionVariable(&helpers); }

bool start_worker(void (*body)()) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&thread_main),
                            &module))
        return false;
    auto* start = static_cast<Start*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Start)));
    if (start == nullptr) {
        FreeLibrary(module);
        return false;
    }
    start->body = body;
    start->module = module;
    // The walks keep a few KiB on the stack; 256 KiB of reserved address space is plenty.
    HANDLE thread = CreateThread(nullptr, 256 * 1024, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        HeapFree(GetProcessHeap(), 0, start);
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

uint32_t processors() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        uint32_t count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

bool environment(const char* name, char* value, size_t size) {
    const DWORD n = GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
    return n != 0 && n < size;
}

}  // namespace converter::pool_system
