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
// export reconvert_with_options, as a host program calls it, on one thread. Files are started in the order they are
// handed in (here the entries' order); after an interrupt (or a failure with --fail-fast) no new file starts, the
// files in progress finish, and the rest stay not_processed. `bar` (may be disabled) is redrawn by the calling thread
// while it waits.
BatchRun run_batch(std::vector<FileEntry>& entries, const Options& options, ProgressBar& bar);

// The same batch with its files handed in while they are still being found, so that the work starts with the walk:
// start_batch, then add_to_batch with files to process (from any thread; the entries must stay where they are
// until drain_batch returns), drain_batch once no more will come (it waits for every file handed in), and finish_batch with
// the entries as the report lists them (the drained ones, moved), which settles what is left and ends the batch.
// start_batch gives null when there is no memory for it. A worker is started for each file handed in, up to the -j
// count.
struct BatchState;
BatchState* start_batch(const Options& options, ProgressBar& bar);
void add_to_batch(BatchState& batch, const std::vector<FileEntry*>& files);
void drain_batch(BatchState& batch);
BatchRun finish_batch(BatchState* batch, std::vector<FileEntry>& entries);

// The threads the job of the next file may use: `processors` shared among the files in progress, which are at most
// `workers` (the -j count) and at most the `unfinished` files; at least 1. One file alone gets every processor.
uint32_t threads_per_file(uint32_t processors, size_t workers, size_t unfinished);


}  // namespace converter::cli
