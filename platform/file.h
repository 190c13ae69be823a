// The file layer: the few file-system calls that DDS loading and saving make, with one implementation per system
// (platform/win32_file.cpp: the Win32 API; platform/posix_file.cpp: POSIX). Only dds/ uses it.
//
// Paths are NUL-terminated UTF-16 (the layout of Windows' wchar_t). Every call returns 0 on success or the Win32
// error number of the failure, taken right after the failing system call; the POSIX form maps errno onto the Win32
// number of the same fault, so both systems report the same HRESULT_FROM_WIN32 value:
//
//   ENOENT 2 (3 when the folder itself is missing) · ENOTDIR 3 · EACCES, EPERM, EISDIR 5 (Windows refuses to open
//   a folder as a file with 5) · EROFS 19 (write-protected) · EMFILE, ENFILE 4 · ENOSPC, EDQUOT 112 · EFBIG,
//   EOVERFLOW 223 · EEXIST 80 · ENAMETOOLONG 206 · EIO 30 on reads, 29 on writes · an unpaired surrogate in a
//   path 123 · anything else 31 (reads 30, writes 29), never 0.
//
// Plain record and free functions; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace converter {

// An open file. `native` is a HANDLE on Windows and a file descriptor on POSIX; -1 means "not open".
// POSIX only: a file made by create_file_new keeps its host name here until close, so that a file marked for
// deletion can be removed when it is closed (POSIX has no delete-on-close).
struct FileHandle {
    intptr_t native = -1;
    char* host_name = nullptr;
    bool delete_on_close = false;
};

// Win32 error numbers this layer produces itself (texture/result.h names the ones the library tests for).
constexpr uint32_t file_error_invalid_name = 123;      // ERROR_INVALID_NAME
constexpr uint32_t file_error_file_exists = 80;        // ERROR_FILE_EXISTS
constexpr uint32_t file_error_not_enough_memory = 8;   // ERROR_NOT_ENOUGH_MEMORY

// Opens an existing file for reading; others may read it meanwhile but not write it (Windows). Sequential-scan hint.
// A folder is refused with 5, as on Windows.
uint32_t open_file_for_reading(const char16_t* path, FileHandle& file);

// The file's length in bytes.
uint32_t get_file_length(const FileHandle& file, uint64_t& length);

// Reads up to `count` bytes at the current position. `bytes_read` is below `count` only at the end of the file.
uint32_t read_file(const FileHandle& file, void* buffer, uint32_t count, uint32_t& bytes_read);

// Moves the position to an absolute offset from the start.
uint32_t seek_file(const FileHandle& file, uint64_t offset);

// Creates a new file for exclusive writing; fails with 80 if the name exists already (never opens or truncates an
// existing file).
uint32_t create_file_new(const char16_t* path, FileHandle& file);

// Gives a created file the permission bits of `model` (POSIX; nothing to do on Windows). A missing model is no error.
uint32_t copy_file_permissions(const FileHandle& file, const char16_t* model);

// Writes `count` bytes at the current position. `bytes_written` is below `count` only when the system wrote less
// without reporting an error.
uint32_t write_file(const FileHandle& file, const void* buffer, uint32_t count, uint32_t& bytes_written);

// Flushes what was written to the disk.
uint32_t flush_file(const FileHandle& file);

// Marks an open file so that it vanishes when it is closed.
uint32_t mark_file_for_deletion(FileHandle& file);

// Closes the file (deleting it when it was marked) and resets the record. Closing a record that is not open is a
// no-op that succeeds.
uint32_t close_file(FileHandle& file);

// Moves `from` over `to` in one step, replacing `to` if it exists, and makes the change durable (Windows: MoveFileExW
// with write-through; POSIX: rename, then a flush of the folder). Both must be in the same folder. A `to` that is a
// folder, or an existing file that may not be written, is refused with 5 and left as it was.
uint32_t replace_file(const char16_t* from, const char16_t* to);

// Deletes a closed file by name.
uint32_t delete_file(const char16_t* path);

// The length of the folder part of `path`: up to and including its last separator ('/' on POSIX; '\\', '/' or the
// ':' of a drive on Windows), 0 for a bare name. A file made beside `path` is named by that part plus its own name.
size_t folder_part_length(const char16_t* path);

// A value that differs between processes, threads and successive calls, for naming temporary files.
uint64_t unique_file_token();

}  // namespace converter
