// The file layer on POSIX systems: UTF-16 paths become UTF-8 host names and errno becomes the Win32 error number of
// the same fault, so that the Linux build reports the HRESULTs of the Windows build.
#include "platform/file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace converter {
namespace {

// Win32 numbers of the faults below (winerror.h).
constexpr uint32_t error_file_not_found = 2;
constexpr uint32_t error_path_not_found = 3;
constexpr uint32_t error_too_many_open_files = 4;
constexpr uint32_t error_access_denied = 5;
constexpr uint32_t error_invalid_handle = 6;
constexpr uint32_t error_not_same_device = 17;
constexpr uint32_t error_write_protect = 19;
constexpr uint32_t error_seek = 25;
constexpr uint32_t error_write_fault = 29;
constexpr uint32_t error_read_fault = 30;
constexpr uint32_t error_gen_failure = 31;
constexpr uint32_t error_sharing_violation = 32;
constexpr uint32_t error_not_supported = 50;
constexpr uint32_t error_invalid_parameter = 87;
constexpr uint32_t error_disk_full = 112;
constexpr uint32_t error_dir_not_empty = 145;
constexpr uint32_t error_filename_exced_range = 206;
constexpr uint32_t error_file_too_large = 223;
constexpr uint32_t error_cant_resolve_filename = 1921;

enum class Direction { other, reading, writing };

// errno to Win32. EROFS becomes ERROR_WRITE_PROTECT (19), what Windows reports for writing to write-protected media,
// rather than the plain access denied of permission bits. Anything unknown is a general failure, never 0.
uint32_t win32_error(int err, Direction direction) {
    switch (err) {
    case ENOENT: return error_file_not_found;
    case ENOTDIR: return error_path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR: return error_access_denied;
    case EROFS: return error_write_protect;
    case EMFILE:
    case ENFILE: return error_too_many_open_files;
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
        return error_disk_full;
    case EFBIG:
    case EOVERFLOW: return error_file_too_large;
    case EEXIST: return file_error_file_exists;
    case ENAMETOOLONG: return error_filename_exced_range;
    case EIO: return direction == Direction::writing ? error_write_fault : error_read_fault;
    case ENOMEM: return file_error_not_enough_memory;
    case EBADF: return error_invalid_handle;
    case EXDEV: return error_not_same_device;
    case ETXTBSY:
    case EBUSY: return error_sharing_violation;
    case ENOTEMPTY: return error_dir_not_empty;
    case ELOOP: return error_cant_resolve_filename;
    case ESPIPE: return error_seek;
    case EINVAL: return error_invalid_parameter;
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOTSUP: return error_not_supported;
    default: return direction == Direction::writing ? error_write_fault
                    : direction == Direction::reading ? error_read_fault
                                                      : error_gen_failure;
    }
}

// A UTF-8 copy of a UTF-16 path, owned by the caller (delete[]). Surrogate pairs become one four-byte sequence;
// a lone surrogate has no UTF-8 form and is refused rather than passed on mangled.
uint32_t to_host_name(const char16_t* path, char*& name) {
    name = nullptr;
    if (path == nullptr) return error_invalid_parameter;
    size_t units = 0;
    while (path[units] != 0) ++units;
    // Every UTF-16 unit needs at most three bytes (a pair of two units needs four).
    char* out = new (std::nothrow) char[units * 3 + 1];
    if (out == nullptr) return file_error_not_enough_memory;
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = path[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool high = c <= 0xDBFF;
            if (!high || i + 1 >= units || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) {
                delete[] out;
                return file_error_invalid_name;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(path[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (c >> 6));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = static_cast<char>(0xE0 | (c >> 12));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (c >> 18));
            out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[n] = 0;
    name = out;
    return 0;
}

// Windows tells a missing file (2) from a missing folder (3); POSIX says ENOENT for both. The folder is looked at
// only after the failing call's errno has been taken.
uint32_t refine_not_found(uint32_t error, const char* name) {
    if (error != error_file_not_found) return error;
    if (name[0] == 0) return error_path_not_found;  // Windows: an empty name is a path that does not exist
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr || slash == name) return error;  // the current folder or the root: they exist
    const size_t length = static_cast<size_t>(slash - name);
    char* folder = new (std::nothrow) char[length + 1];
    if (folder == nullptr) return error;
    std::memcpy(folder, name, length);
    folder[length] = 0;
    struct stat st {};
    const bool folder_exists = ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
    delete[] folder;
    return folder_exists ? error : error_path_not_found;
}

// A UTF-16 copy of a UTF-8 host name, owned by the caller (delete[]). A name that is not UTF-8 has no UTF-16 form for
// the library's callers and is refused.
uint32_t from_host_name(const char* name, char16_t*& path) {
    path = nullptr;
    const size_t bytes = std::strlen(name);
    char16_t* out = new (std::nothrow) char16_t[bytes + 1];  // never more units than bytes
    if (out == nullptr) return file_error_not_enough_memory;
    size_t n = 0;
    for (size_t i = 0; i < bytes;) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                           : (lead & 0xF8) == 0xF0 ? 3 : 4;
        if (extra > 3 || (extra > 0 && i + extra >= bytes)) {
            delete[] out;
            return file_error_invalid_name;
        }
        uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) {
                delete[] out;
                return file_error_invalid_name;
            }
            c = (c << 6) | (next & 0x3F);
        }
        static constexpr uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            delete[] out;
            return file_error_invalid_name;
        }
        if (c >= 0x10000) {
            out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    out[n] = 0;
    path = out;
    return 0;
}

