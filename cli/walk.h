// Finding the files of a batch: each PATH argument is a file or a folder searched recursively.
#pragma once

#include "cli/entry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace converter::cli {

// One entry per file to process, plus entries already decided by the walk: symbolic links and special files with a
// .dds name met inside folders (skipped), and arguments or folders that could not be read (failed).
//
// Inside folders, names ending in .dds in any case are taken; symbolic links are never followed, so a link loop or a
// link out of the tree leads nowhere. A PATH argument that is itself a link is followed (the user named it), and the
// file it points to is converted, so the link stays a link. A file reached twice (overlapping arguments) is listed
// once. Folders of backups (holding the backup marker, or `exclude`: this run's backup folder) are not searched, so
// backups are never converted.
// `size_before` is filled from the walk; the result is sorted by `display`.
std::vector<FileEntry> find_files(const std::vector<std::string>& paths, const std::filesystem::path& exclude);

}  // namespace converter::cli
