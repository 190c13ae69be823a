// Paths of any length on Windows. A plain Win32 path stops at MAX_PATH (260 units) on most systems; the
// extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") reaches 32,767 units, but the system then takes the
// name as it stands: it is made full, with "\" separators and "." and ".." resolved, before the prefix goes on. Every
// path the library and the tool hand to a Win32 file call goes through extended_path first.
//
// The string work is a pure function (extended_path_form), so it is tested on every system; the Windows form
// (extended_path) asks GetFullPathNameW for the full path and then takes the same step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace converter {

// The longest path Windows takes, in UTF-16 units, prefix included and the terminating NUL not.
constexpr size_t longest_path = 32767;

// Win32 error numbers of these functions (besides 8, ERROR_NOT_ENOUGH_MEMORY).
constexpr uint32_t path_error_invalid_parameter = 87;  // ERROR_INVALID_PARAMETER: a null path
constexpr uint32_t path_error_invalid_name = 123;      // ERROR_INVALID_NAME: empty, or nothing to make it full from
constexpr uint32_t path_error_too_long = 206;          // ERROR_FILENAME_EXCED_RANGE: over longest_path

// A NUL-terminated UTF-16 path owned by the record (allocated with new[]; release_path frees it).
struct WidePath {
    char16_t* text = nullptr;
    size_t length = 0;  // in units, without the NUL
};
void release_path(WidePath& path);

// What a relative path is made full from: the current directory ("C:\work" or "\\server\share\work"), and for a
// drive-relative path such as "D:maps" on another drive, that drive's own current directory (null: its root).
struct PathContext {
    const char16_t* current_directory = nullptr;
    const char16_t* drive_directories[26] = {};  // index 0 is drive A
};

// The extended-length form of `path`, made full from `context` where it is relative:
//   C:\a\b, C:/a/b          -> \\?\C:\a\b
//   \\server\share\a        -> \\?\UNC\server\share\a
//   a\..\b (cwd C:\w)       -> \\?\C:\w\b          \x (cwd C:\w) -> \\?\C:\x
//   D:x (D: not current)    -> \\?\D:\<D's directory>\x
//   \\?\..., \\.\..., \??\  -> unchanged (already in a form the system takes as it stands)
// Separators may be / or \ and may repeat; "." and ".." segments are resolved (never above the root), and trailing
// dots and spaces are dropped from names as the Win32 layer drops them (a single trailing dot from inner names, all
// of them from the last), so the extended form names the same file as the plain path did. A trailing separator is
// kept. Returns 0, or 87, 123, 206 or 8 (out of memory); `out` is empty unless 0 is returned.
uint32_t extended_path_form(const char16_t* path, const PathContext& context, WidePath& out);

// Windows only: the same for a path of this process, made full by GetFullPathNameW (which knows the current
// directory of every drive). Returns 0 or a Win32 error number.
uint32_t extended_path(const char16_t* path, WidePath& out);

}  // namespace converter
