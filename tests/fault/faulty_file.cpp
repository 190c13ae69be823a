// The file layer with planned faults (see faulty_file.h). Compiled into the core of the fault build in place of the
// public names of platform/posix_file.cpp, whose functions that build renames to system_<name>.
#include "faulty_file.h"
#include "power_model.h"

#include "platform/file.h"

namespace converter {

// Puts a layer between the program and its real file functions, so that a test can make a chosen
// call fail, move too few bytes or run a callback first. A test calls plan() and perhaps
// plan_action(), runs the code under test, then reads the trace. Each wrapper asks take() what to
// do with its call: a planned error is returned at once, except by close_file, and otherwise the
// system_ function does the work. Wrappers that change the disk tell the power model beforehand,
// and some report what really succeeded afterwards. One global state holds plan, counts, trace and
// action.
uint32_t system_open_file_for_reading(const char16_t* path, FileHandle& file);
uint32_t system_get_file_length(const FileHandle& file, uint64_t& length);
uint32_t system_read_file(const FileHandle& file, void* buffer, uint32_t count, uint32_t& bytes_read);
uint32_t system_read_file_at(const FileHandle& file, uint64_t offset, void* buffer, uint32_t count,
                             uint32_t& bytes_read);
uint32_t system_seek_file(const FileHandle& file, uint64_t offset);
uint32_t system_create_file_new(const char16_t* path, FileHandle& file);
uint32_t system_copy_file_permissions(const FileHandle& file, const char16_t* model);
uint32_t system_write_file(const FileHandle& file, const void* buffer, uint32_t count, uint32_t& bytes_written);
uint32_t system_flush_file(const FileHandle& file);
uint32_t system_mark_file_for_deletion(FileHandle& file);
uint32_t system_close_file(FileHandle& file);
uint32_t system_replace_file(const char16_t* from, const char16_t* to, const FileIdentity* expected, uint32_t flags);
uint32_t system_open_source_file(const char16_t* path, FileHandle& file, char16_t*& target);
uint32_t system_get_file_identity(const FileHandle& file, FileIdentity& identity);
uint32_t system_get_path_identity(const char16_t* path, FileIdentity& identity);
uint32_t system_delete_file(const char16_t* path);
uint32_t system_rename_file_new(const char16_t* from, const char16_t* to);
uint32_t system_flush_folder(const char16_t* path);

namespace faults {
namespace {

// plan() silently drops the faults beyond this number.
constexpr size_t max_faults = 8;
// Calls past these 65536 are still counted and can still be hit by a fault, but they are not
// recorded.
constexpr size_t max_trace = 1 << 16;

struct State {
    Fault planned[max_faults];
    size_t planned_count = 0;
    // Indexed by the value of Call, so call_kinds must grow with the enum or the last kinds would
    // count outside the array.
    uint32_t calls[call_kinds] = {};
    Call trace[max_trace];
    size_t trace_length = 0;
    Call action_call = Call::open_for_reading;
    uint32_t action_nth = 0;  // 0: no action
    void (*action)(void*) = nullptr;
    void* action_context = nullptr;
};
// Static storage suits its size: the trace alone takes 65536 entries of 4 bytes, 256 KiB.
State state;

struct Taken {
    // Kept apart from error because 0 is itself a planned outcome, the short transfer.
    bool hit = false;
    uint32_t error = 0;  // 0 with hit: a short transfer
};

// Counts the call, records it and says whether a planned fault falls on it.
Taken take(Call call) {
    // Incremented before use, so the first call of a kind after plan() has nth 1, as Fault and
    // plan_action() number them.
    const uint32_t nth = ++state.calls[static_cast<size_t>(call)];
    if (state.trace_length < max_trace) state.trace[state.trace_length++] = call;
    if (state.action != nullptr && state.action_call == call && state.action_nth == nth) {
        void (*action)(void*) = state.action;
        // Cleared before the action runs, so file calls made by the action through this layer
        // cannot start it again.
        state.action = nullptr;  // once
        action(state.action_context);
    }
    // Runs after the action, so a call can have both an action and a fault. Faults are not used
    // up, but each matches once because the count moves on. With two faults for the same call and
    // nth, the first in the plan wins.
    for (size_t i = 0; i < state.planned_count; ++i)
        if (state.planned[i].call == call && state.planned[i].nth == nth) return Taken{true, state.planned[i].error};
    return Taken{};
}

// Fewer bytes than asked for: half, and at least one fewer.
uint32_t shortened(uint32_t count) { return count / 2; }

}  // namespace

const char* call_name(Call call) {
    switch (call) {
    case Call::open_for_reading: return "open for reading";
    case Call::file_length: return "file length";
    case Call::read: return "read";
    case Call::seek: return "seek";
    case Call::create: return "create";
    case Call::copy_permissions: return "copy permissions";
    case Call::write: return "write";
    case Call::flush: return "flush";
    case Call::mark_for_deletion: return "mark for deletion";
    case Call::close_read: return "close after reading";
    case Call::close_written: return "close after writing";
    case Call::replace: return "replace";
    case Call::remove: return "delete";
    case Call::open_source: return "open the file to convert";
    case Call::identity: return "identity of an open file";
    case Call::path_identity: return "identity at a path";
    case Call::rename_new: return "rename to a new name";
    case Call::flush_folder: return "flush a folder";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "?";
}

void plan(const Fault* faults, size_t count) {
    state.planned_count = 0;
    // With a count of 0 the pointer is never read, which lets plan_none() pass null.
    for (size_t i = 0; i < count && i < max_faults; ++i) state.planned[state.planned_count++] = faults[i];
    for (uint32_t& c : state.calls) c = 0;
    // Only the length is reset, so a test must copy the trace it wants before it plans again.
    state.trace_length = 0;
    state.action = nullptr;
    state.action_nth = 0;
}

void plan_action(Call call, uint32_t nth, void (*action)(void* context), void* context) {
    // The counts are not reset here, so nth is still measured from the last plan(). Call this
    // after plan(), which would otherwise clear the action, and before the nth call is made. A
    // second action replaces the first.
    state.action_call = call;
    state.action_nth = nth;
    state.action = action;
    state.action_context = context;
}

size_t trace_length() { return state.trace_length; }
// The index is not checked and must be below trace_length().
Call trace_at(size_t index) { return state.trace[index]; }

}  // namespace faults

using faults::Call;

uint32_t open_file_for_reading(const char16_t* path, FileHandle& file) {
    if (const auto t = faults::take(Call::open_for_reading); t.hit) {
        // Resets the handle so the caller is not left with an old one. The planned error should be
        // nonzero here, because 0 would report success with nothing opened.
        file = FileHandle{};
        return t.error;
    }
    return system_open_file_for_reading(path, file);
}

uint32_t get_file_length(const FileHandle& file, uint64_t& length) {
    // On a planned failure `length` is not written.
    if (const auto t = faults::take(Call::file_length); t.hit) return t.error;
    return system_get_file_length(file, length);
}

uint32_t read_file(const FileHandle& file, void* buffer, uint32_t count, uint32_t& bytes_read) {
    const auto t = faults::take(Call::read);
    if (t.hit && t.error != 0) {
        bytes_read = 0;
        return t.error;
    }
    // A short read is a real read of half the count, so the buffer holds true file bytes and
    // bytes_read comes from the system function.
    return system_read_file(file, buffer, t.hit ? faults::shortened(count) : count, bytes_read);
}

// A read at an offset counts as a read. Loads read at offsets only on several threads and for pixels of many MiB,
// which the planned faults of these tests never meet.
uint32_t read_file_at(const FileHandle& file, uint64_t offset, void* buffer, uint32_t count, uint32_t& bytes_read) {
    // Shares one counter with read_file, so nth runs over both kinds of read in the order they are
    // made.
    const auto t = faults::take(Call::read);
    if (t.hit && t.error != 0) {
        bytes_read = 0;
        return t.error;
    }
    return system_read_file_at(file, offset, buffer, t.hit ? faults::shortened(count) : count, bytes_read);
}

uint32_t seek_file(const FileHandle& file, uint64_t offset) {
    if (const auto t = faults::take(Call::seek); t.hit) return t.error;
    return system_seek_file(file, offset);
}

uint32_t create_file_new(const char16_t* path, FileHandle& file) {
    // Comes before the fault check, so the power model is told of the attempt even when the plan
    // makes it fail.
    power::before_change();
    if (const auto t = faults::take(Call::create); t.hit) {
        file = FileHandle{};
        return t.error;
    }
    const uint32_t error = system_create_file_new(path, file);
    // Planned failures have returned by now, so the model hears only of files that were really
    // created.
    if (error == 0) power::file_created(file);
    return error;
}

uint32_t copy_file_permissions(const FileHandle& file, const char16_t* model) {
    power::before_change();
    if (const auto t = faults::take(Call::copy_permissions); t.hit) return t.error;
    return system_copy_file_permissions(file, model);
}

uint32_t write_file(const FileHandle& file, const void* buffer, uint32_t count, uint32_t& bytes_written) {
    power::before_change();
    const auto t = faults::take(Call::write);
    if (t.hit && t.error != 0) {
        bytes_written = 0;
        return t.error;
    }
    // A short write really puts the first half of the buffer in the file, leaving the caller to
    // deal with the rest.
    return system_write_file(file, buffer, t.hit ? faults::shortened(count) : count, bytes_written);
}

uint32_t flush_file(const FileHandle& file) {
    power::before_change();
    if (const auto t = faults::take(Call::flush); t.hit) return t.error;
    const uint32_t error = system_flush_file(file);
    // A flush that fails, by plan or for real, is not reported, so the model does not count the
    // file as flushed.
    if (error == 0) power::file_flushed(file);
    return error;
}

uint32_t mark_file_for_deletion(FileHandle& file) {
    power::before_change();
    // A planned failure leaves the handle as it was, still open, so closing it remains the
    // caller's task.
    if (const auto t = faults::take(Call::mark_for_deletion); t.hit) return t.error;
    return system_mark_file_for_deletion(file);
}

// A close that fails still gives the descriptor back, as close() does on an I/O error.
uint32_t close_file(FileHandle& file) {
    // Read before the close, which takes the handle by reference and may change it. A host_name
    // marks a file made by create_file_new; without one the close counts as close_read and skips
    // the power model.
    const bool written = file.host_name != nullptr;
    if (written) power::before_change();
    const auto t = faults::take(written ? Call::close_written : Call::close_read);
    // Runs even when a fault is planned, unlike the other wrappers, so an injected failure leaks
    // no descriptor. The planned error then takes the place of the real result.
    const uint32_t error = system_close_file(file);
    return t.hit ? t.error : error;
}

uint32_t replace_file(const char16_t* from, const char16_t* to, const FileIdentity* expected, uint32_t flags) {
    power::before_change();
    // An action planned for this call runs inside take(), after the caller obtained `expected` and
    // before the real replace receives it. That is how the tests change the target at the last
    // moment.
    if (const auto t = faults::take(Call::replace); t.hit) return t.error;
    const uint32_t error = system_replace_file(from, to, expected, flags);
    // The replace flushes the folder when it moved, and when it swapped another program's file back.
    if (error == 0 || error == file_error_changed) power::folder_flushed(to, false);
    return error;
}

uint32_t rename_file_new(const char16_t* from, const char16_t* to) {
    power::before_change();
    if (const auto t = faults::take(Call::rename_new); t.hit) return t.error;
    const uint32_t error = system_rename_file_new(from, to);
    if (error == 0) power::folder_flushed(to, false);
    return error;
}

uint32_t flush_folder(const char16_t* path) {
    power::before_change();
    if (const auto t = faults::take(Call::flush_folder); t.hit) return t.error;
    const uint32_t error = system_flush_folder(path);
    // Passes true with the folder's own path, where replace_file and rename_file_new pass false
    // with the path of the file they moved.
    if (error == 0) power::folder_flushed(path, true);
    return error;
}

uint32_t open_source_file(const char16_t* path, FileHandle& file, char16_t*& target) {
    if (const auto t = faults::take(Call::open_source); t.hit) {
        // Both outputs are cleared, so the caller sees neither an old handle nor an old target
        // pointer.
        file = FileHandle{};
        target = nullptr;
        return t.error;
    }
    return system_open_source_file(path, file, target);
}

uint32_t get_file_identity(const FileHandle& file, FileIdentity& identity) {
    // `identity` is left unwritten on a planned failure, so it means something only when 0 is
    // returned.
    if (const auto t = faults::take(Call::identity); t.hit) return t.error;
    return system_get_file_identity(file, identity);
}

uint32_t get_path_identity(const char16_t* path, FileIdentity& identity) {
    if (const auto t = faults::take(Call::path_identity); t.hit) return t.error;
    return system_get_path_identity(path, identity);
}

uint32_t delete_file(const char16_t* path) {
    power::before_change();
    // A planned failure leaves the file on disk, which lets a test see what remains when a
    // temporary cannot be removed.
    if (const auto t = faults::take(Call::remove); t.hit) return t.error;
    return system_delete_file(path);
}

}  // namespace converter
