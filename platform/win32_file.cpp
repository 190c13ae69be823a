// The file layer on Windows: the Win32 file API, called as loading and saving need it, every path in its
// extended-length form (platform/path.h). Only platform/win32_*.cpp include <windows.h> (whose S_OK, E_FAIL and
// HRESULT macros would collide with texture/result.h, so that header is not included here: this layer speaks in
// Win32 error numbers only).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include "platform/file.h"
#include "platform/path.h"

namespace converter {
namespace {

// A path in the extended-length form for one call, so that no length limit applies; freed when the call is done.
struct LongPath {
    WidePath path;
    uint32_t error;
    explicit LongPath(const char16_t* name) : error(extended_path(name, path)) {}
    ~LongPath() { release_path(path); }
    LongPath(const LongPath&) = delete;
    LongPath& operator=(const LongPath&) = delete;
    const wchar_t* wide() const { return reinterpret_cast<const wchar_t*>(path.text); }
};

HANDLE handle_of(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.native); }

// GetLastError, never 0 after a call that reported failure.
uint32_t last_error() {
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<uint32_t>(error) : static_cast<uint32_t>(ERROR_GEN_FAILURE);
}

}  // namespace

static_assert(sizeof(char16_t) == sizeof(wchar_t), "UTF-16 paths are passed to the W calls as they are");

uint32_t open_file_for_reading(const char16_t* path, FileHandle& file) {
    file = FileHandle{};
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    const HANDLE h = CreateFileW(name.wide(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file.native = reinterpret_cast<intptr_t>(h);
    return 0;
}

uint32_t get_file_length(const FileHandle& file, uint64_t& length) {
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handle_of(file), FileStandardInfo, &info, sizeof info)) return last_error();
    length = static_cast<uint64_t>(info.EndOfFile.QuadPart);
    return 0;
}

uint32_t read_file(const FileHandle& file, void* buffer, uint32_t count, uint32_t& bytes_read) {
    DWORD got = 0;
    bytes_read = 0;
    if (!ReadFile(handle_of(file), buffer, count, &got, nullptr)) return last_error();
    bytes_read = got;
    return 0;
}

uint32_t seek_file(const FileHandle& file, uint64_t offset) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_of(file), distance, nullptr, FILE_BEGIN)) return last_error();
    return 0;
}

uint32_t create_file_new(const char16_t* path, FileHandle& file) {
    file = FileHandle{};
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    // DELETE access lets the file be marked for deletion on close if the save fails.
    const HANDLE h = CreateFileW(name.wide(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file.native = reinterpret_cast<intptr_t>(h);
    return 0;
}

uint32_t copy_file_permissions(const FileHandle&, const char16_t*) {
    // A new file takes the folder's inherited security, as the file it replaces did.
    return 0;
}

uint32_t write_file(const FileHandle& file, const void* buffer, uint32_t count, uint32_t& bytes_written) {
    DWORD put = 0;
    bytes_written = 0;
    if (!WriteFile(handle_of(file), buffer, count, &put, nullptr)) return last_error();
    bytes_written = put;
    return 0;
}

uint32_t flush_file(const FileHandle& file) {
    if (!FlushFileBuffers(handle_of(file))) return last_error();
    return 0;
}

uint32_t mark_file_for_deletion(FileHandle& file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &disposition, sizeof disposition))
        return last_error();
    file.delete_on_close = true;
    return 0;
}

uint32_t close_file(FileHandle& file) {
    uint32_t error = 0;
    if (file.native != -1 && !CloseHandle(handle_of(file))) error = last_error();
    file = FileHandle{};
    return error;
}

uint32_t replace_file(const char16_t* from, const char16_t* to) {
    if (from == nullptr || to == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath source(from);
    if (source.error != 0) return source.error;
    const LongPath target(to);
    if (target.error != 0) return target.error;
    // Windows refuses to replace a folder or a read-only file; asked first, so that every host (wine running as
    // root included) gives the same answer.
    const DWORD attributes = GetFileAttributesW(target.wide());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return ERROR_ACCESS_DENIED;
    if (!MoveFileExW(source.wide(), target.wide(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return 0;
}

uint32_t delete_file(const char16_t* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    if (!DeleteFileW(name.wide())) return last_error();
    return 0;
}

size_t folder_part_length(const char16_t* path) {
    size_t length = 0;
    if (path == nullptr) return 0;
    for (size_t i = 0; path[i] != 0; ++i)
        if (path[i] == u'\\' || path[i] == u'/' || (i == 1 && path[i] == u':')) length = i + 1;
    return length;
}

uint64_t unique_file_token() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    uint64_t x = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ static_cast<uint64_t>(now.QuadPart) ^
                 (static_cast<uint64_t>(GetCurrentThreadId()) << 16);
    // splitmix64 finaliser: spreads every input bit over the whole value.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace converter