int fd_of(const FileHandle& file) { return static_cast<int>(file.native); }

int64_t modification_time(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void identity_from(const struct stat& st, FileIdentity& identity) {
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.file = static_cast<uint64_t>(st.st_ino);
    identity.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    identity.modified = modification_time(st);
    identity.links = static_cast<uint32_t>(st.st_nlink);
    identity.read_only = (st.st_mode & 0222) == 0;
}

// Opens the folder that holds `name` and flushes it, so that a rename in it survives a crash. Some file systems
// cannot flush a folder; the rename has been made by then, so a failure here is not reported.
void flush_parent_folder(const char* name) {
    const char* slash = std::strrchr(name, '/');
    int fd = -1;
    if (slash == nullptr) {
        fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (slash == name) {
        fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        const size_t length = static_cast<size_t>(slash - name);
        char* folder = new (std::nothrow) char[length + 1];
        if (folder == nullptr) return;
        std::memcpy(folder, name, length);
        folder[length] = 0;
        fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        delete[] folder;
    }
    if (fd < 0) return;
    (void)::fsync(fd);
    (void)::close(fd);
}

}  // namespace

namespace {

// Opens `name` for reading with `flags` added; `open_errno` receives the open's own errno (0 when it opened).
uint32_t open_host_file(const char* name, int flags, FileHandle& file, int& open_errno) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for regular files.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    open_errno = fd >= 0 ? 0 : errno;
    if (fd < 0) return refine_not_found(win32_error(open_errno, Direction::other), name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const uint32_t error = win32_error(errno, Direction::reading);
        ::close(fd);
        return error;
    }
    // open() of a folder succeeds on POSIX; Windows refuses it with access denied.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return error_access_denied;
    }
#if defined(POSIX_FADV_RANDOM)
    // No read-ahead: what the library reads it asks for whole (the front alone when that settles the file, else
    // every surface in one read), so read-ahead would only fetch what a decision on the front never needs.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
#endif
    file.native = fd;
    return 0;
}

}  // namespace

uint32_t open_file_for_reading(const char16_t* path, FileHandle& file) {
    file = FileHandle{};
    char* name = nullptr;
    if (uint32_t error = to_host_name(path, name)) return error;
    int open_errno = 0;
    const uint32_t error = open_host_file(name, 0, file, open_errno);
    delete[] name;
    return error;
}

uint32_t open_source_file(const char16_t* path, FileHandle& file, char16_t*& target) {
    file = FileHandle{};
    target = nullptr;
    char* name = nullptr;
    if (uint32_t error = to_host_name(path, name)) return error;
    // A file that is not a symbolic link opens at once; the open refuses a link (ELOOP), which is resolved below.
    int open_errno = 0;
    const uint32_t direct = open_host_file(name, O_NOFOLLOW, file, open_errno);
    struct stat st {};
    if (open_errno != ELOOP || ::lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) {
        delete[] name;
        return direct;
    }
    // The file the link leads to, through every further link; a link to nothing fails as the open would.
    char* real = ::realpath(name, nullptr);
    if (real == nullptr) {
        const uint32_t error = refine_not_found(win32_error(errno, Direction::other), name);
        delete[] name;
        return error;
    }
    const uint32_t error = from_host_name(real, target);
    std::free(real);
    delete[] name;
    if (error != 0) return error;
    const uint32_t open_error = open_file_for_reading(target, file);
    if (open_error != 0) {
        delete[] target;
        target = nullptr;
    }
    return open_error;
}

