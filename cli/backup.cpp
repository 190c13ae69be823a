/*
 * Copies each original into the backup folder before it is converted, and afterwards records the
 * conversion in the run's manifest. make_backup prepares the folders, marker and manifest under
 * one mutex, then copies the original into a flushed temporary and renames it into place.
 * record_conversion writes down the digest and size gathered by that copy, so it needs a Backup
 * that make_backup filled and the manifest it opened. tidy_backup_folders comes last, when no
 * worker uses the folder any more, since it takes no lock.
 */
#include "cli/backup.h"

#include "cli/files.h"
#include "cli/manifest.h"
#include "cli/text.h"
#include "dds/dds.h"
#include "platform/file.h"

#include <algorithm>
#include <ctime>
#include <cstring>
#include <memory>
#include <new>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

// 256 KiB, the buffer of one read. Copying and hashing go piece by piece, so memory use does not
// grow with the file.
constexpr uint32_t piece_size = 1u << 18;

std::string words(uint32_t error) { return describe_system_error(error); }

// Writes `data` to a new durable file `target` in `folder`: temporary, flushed, moved into place without replacing.
// 80 when `target` exists.
uint32_t write_new_durably(const std::u16string& folder, const std::u16string& target, const std::string& data) {
    FileHandle file;
    std::u16string temp;
    if (uint32_t error = create_temporary(folder, file, temp)) return error;
    uint32_t written = 0;
    uint32_t error = write_file(file, data.data(), static_cast<uint32_t>(data.size()), written);
    // A short write that reports no error still counts as a failure, so a truncated file is not
    // moved into place.
    if (error == 0 && written != data.size()) error = 29;
    if (error == 0) error = flush_file(file);
    // Closed whatever happened before; an error from the close counts only when no earlier step
    // failed, so the first cause is the one reported.
    const uint32_t closed = close_file(file);
    if (error == 0) error = closed;
    if (error == 0) error = rename_file_new(temp.c_str(), target.c_str());
    // Also reached when the target exists: the rename then failed and the temporary is still
    // there.
    if (error != 0) delete_file(temp.c_str());
    return error;
}

bool write_marker(const fs::path& root, std::string& error) {
    std::u16string folder, marker;
    if (!library_path(root, folder) || !library_path(root / backup_marker, marker)) {
        error = "its name is not valid UTF-8";
        return false;
    }
    const uint32_t failure = write_new_durably(
        folder, marker,
        "This folder holds original textures saved by reconvert --backup.\n"
        "reconvert never converts files below a folder that holds this file.\n");
    if (failure != 0 && failure != file_error_file_exists) {  // made meanwhile by another run: as good
        error = words(failure);
        return false;
    }
    return true;
}

// Copies `source` into a new flushed temporary in `folder`, hashing the bytes copied.
uint32_t copy_to_temporary(const std::u16string& source, const std::u16string& folder, std::u16string& temp,
                           std::string& what, Backup& made) {
    FileHandle in;
    if (uint32_t error = open_file_for_reading(source.c_str(), in)) {
        what = "the original could not be read: ";
        return error;
    }
    CopyFailure failed = CopyFailure::none;
    const uint32_t error = copy_into_temporary(in, source.c_str(), folder, temp, made.sha256, made.size, failed);
    close_file(in);
    // Filled in on success too, so the caller reads it only together with a nonzero result.
    what = failed == CopyFailure::reading    ? "the original could not be read: "
           : failed == CopyFailure::creating ? "it could not be created: "
                                             : "it could not be written: ";
    return error;
}

