/*
 * Builds the progress text and redraws it in place on one console line. draw_progress gets the
 * text from progress_line, writes it over the old one and keeps its length in drawn, which
 * clear_progress needs to wipe the line. Neither takes a lock, so calls for one bar must not
 * overlap.
 */
#include "cli/progress.h"

#include "cli/system.h"
#include "cli/text.h"

#include <algorithm>

namespace converter::cli {

std::string progress_line(const ProgressState& s, int columns) {
    // Files stand in when no bytes are known, and an empty batch counts as finished (100%).
    const double share = s.bytes_total > 0   ? static_cast<double>(s.bytes_done) / static_cast<double>(s.bytes_total)
                         : s.files_total > 0 ? static_cast<double>(s.files_done) / static_cast<double>(s.files_total)
                                             : 1.0;
    std::string tail = concat({" ", std::to_string(s.files_done), "/", std::to_string(s.files_total), " files, ",
                               human_size(s.bytes_saved), " saved"});
    if (s.files_done < s.files_total) {
        // Time per input byte so far, times the bytes left; nothing until there is something to go by.
        if (share > 0 && s.seconds > 0.5)
            tail += concat({", ", human_duration(s.seconds * (1.0 - share) / share), " left"});
        else
            tail += ", estimating";
    }
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100.0));
    // With 80 columns and a tail of 30 characters, room is 80 - 1 - 30 - 7 = 42 and the bar takes
    // 30 of it; below 10 the bar is left out.
    const int room = columns - 1 - static_cast<int>(tail.size()) - 7;  // "[" "] " "100%" and one spare column
    std::string line;
    if (room >= 10) {
        const int width = std::min(room, 30);  // fixed while there is room, so the bar does not jitter
        const int filled = std::clamp(static_cast<int>(share * width), 0, width);
        line = concat({"[", std::string(static_cast<size_t>(filled), '#'),
                       std::string(static_cast<size_t>(width - filled), '.'), "] "});
    }
    line += percent + tail;
    // A line that filled the console could wrap, and the carriage return would then reach only its
    // last row.
    if (columns > 1 && line.size() >= static_cast<size_t>(columns)) line.resize(static_cast<size_t>(columns - 1));
    return line;
}

void draw_progress(ProgressBar& bar, const ProgressState& state) {
    if (bar.out == nullptr) return;
    const std::string line = progress_line(state, bar.columns);
    std::string text = concat({"\r", line});
    if (bar.escapes)
        text += "\x1b[K";  // erase to the end of the line
    else if (line.size() < bar.drawn)
        text.append(bar.drawn - line.size(), ' ');
    // Padding is not counted, as those columns are blank already.
    bar.drawn = line.size();
    write_text(bar.out, text);
    std::fflush(bar.out);
}

void clear_progress(ProgressBar& bar) {
    if (bar.out == nullptr || bar.drawn == 0) return;
    const std::string text = bar.escapes ? std::string("\r\x1b[K") : concat({"\r", std::string(bar.drawn, ' '), "\r"});
    write_text(bar.out, text);
    std::fflush(bar.out);
    bar.drawn = 0;
}

}  // namespace converter::cli
