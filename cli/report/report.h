// The report of a batch: one line per file (all of them with --verbose, else the failures), a summary, and the same
// per file and in total as JSON.
#pragma once

#include "cli/batch.h"
#include "cli/entry.h"
#include "cli/options.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace converter::cli {

struct Totals {
    uint64_t files = 0;
    uint64_t by_outcome[outcome_count] = {};  // indexed by Outcome
    uint64_t skipped = 0;
    uint64_t processed = 0;        // files whose turn came (everything but not_processed and walk decisions)
    uint64_t size_before = 0;      // of the regular files found
    uint64_t size_after = 0;
    uint64_t processed_bytes = 0;  // input bytes of the processed files
};

Totals compute_totals(const std::vector<FileEntry>& entries);

// "converted      tree/a.dds: BC3_UNORM 512x512, 10 mips, 341.5 KiB -> 170.8 KiB", control characters escaped
// (listing_text)
std::string entry_line(const FileEntry& entry);

// The listing (sorted as the entries are) and the summary, to `out`.
void print_report(FILE* out, const std::vector<FileEntry>& entries, const Totals& totals, const BatchRun& run,
                  const Options& options);

// The JSON document: the tool's version and the options in force, one object per file, totals.
// Pieces of text in order, for writers that never hold a whole report.
using TextWriter = std::function<void(std::string_view)>;

// The JSON report written piece by piece (one line per file), so that its memory does not grow with the collection.
void write_json_report(const std::vector<FileEntry>& entries, const Totals& totals, const BatchRun& run,
                       const Options& options, const TextWriter& write);
// The same report as one string.
std::string json_report(const std::vector<FileEntry>& entries, const Totals& totals, const BatchRun& run,
                        const Options& options);

}  // namespace converter::cli