uint32_t get_file_identity(const FileHandle& file, FileIdentity& identity) {
    identity = FileIdentity{};
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return win32_error(errno, Direction::reading);
    identity_from(st, identity);
    return 0;
}

uint32_t get_path_identity(const char16_t* path, FileIdentity& identity) {
    identity = FileIdentity{};
    char* name = nullptr;
    if (uint32_t error = to_host_name(path, name)) return error;
    struct stat st {};
    uint32_t error = 0;
    if (::stat(name, &st) != 0)
        error = refine_not_found(win32_error(errno, Direction::other), name);
    else
        identity_from(st, identity);
    delete[] name;
    return error;
}

uint32_t get_file_length(const FileHandle& file, uint64_t& length) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return win32_error(errno, Direction::reading);
    length = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return 0;
}

// Reads until `count` bytes have arrived or the file ends: read() and pread() may return fewer bytes than asked for.
// `read_part(out, chunk, done)` reads at most `chunk` bytes to `out`, `done` bytes having arrived before.
template <typename ReadPart>
uint32_t read_whole(void* buffer, uint32_t count, uint32_t& bytes_read, ReadPart&& read_part) {
    bytes_read = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (bytes_read < count) {
        const size_t chunk = count - bytes_read < 0x40000000u ? count - bytes_read : 0x40000000u;
        const ssize_t got = read_part(out + bytes_read, chunk, bytes_read);
        if (got < 0) {
            if (errno == EINTR) continue;
            return win32_error(errno, Direction::reading);
        }
        if (got == 0) break;
        bytes_read += static_cast<uint32_t>(got);
    }
    return 0;
}

uint32_t read_file(const FileHandle& file, void* buffer, uint32_t count, uint32_t& bytes_read) {
    return read_whole(buffer, count, bytes_read,
                      [&](uint8_t* out, size_t chunk, uint32_t) { return ::read(fd_of(file), out, chunk); });
}

uint32_t read_file_at(const FileHandle& file, uint64_t offset, void* buffer, uint32_t count, uint32_t& bytes_read) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - count) return error_invalid_parameter;
    return read_whole(buffer, count, bytes_read, [&](uint8_t* out, size_t chunk, uint32_t done) {
        return ::pread(fd_of(file), out, chunk, static_cast<off_t>(offset + done));
    });
}

uint32_t seek_file(const FileHandle& file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return error_invalid_parameter;
    if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) return win32_error(errno, Direction::other);
    return 0;
}

uint32_t create_file_new(const char16_t* path, FileHandle& file) {
    file = FileHandle{};
    char* name = nullptr;
    if (uint32_t error = to_host_name(path, name)) return error;
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const uint32_t error = refine_not_found(win32_error(errno, Direction::writing), name);
        delete[] name;
        return error;
    }
    file.native = fd;
    file.host_name = name;
    return 0;
}

uint32_t copy_file_permissions(const FileHandle& file, const char16_t* model) {
    char* name = nullptr;
    if (uint32_t error = to_host_name(model, name)) return error;
    struct stat st {};
    const int result = ::stat(name, &st);
    const int err = errno;
    delete[] name;
    if (result != 0) return err == ENOENT ? 0 : win32_error(err, Direction::other);
    // Owner and group first (a change of owner may clear the set-id bits), where the process may give them: a file
    // of another user converted by an administrator stays that user's. Refused for everyone else, which is no error.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_of(file), st.st_uid, st.st_gid) != 0 &&
        errno != EPERM)
        return win32_error(errno, Direction::writing);
    if (::fchmod(fd_of(file), st.st_mode & 07777) != 0) return win32_error(errno, Direction::writing);
    return 0;
}

