// The file layer on Windows: the Win32 file API, called as loading and saving need it, every path in its
// extended-length form (platform/path.h). Only the Windows files of platform/ include <windows.h> (whose S_OK,
// E_FAIL and HRESULT macros would collide with texture/result.h, so that header is not included here: this layer
// speaks in Win32 error numbers only).
#include "platform/win32.h"

#include "platform/file.h"

#include <new>

namespace converter {
namespace {

HANDLE handle_of(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.native); }

int64_t file_time(const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

uint32_t identity_of(HANDLE h, FileIdentity& identity) {
    identity = FileIdentity{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified = file_time(info.ftLastWriteTime);
    identity.links = info.nNumberOfLinks;
    identity.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return 0;
}

// The path of the file behind an open handle, when it is not `opened` (the extended form the handle was opened
// with): a symbolic link on the way leads elsewhere. Null when it is the same path or cannot be told.
char16_t* final_path_if_elsewhere(HANDLE h, const wchar_t* opened) {
    const DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return nullptr;
    auto* final_path = new (std::nothrow) char16_t[size + 1];
    if (final_path == nullptr) return nullptr;
    const DWORD got = GetFinalPathNameByHandleW(h, reinterpret_cast<wchar_t*>(final_path), size + 1,
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0 || got > size ||
        CompareStringOrdinal(reinterpret_cast<const wchar_t*>(final_path), static_cast<int>(got), opened, -1, TRUE) ==
            CSTR_EQUAL) {
        delete[] final_path;
        return nullptr;
    }
    return final_path;
}

// Gives `to` the access rules (DACL) of `model`, as they are: explicit entries, inherited ones and whether
// inheritance is cut off. Best effort: where it cannot be done, the new file has its folder's inherited rules, which
// is what a file in a texture folder almost always has anyway. The calls live in advapi32, looked up when needed, so
// the library itself depends on kernel32 and the C runtime only.
void copy_access_rules(const wchar_t* model, const wchar_t* to) {
    using GetSecurity = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
    using SetSecurity = BOOL(WINAPI*)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
    const HMODULE library = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return;
    const auto get = reinterpret_cast<GetSecurity>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "GetFileSecurityW")));
    const auto set = reinterpret_cast<SetSecurity>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "SetFileSecurityW")));
    DWORD size = 0;
    if (get != nullptr && set != nullptr && !get(model, DACL_SECURITY_INFORMATION, nullptr, 0, &size) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        // A security descriptor wants pointer alignment.
        auto* descriptor = new (std::nothrow) void*[(size + sizeof(void*) - 1) / sizeof(void*)];
        if (descriptor != nullptr && get(model, DACL_SECURITY_INFORMATION, descriptor, size, &size))
            (void)set(to, DACL_SECURITY_INFORMATION, descriptor);
        delete[] descriptor;
    }
    FreeLibrary(library);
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