// Creates the run's manifest in the backup folder with its first line, flushed, and its name made durable.
bool open_manifest(BackupFolder& backup, std::string& error) {
    std::u16string folder;
    if (!library_path(backup.root, folder)) {
        error = "its name is not valid UTF-8";
        return false;
    }
    // One reading of the clock serves both the name and the header line, so the two agree.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    uint32_t failure = 0;
    // Only a name already taken leads to another attempt; success or any other error ends the
    // loop. After 16 clashes the last error is still set and is reported below.
    for (uint64_t attempt = 0; attempt < 16; ++attempt) {
        backup.manifest_path = backup.root / manifest_name(now, unique_file_token() + attempt * 0x9E3779B97F4A7C15ull);
        std::u16string name;
        if (!library_path(backup.manifest_path, name)) {
            error = "its name is not valid UTF-8";
            return false;
        }
        failure = create_file_new(name.c_str(), backup.manifest);
        if (failure != file_error_file_exists) break;
    }
    if (failure == 0) {
        const std::string header = manifest_header_line(now);
        uint32_t written = 0;
        failure = write_file(backup.manifest, header.data(), static_cast<uint32_t>(header.size()), written);
        if (failure == 0 && written != header.size()) failure = 29;
        if (failure == 0) failure = flush_file(backup.manifest);
        if (failure == 0) failure = flush_folder(folder.c_str());
        if (failure != 0) {
            // A manifest whose header may be incomplete is not kept: it is closed first, then
            // removed by its path, which is cleared only after that.
            close_file(backup.manifest);
            remove_file(backup.manifest_path);
        }
    }
    if (failure != 0) {
        backup.manifest_path.clear();  // the next file tries again
        error = words(failure);
        return false;
    }
    return true;
}

// Hashes the file at `path` from its start: 0, or the error of the file layer.
uint32_t hash_file(const std::u16string& path, Sha256Digest& digest, uint64_t& size) {
    FileHandle file;
    if (uint32_t error = open_file_for_reading(path.c_str(), file)) return error;
    const uint32_t error = hash_open_file(file, digest, size);
    close_file(file);
    return error;
}

}  // namespace

// The HRESULT of the library call is turned back into a plain error number by its low 16 bits:
// 0x80070050 gives 0x50, which is 80, the number callers compare with when a file exists.
uint32_t create_temporary(const std::u16string& folder, FileHandle& file, std::u16string& name) {
    std::u16string part = folder;
    // An empty folder stays empty and so means the current one; adding a separator to it would
    // name the root instead.
    if (!part.empty() && part.back() != u'/' && part.back() != u'\\') part += fs::path::preferred_separator;
    char16_t* made = nullptr;
    const HRESULT hr = create_temporary_in(part.c_str(), part.size(), file, made);
    // The name arrives in an array that this function must free, or as null on failure, which
    // gives an empty name.
    name = made != nullptr ? made : u"";
    delete[] made;
    // Back to the file layer's error number: its words are what the tool says.
    return hr == S_OK ? 0 : hr == E_OUTOFMEMORY ? file_error_not_enough_memory : static_cast<uint32_t>(hr) & 0xFFFF;
}

uint32_t copy_into_temporary(const FileHandle& in, const char16_t* model, const std::u16string& folder,
                             std::u16string& temp, Sha256Digest& digest, uint64_t& size, CopyFailure& failed) {
    // Names the step about to run, so that an early return already carries the right cause. It
    // moves to writing once the temporary exists, and a failed buffer allocation or permission
    // copy is therefore reported as writing.
    failed = CopyFailure::creating;
    FileHandle out;
    if (uint32_t error = create_temporary(folder, out, temp)) return error;
    failed = CopyFailure::writing;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece_size]);
    // Permissions are taken over before the first byte is written, so no content sits in the file
    // under its initial ones. An error here skips the loop.
    uint32_t error = buffer == nullptr ? file_error_not_enough_memory : copy_file_permissions(out, model);
    Sha256 hash;
    size = 0;
    while (error == 0) {
        uint32_t got = 0, put = 0;
        if ((error = read_file(in, buffer.get(), piece_size, got)) != 0) {
            failed = CopyFailure::reading;
            break;
        }
        // No error and no bytes means the end of the file; an empty file thus gives size 0 and the
        // digest of no data.
        if (got == 0) break;
        // The hash takes the same buffer that is written, so the digest describes the copy even if
        // another program changes the source meanwhile.
        sha256_add(hash, buffer.get(), got);
        size += got;
        if ((error = write_file(out, buffer.get(), got, put)) == 0 && put != got) error = 29;
    }
    // Also computed after a failure, over the part read so far; it is valid only when 0 is
    // returned.
    digest = sha256_finish(hash);
    if (error == 0) error = flush_file(out);
    const uint32_t closed = close_file(out);
    if (error == 0) error = closed;
    // Deleted only after the close, because Windows can refuse to delete a file that is still
    // open.
    if (error != 0) delete_file(temp.c_str());
    else failed = CopyFailure::none;
    return error;
}

