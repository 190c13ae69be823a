// A file layer with planned faults, for the fault build only (tests/fault/CMakeLists.txt): the same calls as
// platform/file.h, each passed to the system implementation (compiled under the names system_<call>) unless a
// planned fault says that this call fails, or moves fewer bytes than asked for. Faults the operating system cannot be
// made to produce on demand (a short read, a failed seek, a failed close) are injected here. Every call that changes
// the disk also goes through the power-cut model (power_model.h), which does nothing unless its environment asks. Test-only: the state
// below is global, and nothing of it exists in the library as shipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace converter::faults {

enum class Call : uint32_t {
    open_for_reading,
    file_length,
    read,
    seek,
    create,
    copy_permissions,
    write,
    flush,
    mark_for_deletion,
    close_read,     // closing a file opened for reading
    close_written,  // closing a file made by create_file_new
    replace,
    remove,
    open_source,    // opening the file a job converts
    identity,       // the identity of an open file
    path_identity,  // the identity of the file at a path
    rename_new,     // a move that never replaces
    flush_folder,
};
constexpr size_t call_kinds = 18;

const char* call_name(Call call);

// The `nth` call (from 1) of kind `call` since the last plan() fails with Win32 error `error`; with error 0 it
// succeeds but moves fewer bytes than asked for (reads and writes only).
struct Fault {
    Call call;
    uint32_t nth;
    uint32_t error;
};

// Replaces the plan and clears the counts and the trace. At most eight faults.
void plan(const Fault* faults, size_t count);
inline void plan_none() { plan(nullptr, 0); }

// Before the `nth` call (from 1) of kind `call` since the last plan() goes ahead, `action(context)` runs: another
// program's change to a file, made at the one moment a test wants it. One action at a time; plan() clears it.
void plan_action(Call call, uint32_t nth, void (*action)(void* context), void* context);

// Every call made since the last plan(), in order.
size_t trace_length();
Call trace_at(size_t index);

}  // namespace converter::faults
