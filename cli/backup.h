// The backup folder of a run (--backup DIR): a copy of each original, made durable before the original is replaced,
// and the run's manifest there (cli/manifest.h), a line per converted file, from which --restore puts them back.
#pragma once

#include "cli/entry.h"
#include "cli/sha256.h"
#include "platform/file.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace converter::cli {

// Workers create its subfolders and copy originals into it at the same time; the mutex guards the marker and the
// record of which folders this run made, so that the ones left empty (every backup in them dropped) can be removed
// at the end.
struct BackupFolder {
    std::filesystem::path root;
    std::mutex mutex;
    std::vector<std::filesystem::path> created;
    bool marker_checked = false;
    bool marker_made = false;
    // The run's manifest: created with the first backup, before any file is converted, so that a folder where it
    // cannot be written stops the run's files before they change. Its own mutex: one write and flush per line.
    std::mutex manifest_mutex;
    FileHandle manifest;
    std::filesystem::path manifest_path;
    uint64_t manifest_entries = 0;
};

// What make_backup left.
struct Backup {
    std::filesystem::path path;  // the backup of the file; empty when none was made
    bool reused = false;         // it was there already, with exactly the file's bytes (a run interrupted earlier)
    Sha256Digest sha256{};       // of the bytes the backup holds, and their number
    uint64_t size = 0;
};

// Copies the file of `entry` to root/relative: into a temporary beside the backup (of the form of the library's
// temporaries, so that a leftover of a crash is recognisable), flushed, moved into place without replacing anything,
// and the folder flushed, all through the library's file layer; so that when this returns true the backup is on disk.
// An existing backup with exactly the file's bytes is taken as this file's (reused); an empty one (nothing in it to
// lose) is replaced; any other existing file fails: it is never overwritten.
bool make_backup(BackupFolder& backup, const FileEntry& entry, Backup& made, std::string& error);

// Creates a new file of the library's temporary form ("~rcv" + 16 hex digits + ".tmp") in `folder` (a folder part
// that may end in a separator; empty for the current folder), never opening an existing one: 0 or the file layer's
// error.
uint32_t create_temporary(const std::u16string& folder, FileHandle& file, std::u16string& name);

// Copies an open file from its position to its end into a new temporary in `folder` (create_temporary) that takes
// the permissions of `model` (copy_file_permissions), flushed and closed, hashing the bytes copied: 0, or the file
// layer's error with the step that failed, and then no temporary is left.
enum class CopyFailure : uint8_t { none, creating, reading, writing };
uint32_t copy_into_temporary(const FileHandle& in, const char16_t* model, const std::u16string& folder,
                             std::u16string& temp, Sha256Digest& digest, uint64_t& size, CopyFailure& failed);

// Hashes an open file from its position to its end: 0, or the file layer's error.
uint32_t hash_open_file(const FileHandle& file, Sha256Digest& digest, uint64_t& size);

// Appends the line of a file this run converted to the run's manifest, in one write, flushed: the backup `made`
// and the file now at entry.path, read back and hashed. False with the reason in words.
bool record_conversion(BackupFolder& backup, const FileEntry& entry, const Backup& made, std::string& error);

// Closes the manifest (one without entries is removed) and removes what this run made and no backup needs: folders
// left empty, and the marker when it marks nothing else.
void tidy_backup_folders(BackupFolder& backup);

}  // namespace converter::cli
