// The output folder of a run (--output DIR): converted textures go there, the sources are only read. The folder keeps
// a journal of what the tool wrote into it, so that a later run knows which files it may replace: its own, for the
// same source, exactly as it left them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace converter::cli {

// The journal, one JSON object per line for each file written: {"output": path relative to DIR, "source": the path
// it was converted from, "size": N, "modified": T, "file": F} (the output's length, modification time and file
// number as the system gave them right after it was written). Its presence also marks DIR as an output folder, which
// no run searches for textures.
constexpr const char* output_journal = ".reconvert-output";

struct OutputFolder {
    std::filesystem::path root;
    struct Written {
        std::string source;
        uint64_t size = 0;
        int64_t modified = 0;
        uint64_t file = 0;
    };
    std::mutex mutex;                              // the journal and the folders made, among the workers
    std::map<std::string, Written> written;        // by the output's relative path (UTF-8), the last entry counts
    std::vector<std::filesystem::path> created;    // folders this run made, so that those left empty go again
};

// Reads the journal of an earlier run, if any. A line that cannot be read (the last one of a run that was stopped)
// is passed over.
void load_output_journal(OutputFolder& folder);

// Whether the file at `target` is exactly what an earlier run wrote there for `source`.
bool written_for(OutputFolder& folder, const std::string& relative, const std::string& source,
                 const std::filesystem::path& target);

// Makes the folders above `target` (make_folders). False with the reason in words.
bool make_output_folders(OutputFolder& folder, const std::filesystem::path& target, std::string& error);

// Enters a file just written at `target` for `source` in the journal.
void record_output(OutputFolder& folder, const std::string& relative, const std::string& source,
                   const std::filesystem::path& target);

// Removes the folders this run made that stayed empty (every texture below them was left alone).
void tidy_output_folders(OutputFolder& folder);

}  // namespace converter::cli
