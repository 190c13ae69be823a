// reconvert --restore DIR: undoing the runs that backed up into DIR, from their manifests (cli/manifest.h).
#pragma once

#include "cli/manifest.h"
#include "cli/options.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace converter::cli {

enum class Undo : uint8_t {
    restored,          // the original is back
    would_restore,     // a dry run: it would be
    already_restored,  // the file holds the original's bytes already: nothing to do
    changed,           // the file is not what the run wrote (another program, a later update): left as it is
    missing,           // no file at its path any more
    failed,            // the backup is missing or not the original, or the file could not be read or written
};
constexpr size_t undo_count = 6;

struct Restoring {
    std::string path;    // the file, as its manifest names it
    Undo what = Undo::failed;
    std::string reason;  // why, in words (empty for restored)
    std::string backup;  // the backup it came from (or would), empty when none was used
};

// Puts back the original of one file from the entries its manifests give it, oldest first, all of the same
// source: when the file is what one of them wrote (SHA-256 and size; the latest such counts), its backup in
// `root` is copied into a temporary beside the file, checked against the original's hash, flushed and moved over
// the file with the file's identity at reading checked (replace_file), so that a file another program writes
// meanwhile is never lost. A dry run reads and checks the same and writes nothing.
Restoring restore_file(const std::filesystem::path& root, const std::vector<const ManifestEntry*>& entries,
                       bool dry_run);

// The whole command: reads every manifest in options.restore_dir, restores each file named there (options.jobs at
// a time), lists and sums up what became of them (and as JSON with --json). The exit status: 0 when nothing
// failed, 1 when a file failed or a manifest holds damaged lines, 2 when DIR is no folder of backups with a
// manifest, 128 + the signal when interrupted.
int run_restore(const Options& options);

}  // namespace converter::cli