uint32_t write_file(const FileHandle& file, const void* buffer, uint32_t count, uint32_t& bytes_written) {
    bytes_written = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    // A short write (a limit reached part-way) is followed by another call, which then reports why.
    while (bytes_written < count) {
        const size_t chunk = count - bytes_written < 0x40000000u ? count - bytes_written : 0x40000000u;
        const ssize_t put = ::write(fd_of(file), in + bytes_written, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return win32_error(errno, Direction::writing);
        }
        if (put == 0) break;
        bytes_written += static_cast<uint32_t>(put);
    }
    return 0;
}

uint32_t flush_file(const FileHandle& file) {
    if (::fsync(fd_of(file)) != 0) return win32_error(errno, Direction::writing);
    return 0;
}

void start_write_back(const FileHandle& file) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    if (file.native >= 0) (void)::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

void drop_cached_pages(const FileHandle& file) {
#if defined(POSIX_FADV_DONTNEED)
    if (file.native >= 0) (void)::posix_fadvise(fd_of(file), 0, 0, POSIX_FADV_DONTNEED);
#else
    (void)file;
#endif
}

uint32_t mark_file_for_deletion(FileHandle& file) {
    if (file.native < 0 || file.host_name == nullptr) return error_invalid_handle;
    file.delete_on_close = true;
    return 0;
}

uint32_t close_file(FileHandle& file) {
    uint32_t error = 0;
    if (file.native >= 0) {
        // Unlink before closing, as Windows removes the name when the last handle goes.
        if (file.delete_on_close && file.host_name != nullptr && ::unlink(file.host_name) != 0)
            error = win32_error(errno, Direction::other);
        if (::close(fd_of(file)) != 0 && error == 0 && errno != EINTR) error = win32_error(errno, Direction::writing);
    }
    delete[] file.host_name;
    file = FileHandle{};
    return error;
}

namespace {

// The host names of a move's two paths, freed on every return.
struct HostNames {
    char* from = nullptr;
    char* to = nullptr;
    HostNames() = default;
    HostNames(const HostNames&) = delete;
    HostNames& operator=(const HostNames&) = delete;
    ~HostNames() {
        delete[] from;
        delete[] to;
    }
    uint32_t make(const char16_t* a, const char16_t* b) {
        if (uint32_t error = to_host_name(a, from)) return error;
        return to_host_name(b, to);
    }
};

// Whether a failed renameat2 says only that this system or file system cannot do what its flag asks (so that the
// plain form is used instead), rather than why this rename failed.
bool flag_unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
           || err == EOPNOTSUPP
#endif
        ;
}

enum class Swap { done, unsupported, failed };

// Swaps the files at `a` and `b` in one step (Linux: renameat2 RENAME_EXCHANGE).
Swap swap_files(const char* a, const char* b, int& err) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) return Swap::done;
    err = errno;
    return flag_unsupported(err) ? Swap::unsupported : Swap::failed;
#else
    (void)a;
    (void)b;
    err = ENOTSUP;
    return Swap::unsupported;
#endif
}

// The new file swapped in at `to_name` (the old one is then at `from_name`), the old one checked against what was
// read, and removed; when it is not the file that was read it is swapped back. `done` false: the file system cannot
// swap, and nothing happened.
uint32_t swap_in_checked(const char* from_name, const char* to_name, const FileIdentity& expected, bool& done) {
    int err = 0;
    done = false;
    switch (swap_files(from_name, to_name, err)) {
    case Swap::unsupported: return 0;
    case Swap::failed:
        done = true;
        // Gone since it was read: the new file must not bring it back.
        if (err == ENOENT) return file_error_changed;
        return refine_not_found(win32_error(err, Direction::writing), to_name);
    case Swap::done: break;
    }
    done = true;
    // Looked at, not through: a link put in the file's place is not the file that was read.
    struct stat out {};
    FileIdentity swapped_out;
    const bool looked = ::lstat(from_name, &out) == 0 && S_ISREG(out.st_mode);
    if (looked) identity_from(out, swapped_out);
    if (!looked || !same_file_state(swapped_out, expected)) {
        // Another program's file: back to its path at once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (swap_files(from_name, to_name, err) == Swap::done) {
                flush_parent_folder(to_name);
                return file_error_changed;
            }
        }
        flush_parent_folder(to_name);
        return file_error_kept_aside;
    }
    // The old file, now under the temporary's name, goes; a leftover of a crash here is the whole original.
    (void)::unlink(from_name);
    flush_parent_folder(to_name);
    return 0;
}

}  // namespace

