// The backup folder of a run (--backup DIR): a copy of each original, made durable before the original is replaced.
#pragma once

#include "cli/entry.h"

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
};

// What make_backup left.
struct Backup {
    std::filesystem::path path;  // the backup of the file; empty when none was made
    bool reused = false;         // it was there already, with exactly the file's bytes (a run interrupted earlier)
};

// Copies the file of `entry` to root/relative: into a temporary beside the backup (of the form of the library's
// temporaries, so that a leftover of a crash is recognisable), flushed, moved into place without replacing anything,
// and the folder flushed, all through the library's file layer; so that when this returns true the backup is on disk.
// An existing backup with exactly the file's bytes is taken as this file's (reused); an empty one (nothing in it to
// lose) is replaced; any other existing file fails: it is never overwritten.
bool make_backup(BackupFolder& backup, const FileEntry& entry, Backup& made, std::string& error);

// Removes what this run made and no backup needs: folders left empty, and the marker when it marks nothing else.
void tidy_backup_folders(BackupFolder& backup);

}  // namespace converter::cli