uint32_t hash_open_file(const FileHandle& file, Sha256Digest& digest, uint64_t& size) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece_size]);
    if (buffer == nullptr) return file_error_not_enough_memory;
    Sha256 hash;
    size = 0;
    for (;;) {
        uint32_t got = 0;
        // On a read error digest is left untouched while size already holds the bytes read so far.
        if (uint32_t error = read_file(file, buffer.get(), piece_size, got)) return error;
        if (got == 0) break;
        sha256_add(hash, buffer.get(), got);
        size += got;
    }
    digest = sha256_finish(hash);
    return 0;
}

bool make_backup(BackupFolder& backup, const FileEntry& entry, Backup& made, std::string& error) {
    // Cleared first, so that path stays empty on every failure; callers take a non-empty path to
    // mean that a backup exists.
    made = Backup{};
    const fs::path target = backup.root / entry.relative;
    const fs::path parent = target.parent_path();
    {
        // The lock covers only the preparation. It is released before the copy, so workers copy
        // and flush their files in parallel.
        std::lock_guard<std::mutex> lock(backup.mutex);
        std::string why;
        if (!make_folders(parent, backup.created, why)) {
            error = "the backup folder " + display_path(parent) + " could not be made: " + why;
            return false;
        }
        if (!backup.marker_checked) {
            if (status_of(backup.root / backup_marker, false).kind == Kind::missing) {
                if (!write_marker(backup.root, why)) {
                    error = "the backup folder could not be marked: " +
                            display_path(backup.root / backup_marker) + " could not be written: " + why;
                    return false;
                }
                backup.marker_made = true;
            }
            // Set only after the marker was found or written, so a failure above lets the next
            // file try again.
            backup.marker_checked = true;
        }
        // A native handle of -1 means no manifest is open yet. It is opened before anything is
        // copied, so a failure here leaves the original unconverted.
        if (backup.manifest.native == -1 && !open_manifest(backup, why)) {
            error = "the backup folder's manifest could not be made in " + display_path(backup.root) + ": " + why;
            return false;
        }
    }
    std::u16string source, folder, name;
    if (!library_path(entry.path, source) || !library_path(parent, folder) || !library_path(target, name)) {
        error = "the backup's name is not valid UTF-8";
        return false;
    }
    std::u16string temp;
    std::string what;
    if (const uint32_t failure = copy_to_temporary(source, folder, temp, what, made); failure != 0) {
        error = "the backup " + display_path(target) + " could not be made: " + what + words(failure);
        return false;
    }
    // The rename does not replace, so an existing backup shows up as an error to be sorted out
    // below instead of being lost.
    uint32_t failure = rename_file_new(temp.c_str(), name.c_str());
    if (failure == file_error_file_exists) {
        FileIdentity existing;
        if (same_file_bytes(name.c_str(), source.c_str())) {
            // Made by an earlier run that stopped before it could convert the file (or by this file's twin): the
            // bytes hashed are the same.
            delete_file(temp.c_str());
            made.path = target;
            // Tells the caller that this run did not create the backup, so it must not remove it
            // if the conversion fails.
            made.reused = true;
            return true;
        }
        if (get_path_identity(name.c_str(), existing) == 0 && existing.size == 0) {
            // An empty file holds nothing to lose (a backup that an older version never flushed).
            failure = replace_file(temp.c_str(), name.c_str(), &existing);
            if (failure == file_error_kept_aside) {
                error = "the backup " + display_path(target) + " changed while it was being replaced; kept";
                return false;
            }
        }
        // A non-empty file with other bytes arrives here with the rename's error unchanged; an
        // empty one that was replaced has set failure to 0 and passes on to success.
        if (failure == file_error_file_exists || failure == file_error_changed) {
            delete_file(temp.c_str());
            error = "a backup already exists at " + display_path(target) + "; it is not overwritten";
            return false;
        }
    }
    if (failure != 0) {
        delete_file(temp.c_str());
        error = "the backup " + display_path(target) + " could not be made: " + words(failure);
        return false;
    }
    made.path = target;
    return true;
}

