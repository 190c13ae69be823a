// Folders and paths on Windows, for the tool: what a path is, the entries of a folder, making and removing folders,
// and the one name of a file for telling whether two paths name it. Windows only: the C runtime
// beneath std::filesystem in the mingw build stops at MAX_PATH (its folder listing keeps the path in a fixed array),
// so the tool makes these calls itself, every path in its extended-length form (platform/path.h). On POSIX the tool
// uses std::filesystem, which has no such limit there.
//
// Every call returns 0 or the Win32 error number of the failure.
#pragma once

#include "platform/path.h"

#include <cstddef>
#include <cstdint>

namespace converter {

enum class PathKind : uint8_t {
    missing,
    file,
    folder,
    link,   // a symbolic link or a junction, looked at and not through
    other,  // a device or anything else that is neither
};

struct PathInfo {
    PathKind kind = PathKind::missing;
    uint64_t size = 0;  // of a file
    bool read_only = false;
};

// What `path` is. With `follow_links`, a link is described by what it points to (and a link to nothing fails with
// 2 or 3); without, it is reported as a link. A path that does not exist fails with 2 or 3, kind `missing`.
uint32_t look_at_path(const char16_t* path, bool follow_links, PathInfo& info);

// One entry of a folder: its name (not NUL-terminated; valid during the call) and what it is, links not followed.
struct FolderEntry {
    const char16_t* name = nullptr;
    size_t length = 0;
    PathInfo info;
};
using FolderVisitor = void (*)(void* context, const FolderEntry& entry);

// Calls `visit` for every entry of the folder but "." and "..", in the order the system gives them. Returns the
// error that stopped the listing (an entry already visited stays visited).
uint32_t list_folder(const char16_t* path, FolderVisitor visit, void* context);

// Makes one folder; 183 (ERROR_ALREADY_EXISTS) when the name is taken.
uint32_t make_folder(const char16_t* path);

// Removes an empty folder.
uint32_t remove_folder(const char16_t* path);

// The file's own full name, links resolved, as the system spells it: two paths name the same file when their
// identity paths are equal.
uint32_t identity_path(const char16_t* path, WidePath& out);

// The last name of `path` as its folder holds it (links not followed): in the case it was made with and in its long
// form, however it was typed (ROCK.DDS, or a short 8.3 name, for Rock.dds). Names are without regard to case, so
// two spellings of one name give the same answer, while two names of one file (hard links) stay two. Windows only:
// elsewhere names are as typed, and the tool does not ask.
uint32_t stored_name(const char16_t* path, WidePath& out);

}  // namespace converter