uint32_t replace_file(const char16_t* from, const char16_t* to, const FileIdentity* expected, uint32_t flags) {
    HostNames names;
    if (uint32_t error = names.make(from, to)) return error;
    const char* from_name = names.from;
    const char* to_name = names.to;
    uint32_t error = 0;
    struct stat st {};
    if (::stat(to_name, &st) == 0) {
        // MoveFileExW refuses to replace a folder or a read-only file; rename would replace a read-only file, so
        // ask first whether the file may be written, as opening it for writing would. A file without any write
        // permission counts as read-only for every user, the administrator included, as the attribute does.
        if (S_ISDIR(st.st_mode))
            error = error_access_denied;
        else if ((flags & replace_read_only) == 0 &&
                 ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, to_name, W_OK, AT_EACCESS) != 0))
            error = (st.st_mode & 0222) == 0 ? error_access_denied : win32_error(errno, Direction::writing);
        if (error == 0 && expected != nullptr) {
            FileIdentity now;
            identity_from(st, now);
            if (!same_file_state(now, *expected)) error = file_error_changed;
        }
    } else if (expected != nullptr) {
        // Removed (or moved away) since it was read: the new file must not bring it back.
        error = errno == ENOENT ? file_error_changed : refine_not_found(win32_error(errno, Direction::other), to_name);
    }
    bool done = false;
    if (error == 0 && expected != nullptr) error = swap_in_checked(from_name, to_name, *expected, done);
    // Without a check, or where the file system cannot swap: the check above, then one rename.
    if (error == 0 && !done) {
        if (std::rename(from_name, to_name) != 0)
            error = refine_not_found(win32_error(errno, Direction::writing), to_name);
        else
            flush_parent_folder(to_name);
    }
    return error;
}

uint32_t rename_file_new(const char16_t* from, const char16_t* to) {
    HostNames names;
    if (uint32_t error = names.make(from, to)) return error;
    const char* from_name = names.from;
    const char* to_name = names.to;
    uint32_t error = 0;
    bool moved = false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from_name, AT_FDCWD, to_name, RENAME_NOREPLACE) == 0) {
        moved = true;
    } else if (!flag_unsupported(errno)) {
        error = refine_not_found(win32_error(errno, Direction::writing), to_name);
    }
#endif
    if (error == 0 && !moved) {
        // A second name never replaces an existing one; then the first name goes.
        if (::link(from_name, to_name) == 0) {
            (void)::unlink(from_name);
        } else if (errno == EEXIST) {
            error = file_error_file_exists;
        } else if (errno == EPERM || errno == ENOTSUP || errno == EMLINK) {
            // No hard links here: the last resort asks first, then renames.
            struct stat st {};
            if (::lstat(to_name, &st) == 0)
                error = file_error_file_exists;
            else if (std::rename(from_name, to_name) != 0)
                error = refine_not_found(win32_error(errno, Direction::writing), to_name);
        } else {
            error = refine_not_found(win32_error(errno, Direction::writing), to_name);
        }
    }
    if (error == 0) flush_parent_folder(to_name);
    return error;
}

uint32_t flush_folder(const char16_t* path) {
    char* name = nullptr;
    if (uint32_t error = to_host_name(path, name)) return error;
    uint32_t error = 0;
    const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = refine_not_found(win32_error(errno, Direction::other), name);
    } else {
        // Some file systems cannot flush a folder (EINVAL): nothing more can be done there.
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = win32_error(errno, Direction::writing);
        ::close(fd);
    }
    delete[] name;
    return error;
}

uint32_t delete_file(const char16_t* path) {
    char* name = nullptr;
    if (uint32_t error = to_host_name(path, name)) return error;
    uint32_t error = 0;
    if (::unlink(name) != 0) error = refine_not_found(win32_error(errno, Direction::other), name);
    delete[] name;
    return error;
}

size_t folder_part_length(const char16_t* path) {
    size_t length = 0;
    if (path == nullptr) return 0;
    for (size_t i = 0; path[i] != 0; ++i)
        if (path[i] == u'/') length = i + 1;
    return length;
}

int64_t file_time_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint64_t unique_file_token() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    int local = 0;  // its address tells threads of one process apart
    uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                 (static_cast<uint64_t>(now.tv_sec) << 20) ^ reinterpret_cast<uintptr_t>(&local);
    // splitmix64 finaliser: spreads every input bit over the whole value.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace converter
