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
constexpr uint32_t file_error_access_denied = 5;       // ERROR_ACCESS_DENIED
// ERROR_FILE_INVALID, the system's "altered externally" error: the file at a path is no longer the one that was read.
constexpr uint32_t file_error_changed = 1006;

// What makes a file the one that was read: the file itself (device and inode on POSIX, volume serial number and file
// index on Windows), its size and its last modification time. With it, facts a save and the tool ask about.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modified = 0;    // nanoseconds since 1970 (POSIX), 100-nanosecond units since 1601 (Windows)
    uint32_t links = 0;      // names the file has (hard links)
    bool read_only = false;  // no write permission at all (POSIX), the read-only attribute (Windows)
};

// The current time in the units of FileIdentity::modified, and how many of them make a second.
int64_t file_time_now();
#if defined(_WIN32)
constexpr int64_t file_time_units_per_second = 10000000;
#else
constexpr int64_t file_time_units_per_second = 1000000000;
#endif

// Whether two identities describe the same file with the same contents as far as the system can tell.
inline bool same_file_state(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.file == b.file && a.size == b.size && a.modified == b.modified;
}

// Opens an existing file for reading; others may read it meanwhile but not write it (Windows). Sequential-scan hint.
// A folder is refused with 5, as on Windows.
uint32_t open_file_for_reading(const char16_t* path, FileHandle& file);

// Opens the file a job converts, for reading, as open_file_for_reading does but letting other programs delete or
// rename it meanwhile (Windows: readers and renames share it, writers are kept out until it is closed). When `path`
// is a symbolic link (a file symlink on Windows), `target` receives the path of the file it leads to (owned, delete[]),
// so that the file is replaced beside itself and the link stays a link; otherwise `target` is null.
uint32_t open_source_file(const char16_t* path, FileHandle& file, char16_t*& target);

// The identity of an open file, and of the file now at a path (links followed).
uint32_t get_file_identity(const FileHandle& file, FileIdentity& identity);
uint32_t get_path_identity(const char16_t* path, FileIdentity& identity);

// The file's length in bytes.
uint32_t get_file_length(const FileHandle& file, uint64_t& length);

// Reads up to `count` bytes at the current position. `bytes_read` is below `count` only at the end of the file.
uint32_t read_file(const FileHandle& file, void* buffer, uint32_t count, uint32_t& bytes_read);

// Reads up to `count` bytes at `offset`, whatever the position, so that several threads may read parts of one open
// file at once. `bytes_read` is below `count` only at the end of the file. The position is left undefined (POSIX
// keeps it, Windows moves it): seek before a read_file.
uint32_t read_file_at(const FileHandle& file, uint64_t offset, void* buffer, uint32_t count, uint32_t& bytes_read);

// Moves the position to an absolute offset from the start.
uint32_t seek_file(const FileHandle& file, uint64_t offset);

// Creates a new file for exclusive writing; fails with 80 if the name exists already (never opens or truncates an
// existing file).
uint32_t create_file_new(const char16_t* path, FileHandle& file);

// Gives a created file the permission bits of `model`, and its owner and group where the process may (POSIX; on
// Windows the replace keeps the original's attributes and security). A missing model is no error.
uint32_t copy_file_permissions(const FileHandle& file, const char16_t* model);

// Writes `count` bytes at the current position. `bytes_written` is below `count` only when the system wrote less
// without reporting an error.
uint32_t write_file(const FileHandle& file, const void* buffer, uint32_t count, uint32_t& bytes_written);

// Flushes what was written to the disk.
uint32_t flush_file(const FileHandle& file);

// Tells the system that the file's cached pages will not be read again, so that it frees them now rather than when
// the file is removed (POSIX: posix_fadvise POSIX_FADV_DONTNEED; Windows: nothing). A hint: the file is unchanged.
void drop_cached_pages(const FileHandle& file);

// Starts writing what was written to the file so far to the disk, without waiting for it, so that a later flush
// finds less left to do (Linux: sync_file_range SYNC_FILE_RANGE_WRITE; elsewhere nothing). A hint: it never fails.
void start_write_back(const FileHandle& file);

// Marks an open file so that it vanishes when it is closed.
uint32_t mark_file_for_deletion(FileHandle& file);

// Closes the file (deleting it when it was marked) and resets the record. Closing a record that is not open is a
// no-op that succeeds.
uint32_t close_file(FileHandle& file);

// Moves `from` over `to` in one step, replacing `to` if it exists, and makes the change durable (Windows: MoveFileExW
// with write-through, after giving `from` the replaced file's attributes, creation time and access rules; POSIX:
// rename, then a flush of the folder). Whoever opens `to` meanwhile finds the old file or the new one, never none.
// Both must be in the same folder. A `to` that is a folder is refused with 5, and so is a read-only one (no write
// permission at all, or none for this user, on POSIX; the attribute on Windows) unless `flags` has replace_read_only,
// which keeps it read-only. With `expected`, the file at `to` must still be that one (same_file_state); otherwise
// nothing is replaced, `from` is still there, and the answer is file_error_changed. A refused `to` is left as it was.
// How the check meets the move: on Linux the new file is swapped in (renameat2 RENAME_EXCHANGE) and the file swapped
// out is then checked; when it is not the one that was read it is swapped back at once, so another program's file
// written at any moment is never lost. Where the file system cannot swap, and on Windows (where the job holds the
// source open against writers until just before the move), the check comes just before the rename.
// In the rare case that a swap back fails, the answer is file_error_kept_aside: the other program's file is then at
// `from`, which must be kept.
constexpr uint32_t replace_read_only = 1;
uint32_t replace_file(const char16_t* from, const char16_t* to, const FileIdentity* expected = nullptr,
                      uint32_t flags = 0);
// replace_file's swap back failed; the file at `from` is another program's and is kept. A number of this layer's own
// (bit 29 marks application-defined error numbers), never passed on: the save reports file_error_changed.
constexpr uint32_t file_error_kept_aside = 0x20000001;

// Moves `from` to `to` in one step only when nothing is at `to` (80 when something is: never replaces), and makes
// the change durable (POSIX: renameat2 RENAME_NOREPLACE, or a hard link and an unlink where that is missing, then a
// flush of the folder; Windows: MoveFileExW with write-through and without replacing). Both in the same folder.
uint32_t rename_file_new(const char16_t* from, const char16_t* to);

// Makes the names made, renamed or removed in the folder `path` durable (POSIX: fsync of the folder; file systems that
// cannot flush a folder are no error). Windows: nothing to do, its moves are written through; answers 0.
uint32_t flush_folder(const char16_t* path);

// Deletes a closed file by name.
uint32_t delete_file(const char16_t* path);

// The length of the folder part of `path`: up to and including its last separator ('/' on POSIX; '\\', '/' or the
// ':' of a drive on Windows), 0 for a bare name. A file made beside `path` is named by that part plus its own name.
size_t folder_part_length(const char16_t* path);

// A value that differs between processes, threads and successive calls, for naming temporary files.
uint64_t unique_file_token();

}  // namespace converter
