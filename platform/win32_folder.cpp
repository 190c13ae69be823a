// Folders and paths on Windows for the tool (platform/folder.h), every path in its extended-length form.
#include "platform/win32.h"

#include "platform/folder.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace converter {
namespace {

// The reparse points that lead elsewhere; others (deduplicated or cloud files) are ordinary files to the tool.
bool is_link(DWORD attributes, DWORD reparse_tag) {
    // The tag is looked at only when the attribute bit is set, because the reserved field of a
    // listing that it comes from is defined only for reparse points.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Turns raw attributes into a PathInfo for both the single look and the folder listing, so the two
// classify an entry alike.
PathInfo info_of(DWORD attributes, DWORD reparse_tag, DWORD size_high, DWORD size_low) {
    PathInfo info;
    // Tested before the directory bit, since a junction or a link to a folder carries that bit too
    // and would otherwise be reported as a plain folder.
    if (is_link(attributes, reparse_tag))
        info.kind = PathKind::link;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        info.kind = PathKind::folder;
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        info.kind = PathKind::other;
    else
        info.kind = PathKind::file;
    // Size halves 1 and 5 give 4294967301 bytes; for the other kinds the size keeps its default.
    if (info.kind == PathKind::file) info.size = (static_cast<uint64_t>(size_high) << 32) | size_low;
    info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return info;
}

// Opens a file or folder only to ask about it (links followed).
HANDLE open_to_ask(const wchar_t* path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened at all. Sharing everything
    // keeps this handle from blocking others that read, write or rename the file.
    return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Classifies the path itself first and opens it only when it is a link to be followed. A link
// whose target is gone is therefore reported as a link when follow_links is false, and as an error
// when it is true.
uint32_t look_at_path(const char16_t* path, bool follow_links, PathInfo& info) {
    info = PathInfo{};
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.wide(), GetFileExInfoStandard, &data)) return last_error();
    // Stays 0 if the search below fails, and the path then counts as an ordinary file or folder,
    // not as a link.
    DWORD tag = 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Only a listing tells which kind of reparse point it is.
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileExW(name.wide(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            tag = found.dwReserved0;
            FindClose(search);
        }
    }
    info = info_of(data.dwFileAttributes, tag, data.nFileSizeHigh, data.nFileSizeLow);
    if (info.kind != PathKind::link || !follow_links) return 0;

    const HANDLE h = open_to_ask(name.wide());
    if (h == INVALID_HANDLE_VALUE) {
        const uint32_t error = last_error();
        // By now info describes the link, so it is reset: a failed call leaves nothing half true
        // behind.
        info = PathInfo{};
        return error;
    }
    BY_HANDLE_FILE_INFORMATION target{};
    const bool asked = GetFileInformationByHandle(h, &target) != 0;
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const uint32_t error = asked ? 0 : last_error();
    CloseHandle(h);
    if (!asked) {
        info = PathInfo{};
        return error;
    }
    // The target may be a reparse point of another sort, such as a deduplicated file. With the bit
    // cleared and tag 0 the answer is never a link.
    info = info_of(target.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0,
                   target.nFileSizeHigh, target.nFileSizeLow);
    return 0;
}

// Calls visit once per entry, in the order the system gives them. The name points into the search
// buffer, which the next step overwrites, so a visitor that keeps it must copy it. An error can
// come after some entries were already visited.
uint32_t list_folder(const char16_t* path, FolderVisitor visit, void* context) {
    if (path == nullptr || visit == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    // The folder's name and "\*", in a buffer of its own length (the listing has no length limit either).
    const size_t length = name.path.length;
    const bool has_separator = length > 0 && name.path.text[length - 1] == u'\\';
    // Room for a separator, the star and the final null: a 10 character path without a trailing
    // separator needs 13.
    wchar_t* pattern = new (std::nothrow) wchar_t[length + 3];
    if (pattern == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(pattern, name.path.text, length * sizeof(wchar_t));
    size_t at = length;
    if (!has_separator) pattern[at++] = L'\\';
    pattern[at++] = L'*';
    pattern[at] = 0;

    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    delete[] pattern;
    if (search == INVALID_HANDLE_VALUE) {
        const uint32_t error = last_error();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;  // nothing at all: the root of an empty drive
    }
    uint32_t error = 0;
    do {
        const wchar_t* entry_name = found.cFileName;
        const bool dots =
            entry_name[0] == L'.' && (entry_name[1] == 0 || (entry_name[1] == L'.' && entry_name[2] == 0));
        // In a do loop, continue still runs the condition, so the search moves on. Names such as
        // ".git" or "..a" are not skipped.
        if (dots) continue;
        FolderEntry entry;
        entry.name = reinterpret_cast<const char16_t*>(entry_name);
        entry.length = std::wcslen(entry_name);
        entry.info = info_of(found.dwFileAttributes, found.dwReserved0, found.nFileSizeHigh, found.nFileSizeLow);
        visit(context, entry);
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns false both at the end and on failure; only the error code tells them
    // apart, and it must be read before FindClose.
    const DWORD stop = GetLastError();
    if (stop != ERROR_NO_MORE_FILES) error = stop != 0 ? static_cast<uint32_t>(stop) : ERROR_GEN_FAILURE;
    FindClose(search);
    return error;
}

// Makes the last folder of the path only; an existing one gives ERROR_ALREADY_EXISTS.
uint32_t make_folder(const char16_t* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    return CreateDirectoryW(name.wide(), nullptr) ? 0 : last_error();
}

// Windows removes a folder only when it is empty, so contents must be deleted first.
uint32_t remove_folder(const char16_t* path) {
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    return RemoveDirectoryW(name.wide()) ? 0 : last_error();
}

// Opens the path with links followed and asks the system for its normalized final path, so
// different spellings of one file or folder lead to the same text. On success the caller owns
// out.text.
uint32_t identity_path(const char16_t* path, WidePath& out) {
    out = WidePath{};
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    const HANDLE h = open_to_ask(name.wide());
    if (h == INVALID_HANDLE_VALUE) return last_error();
    uint32_t error = 0;
    DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    // The first call returns the size with the null, the second the length without it: 9, then 8,
    // for a path of 8 characters. If the path grew in between, got is the new size needed and the
    // next round uses it.
    for (int attempt = 0; attempt < 4 && error == 0; ++attempt) {
        if (size == 0) {
            error = last_error();
            break;
        }
        char16_t* text = new (std::nothrow) char16_t[size];
        if (text == nullptr) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        const DWORD got = GetFinalPathNameByHandleW(h, reinterpret_cast<wchar_t*>(text), size, FILE_NAME_NORMALIZED);
        if (got != 0 && got < size) {
            out.text = text;
            out.length = got;
            break;
        }
        delete[] text;
        size = got;
    }
    CloseHandle(h);
    // Reached when four rounds brought no path and no error was recorded, so that success always
    // comes with a text.
    if (error == 0 && out.text == nullptr) error = ERROR_GEN_FAILURE;
    return error;
}

// Gives the last part of the path only, in the folder's own spelling: asking for "WALL.DDS" can
// return "Wall.dds". The caller owns the text.
uint32_t stored_name(const char16_t* path, WidePath& out) {
    out = WidePath{};
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    const LongPath name(path);
    if (name.error != 0) return name.error;
    // A search for the name itself, no wildcard in it: the folder's entry, spelled as stored.
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(name.wide(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return last_error();
    FindClose(search);
    const size_t length = std::wcslen(found.cFileName);
    char16_t* text = new (std::nothrow) char16_t[length + 1];
    if (text == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // The null is copied as well, but out.length does not count it.
    std::memcpy(text, found.cFileName, (length + 1) * sizeof(char16_t));
    out.text = text;
    out.length = length;
    return 0;
}

}  // namespace converter