// To be called after the conversion, since it hashes the file now at entry.path as the converted
// one.
bool record_conversion(BackupFolder& backup, const FileEntry& entry, const Backup& made, std::string& error) {
    ManifestEntry line;
    std::error_code ec;
    // Made absolute so that the line does not depend on the current folder of a later run; if that
    // fails, the path is recorded as given.
    const fs::path source = fs::absolute(fs::path(entry.path), ec);
    line.source = display_path(ec ? fs::path(entry.path) : source);
    line.backup = display_path(fs::path(entry.relative));
#ifdef _WIN32
    // Windows separators become forward slashes, so the relative path is written alike on every
    // platform.
    std::replace(line.backup.begin(), line.backup.end(), '\\', '/');
#endif
    line.original_sha256 = made.sha256;
    line.original_size = made.size;
    std::u16string name;
    if (!library_path(fs::path(entry.path), name)) {
        error = "its name is not valid UTF-8";
        return false;
    }
    // What the run wrote, read back: the library's job wrote it, and says nothing of its bytes.
    if (uint32_t failure = hash_file(name, line.converted_sha256, line.converted_size)) {
        error = "the converted file could not be read back: " + words(failure);
        return false;
    }
    const std::string text = manifest_line(line);
    // Taken only after the converted file was hashed, so that slow reading does not hold up other
    // workers; under it each line is written and flushed whole before the next.
    std::lock_guard<std::mutex> lock(backup.manifest_mutex);
    uint32_t written = 0;
    uint32_t failure = write_file(backup.manifest, text.data(), static_cast<uint32_t>(text.size()), written);
    if (failure == 0 && written != text.size()) failure = 29;
    if (failure == 0) failure = flush_file(backup.manifest);
    if (failure != 0) {
        error = display_path(backup.manifest_path) + " could not be written: " + words(failure);
        return false;
    }
    // Counted only once the line is flushed; a count of 0 makes tidy_backup_folders delete the
    // manifest.
    ++backup.manifest_entries;
    return true;
}

void tidy_backup_folders(BackupFolder& backup) {
    if (backup.manifest.native != -1) {
        close_file(backup.manifest);
        // Removed before the folders are tried, as it would otherwise keep the root from being
        // empty.
        if (backup.manifest_entries == 0) remove_file(backup.manifest_path);
    }
    // Deepest first; a folder that still holds anything stays.
    std::sort(backup.created.begin(), backup.created.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    // A child's path is longer than its parent's, so out/a/b is tried before out/a, which may have
    // become empty by then.
    for (const fs::path& folder : backup.created) remove_empty_folder(folder);
    if (!backup.marker_made) return;
    std::vector<Listed> items;
    std::string error;
    if (!list_folder(backup.root, items, error)) return;
    // Anything beside the marker is something it still marks, so the marker stays.
    for (const Listed& item : items)
        if (item.path.filename() != backup_marker) return;
    remove_file(backup.root / backup_marker);
    // A second pass, because the marker itself kept the root from being empty in the first; now
    // the root and the parents this run made can go too.
    for (const fs::path& folder : backup.created) remove_empty_folder(folder);
}

}  // namespace converter::cli
