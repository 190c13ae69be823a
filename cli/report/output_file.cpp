/*
 * Checks before the work that a report can be written at a path, and writes it there afterwards.
 * The check creates missing folders and briefly opens a probe under the same temporary name the
 * write will use, so it exercises the same folder. The write fills that temporary first and
 * renames it over the path only after a successful close. Links and paths that are neither files
 * nor folders take neither the probe nor the rename and are opened directly.
 */
#include "cli/report/output_file.h"

#include "cli/files.h"
#include "cli/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

std::string errno_words(int error) { return std::error_code(error, std::generic_category()).message(); }

FILE* open_for_writing(const fs::path& path) {
#ifdef _WIN32
    return _wfopen(open_path(path).c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// Staying in the same folder keeps the later rename within one file system. In process 42,
// "out.json" gives "out.json.reconvert-42.tmp"; two writers of one path within a process would
// share that name.
fs::path temporary_beside(const fs::path& path) {
    fs::path temporary = path;
    temporary += ".reconvert-" + std::to_string(process_id()) + ".tmp";
    return temporary;
}

using Producer = std::function<void(const std::function<void(std::string_view)>&)>;

bool write_whole(const fs::path& path, const Producer& produce, std::string& error) {
    FILE* out = open_for_writing(path);
    if (out == nullptr) {
        error = errno_words(errno);
        return false;
    }
    // Large writes: a report of many files goes to the system in a few hundred calls, not thousands.
    static constexpr size_t buffer_size = 256 * 1024;
    // Declared outside the `if` because stdio uses this memory until fclose; when the allocation
    // fails, the stream keeps its default buffering.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
    if (buffer != nullptr) std::setvbuf(out, buffer.get(), _IOFBF, buffer_size);
    bool written = true;
    int write_errno = 0;
    produce([&](std::string_view text) {
        // After the first short write the later pieces are dropped, though the producer still runs
        // to its end. errno is saved at once because later calls may overwrite it.
        if (written && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            written = false;
            write_errno = errno;
        }
    });
    // fclose stands first in the condition so that the stream is closed even when a write has
    // already failed.
    if (std::fclose(out) != 0 || !written) {  // a full disk often shows only when the buffer is flushed
        error = errno_words(written ? errno : write_errno);
        return false;
    }
    return true;
}

// Written through as it stands: a link (the file it leads to), a device or a pipe; not replaced by a rename.
bool written_in_place(const fs::path& path) {
    const Kind kind = status_of(path, false).kind;
    return kind == Kind::link || kind == Kind::other;
}

}  // namespace

bool prepare_output_file(const fs::path& path, std::vector<fs::path>& made_before, std::string& error) {
    const fs::path folder = path.parent_path();
    std::vector<fs::path> made;  // innermost first
    // A failed call may already have made some of the folders, so `made` is undone here too.
    if (!folder.empty() && !make_folders(folder, made, error)) {
        error = "its folder could not be made: " + error;
        remove_made_folders(made);
        return false;
    }
    const auto fail = [&](std::string why) {
        error = std::move(why);
        remove_made_folders(made);
        return false;
    };
    const Status status = status_of(path, true);
    if (status.kind == Kind::folder) return fail("it is a folder");
    if (!folder.empty() && status_of(folder, true).kind != Kind::folder) return fail("its folder is not a folder");
    if (status.kind != Kind::missing && !is_writable(path)) return fail("it is not writable");
    // No probe here: the path itself will be opened, and opening it now would truncate a link's
    // target or could block on a pipe.
    if (written_in_place(path)) {
        made_before.insert(made_before.end(), made.begin(), made.end());
        return true;
    }
    const fs::path probe = temporary_beside(path);
    FILE* out = open_for_writing(probe);
    if (out == nullptr) return fail("no file can be made in its folder: " + errno_words(errno));
    std::fclose(out);
    remove_file(probe);
    // Appended only on success, so the caller's list can gather the folders of several reports.
    made_before.insert(made_before.end(), made.begin(), made.end());
    return true;
}

void remove_made_folders(const std::vector<fs::path>& made) {
    // Those of several reports interleave: a folder's path is longer than its parent's, so longest first.
    std::vector<fs::path> order = made;
    std::stable_sort(order.begin(), order.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& folder : order) remove_empty_folder(folder);
}

bool write_output_file(const fs::path& path, std::string_view text, std::string& error) {
    return write_output_file(path, [&](const std::function<void(std::string_view)>& write) { write(text); }, error);
}

bool write_output_file(const fs::path& path, const Producer& produce, std::string& error) {
    if (written_in_place(path)) return write_whole(path, produce, error);
    const fs::path temporary = temporary_beside(path);
    if (!write_whole(temporary, produce, error)) {
        remove_file(temporary);
        return false;
    }
    std::error_code ec;
    fs::rename(open_path(temporary), open_path(path), ec);
#ifdef _WIN32
    // Only a regular file is removed to make way, and the rename is retried only if that removal
    // succeeded.
    if (ec && status_of(path, false).kind == Kind::file && remove_file(path)) {
        ec.clear();  // a runtime whose rename does not replace: the old report goes first
        fs::rename(open_path(temporary), open_path(path), ec);
    }
#endif
    if (ec) {
        error = ec.message();
        remove_file(temporary);
        return false;
    }
    return true;
}

}  // namespace converter::cli
