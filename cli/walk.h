// Finding the files of a batch: each PATH argument is a file or a folder searched recursively.
#pragma once

#include "cli/entry.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace converter::cli {

// How long one thread walks alone before the others join it: about what one thread takes over a few hundred files
// (a longer wait left a re-run of a thousand files about 10% slower once the batch started with the walk).
constexpr std::chrono::microseconds walk_helpers_after{1000};

// One entry per file to process, plus entries already decided by the walk: symbolic links and special files with a
// .dds name met inside folders (skipped), and arguments or folders that could not be read (failed).
//
// Inside folders, names ending in .dds in any case are taken; symbolic links are never followed, so a link loop or a
// link out of the tree leads nowhere. A PATH argument that is itself a link is followed (the user named it), and the
// file it points to is converted, so the link stays a link. A file reached twice (overlapping arguments) is listed
// once. Folders of backups (holding the backup marker, or `backup_folder`: this run's backup folder) are not
// searched, so backups are never converted.
//
// `exclude` holds --exclude patterns (rules.h), matched against the path relative to the PATH argument (a file
// named directly: its name): a .dds file (or a leftover) a pattern applies to is listed as excluded and never
// opened; a folder a folder pattern matches is listed once as excluded, and nothing inside it is looked at. A
// folder named as a PATH is searched whatever the patterns say.
// `output_folder` (--output) is never searched either, nor any folder marked as another run's output folder.
// The folders are searched on up to `threads` threads at once, the helpers joining once the walk has lasted
// `helpers_after` (a small tree is walked sooner by one thread alone); the result is the same on any number, sorted
// by `display`.
// `size_before` is filled from the walk with `sizes` (on POSIX a call per file; on Windows the listing gives it);
// without, it is 0 where a file is found inside a folder, and the batch takes it when it opens the file.
// Files handed on as they are found, to a batch that starts with the walk: `found` is called with the files to
// process (those the walk leaves undecided) of each folder searched, on the thread that searched it, with their
// records, which stay where they are until `done` has returned; `done` is called once every file has been handed on,
// before the records are merged into the result. With several PATH arguments, which may reach a file twice, the
// files are handed on once merged.
struct WalkFeed {
    std::function<void(const std::vector<FileEntry*>&)> found;
    std::function<void()> done;
};

std::vector<FileEntry> find_files(const std::vector<std::string>& paths, const std::filesystem::path& backup_folder,
                                  const std::vector<std::string>& exclude = {},
                                  const std::filesystem::path& output_folder = {}, unsigned threads = 1,
                                  bool sizes = true, std::chrono::microseconds helpers_after = walk_helpers_after,
                                  const WalkFeed* feed = nullptr);

}  // namespace converter::cli