uint32_t open_source_file(const char16_t* path, FileHandle& file, char16_t*& target) {
    file = FileHandle{};
    target = nullptr;
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    // Readers and renames may share it; writers are refused while it is open, so its contents cannot change under
    // the job. A rename over it (as editors save) is seen by the check before the replace.
    const HANDLE h = CreateFileW(name.wide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file.native = reinterpret_cast<intptr_t>(h);
    target = final_path_if_elsewhere(h, name.wide());
    return 0;
}

uint32_t get_file_identity(const FileHandle& file, FileIdentity& identity) {
    return identity_of(handle_of(file), identity);
}

uint32_t get_path_identity(const char16_t* path, FileIdentity& identity) {
    identity = FileIdentity{};
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    const HANDLE h = CreateFileW(name.wide(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    const uint32_t error = identity_of(h, identity);
    CloseHandle(h);
    return error;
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

uint32_t read_file_at(const FileHandle& file, uint64_t offset, void* buffer, uint32_t count, uint32_t& bytes_read) {
    bytes_read = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // A synchronous handle reads at the OVERLAPPED offset; the end of the file shows as ERROR_HANDLE_EOF.
    while (bytes_read < count) {
        const uint64_t at = offset + bytes_read;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_of(file), out + bytes_read, count - bytes_read, &got, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return last_error();
        }
        if (got == 0) break;
        bytes_read += got;
    }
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

// The flush writes what is left; the cache manager writes behind meanwhile on its own.
void start_write_back(const FileHandle&) {}

// The cache manager frees a file's pages itself; nothing to ask.
void drop_cached_pages(const FileHandle&) {}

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

uint32_t replace_file(const char16_t* from, const char16_t* to, const FileIdentity* expected, uint32_t flags) {
    if (from == nullptr || to == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath source(from);
    if (source.error != 0) return source.error;
    const LongPath target(to);
    if (target.error != 0) return target.error;
    // Windows refuses to replace a folder or a read-only file; asked first, so that every host (wine running as
    // root included) gives the same answer.
    WIN32_FILE_ATTRIBUTE_DATA old{};
    const bool exists = GetFileAttributesExW(target.wide(), GetFileExInfoStandard, &old) != 0;
    const DWORD attributes = exists ? old.dwFileAttributes : 0;
    const bool read_only = exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (exists && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (read_only && (flags & replace_read_only) == 0)))
        return ERROR_ACCESS_DENIED;
    // The new file takes the replaced one's attributes, creation time and access rules (best effort: a host that keeps
    // none of them still gets the texture), before the check, so that the check stays as close to the move as it can.
    if (exists) {
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if ((attributes & kept) != 0) (void)SetFileAttributesW(source.wide(), attributes & kept);
        const HANDLE h = CreateFileW(source.wide(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            (void)SetFileTime(h, &old.ftCreationTime, nullptr, nullptr);
            CloseHandle(h);
        }
        // Last, since the rules may not let this process change the rest; and only when this process may replace
        // the old file, since rules that refuse it would leave the temporary one that could not be removed.
        const HANDLE old_file = CreateFileW(target.wide(), DELETE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        if (old_file != INVALID_HANDLE_VALUE) {
            CloseHandle(old_file);
            copy_access_rules(target.wide(), source.wide());
        }
    }
    // One rename, so that whoever opens the path at any moment finds the old file or the new one, and so does the
    // folder after a crash. Not ReplaceFileW: it is not one step (wine's moves the old file aside and then the new one
    // in, so for a moment the path names nothing: others' opens fail with "not found", and a crash in between would
    // leave the texture under another name). The rename is refused while anyone has the old file open (through any
    // of its names); readers seldom hold a texture long, so a refused rename is tried again a few times, for about
    // 0.4 s in all, each time after checking again that the file is still the one that was read.
    uint32_t error = 0;
    for (int attempt = 0;; ++attempt) {
        if (expected != nullptr) {
            FileIdentity now;
            error = get_path_identity(to, now);
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return file_error_changed;
            if (error != 0) return error;
            if (!same_file_state(now, *expected)) return file_error_changed;
        }
        // A read-only file cannot be replaced: the attribute comes off for the move and goes back on the new file
        // (or, if the move is refused, on the old one).
        if (read_only && !SetFileAttributesW(target.wide(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
            return last_error();
        const bool moved =
            MoveFileExW(source.wide(), target.wide(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        error = moved ? 0 : last_error();
        if (read_only) {
            const DWORD now = GetFileAttributesW(target.wide());
            if (now != INVALID_FILE_ATTRIBUTES) (void)SetFileAttributesW(target.wide(), now | FILE_ATTRIBUTE_READONLY);
        }
        if (moved || !exists || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 8)
            break;
        Sleep(5u << (attempt < 4 ? attempt : 4));
    }
    return error;
}

uint32_t rename_file_new(const char16_t* from, const char16_t* to) {
    if (from == nullptr || to == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath source(from);
    if (source.error != 0) return source.error;
    const LongPath target(to);
    if (target.error != 0) return target.error;
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused (183 or 80); written through, so durable.
    if (MoveFileExW(source.wide(), target.wide(), MOVEFILE_WRITE_THROUGH) != 0) return 0;
    const uint32_t error = last_error();
    return error == ERROR_ALREADY_EXISTS ? file_error_file_exists : error;
}

uint32_t flush_folder(const char16_t* path) {
    // Moves are written through (MOVEFILE_WRITE_THROUGH) and NTFS journals its folders: nothing is left to flush.
    return path == nullptr ? ERROR_INVALID_PARAMETER : 0;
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

int64_t file_time_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return file_time(now);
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
