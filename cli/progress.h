// The progress bar drawn on standard error while a batch runs, when standard error is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace converter::cli {

struct ProgressState {
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    uint64_t bytes_done = 0;  // input bytes of the files done
    uint64_t bytes_total = 0;
    uint64_t bytes_saved = 0;
    double seconds = 0;       // since the batch started
};

// One line of at most `columns` characters: bar, files, bytes saved and the estimated time left (from the share of
// input bytes done so far). Plain text: no control characters.
std::string progress_line(const ProgressState& state, int columns);

// Draws over the previous line with a carriage return and wipes it again, so that the report that follows starts on
// a clean line. Where the console takes virtual terminal sequences (`escapes`) the rest of the line is erased with
// one; elsewhere it is padded with spaces, which any console shows.
struct ProgressBar {
    FILE* out = nullptr;  // null: disabled
    int columns = 80;
    bool escapes = false;
    size_t drawn = 0;     // length of the line on screen
};
void draw_progress(ProgressBar& bar, const ProgressState& state);
void clear_progress(ProgressBar& bar);

}  // namespace converter::cli
