// The manifest of a backup folder (--backup DIR): for each file a run converted, where it is, where its original's
// backup is, and the SHA-256 and size of the original and of what the run wrote, so that --restore can put back
// exactly the files nothing has touched since.
//
// Each run writes a manifest of its own in DIR, reconvert-manifest-<UTC start, YYYYMMDDTHHMMSSZ>-<16 hex
// digits>.jsonl: JSON Lines, one object per line in UTF-8, the first line naming the format, then one line per
// converted file, appended once the file is converted (its backup already on disk) in a single write and flushed
// before the run goes on:
//   {"reconvert_manifest": 1, "tool_version": "1.2.0", "started": "2025-01-31T12:00:00Z"}
//   {"source": "/abs/Data/textures/a.dds", "backup": "textures/a.dds",
//    "original_sha256": "<64 hex>", "original_size": 349680, "converted_sha256": "<64 hex>", "converted_size": 174904}
// "source" is the file's path as the run named it, made absolute; "backup" is relative to DIR, with / between names.
// Why a file per run and not one shared file: the file layer's writes go at a position the writer owns, and no
// system makes appends of two processes to one file atomic everywhere (network shares), while rewriting a shared file
// per converted file does not scale to a collection. A run's own manifest is created exclusively (never opened if it
// exists), so two runs backing up into one DIR never touch each other's lines; a run stopped at any moment leaves
// every complete line valid, and at most a last line cut short, which reading ignores.
#pragma once

#include "cli/sha256.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace converter::cli {

constexpr const char* manifest_prefix = "reconvert-manifest";
constexpr const char* manifest_suffix = ".jsonl";
constexpr int manifest_format = 1;

struct ManifestEntry {
    std::string source;  // absolute, UTF-8
    std::string backup;  // relative to the backup folder, names separated by '/', UTF-8
    Sha256Digest original_sha256{};
    uint64_t original_size = 0;
    Sha256Digest converted_sha256{};
    uint64_t converted_size = 0;
};

// Whether a file name is a manifest's.
bool is_manifest_name(std::string_view name);

// A manifest's name for a run starting now: `token` makes it unique among runs starting in the same second.
std::string manifest_name(int64_t unix_seconds, uint64_t token);

// The first line, and the line of one entry, each ending in a line feed.
std::string manifest_header_line(int64_t unix_seconds);
std::string manifest_line(const ManifestEntry& entry);

// What reading a manifest found.
struct ManifestContents {
    std::vector<ManifestEntry> entries;  // in the order written
    std::vector<std::string> problems;   // complete lines that are not entries: "line 7: ..." (a damaged manifest)
    bool cut_short = false;              // the last line has no line feed (its run stopped while writing it): ignored
};

// Reads the text of a manifest.
ManifestContents parse_manifest(std::string_view text);

// Whether a backup path of an entry stays inside the folder: relative, no empty, "." or ".." names.
bool is_safe_backup_path(std::string_view backup);

}  // namespace converter::cli
