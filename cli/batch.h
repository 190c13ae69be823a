// Running a batch: every file through the library's job, on a fixed pool of worker threads.
#pragma once

#include "cli/entry.h"
#include "cli/options.h"
#include "cli/progress.h"

#include <vector>

namespace converter::cli {

// The most files whose pictures an HTML report holds (the worst by PSNR): enough to look through, and a page and a
// run whose memory stay bounded however large the collection.
constexpr size_t report_picture_limit = 300;

struct BatchRun {
    double seconds = 0;
    int interrupt_signal = 0;    // the signal that stopped the run, 0 if none
    bool stopped_early = false;  // --fail-fast stopped handing out files
};

// Processes every entry the walk left undecided, `options.jobs` files at a time; each file goes through the library's
// export reconvert_with_options, as a host program calls it, on one thread. Files are handed out in the entries'
// order; after an interrupt (or a failure with --fail-fast) no new file starts, the files in progress finish, and the
// rest stay not_processed. `bar` (may be disabled) is redrawn by the calling thread while it waits.
BatchRun run_batch(std::vector<FileEntry>& entries, const Options& options, ProgressBar& bar);

// The threads the job of the next file may use: `processors` shared among the files in progress, which are at most
// `workers` (the -j count) and at most the `unfinished` files; at least 1. One file alone gets every processor.
uint32_t threads_per_file(uint32_t processors, size_t workers, size_t unfinished);


}  // namespace converter::cli
