#include "cli/walk.h"

#include "cli/text.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

struct Walk {
    std::vector<FileEntry> entries;
    std::set<fs::path> seen;  // canonical paths of the files taken
    fs::path exclude;         // canonical, or empty
};

FileEntry make_entry(const fs::path& path, const fs::path& relative) {
    FileEntry entry;
    entry.path = path;
    entry.display = display_path(path);
    entry.relative = relative;
    return entry;
}

void add_decided(Walk& walk, const fs::path& path, Outcome outcome, const std::string& reason) {
    FileEntry entry = make_entry(path, path.filename());
    entry.decided = true;
    entry.outcome = outcome;
    entry.reason = reason.empty() ? skip_reason(outcome) : reason;
    walk.entries.push_back(std::move(entry));
}

void add_file(Walk& walk, const fs::path& shown, const fs::path& target, const fs::path& relative) {
    std::error_code ec;
    fs::path key = fs::canonical(target, ec);
    if (ec) key = fs::absolute(target, ec).lexically_normal();
    if (!walk.seen.insert(key).second) return;
    FileEntry entry = make_entry(shown, relative);
    entry.path = target;
    const uint64_t size = fs::file_size(target, ec);
    entry.size_before = ec ? 0 : size;
    walk.entries.push_back(std::move(entry));
}

// A folder of backups: marked by an earlier --backup, or the backup folder of this run.
bool is_backup_folder(const Walk& walk, const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder / backup_marker, ec)) return true;
    if (walk.exclude.empty()) return false;
    const fs::path canonical = fs::canonical(folder, ec);
    return !ec && canonical == walk.exclude;
}

std::string folder_error(const std::error_code& ec) { return "the folder could not be read: " + ec.message(); }

// One item of a folder: a file to take, a folder to search later, or a name to report and leave.
void visit(Walk& walk, const fs::path& root, const fs::directory_entry& item, std::vector<fs::path>& pending) {
    const fs::path& path = item.path();
    std::error_code ec;
    const fs::file_status status = item.symlink_status(ec);  // a link is looked at, never through
    if (ec) {
        if (has_dds_extension(path)) add_decided(walk, path, Outcome::failed, "cannot be examined: " + ec.message());
    } else if (fs::is_symlink(status)) {
        if (has_dds_extension(path)) add_decided(walk, path, Outcome::skipped_link, "");
    } else if (fs::is_directory(status)) {
        if (is_backup_folder(walk, path))
            add_decided(walk, path, Outcome::skipped_backup, "");
        else
            pending.push_back(path);
    } else if (has_dds_extension(path)) {
        if (fs::is_regular_file(status))
            add_file(walk, path, path, path.lexically_relative(root));
        else
            add_decided(walk, path, Outcome::skipped_special, "");
    }
}

void walk_folder(Walk& walk, const fs::path& root) {
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = pending.back();
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) visit(walk, root, *it, pending);
        if (ec) add_decided(walk, folder, Outcome::failed, folder_error(ec));
    }
}

}  // namespace

std::vector<FileEntry> find_files(const std::vector<std::string>& paths, const fs::path& exclude) {
    Walk walk;
    std::error_code ec;
    if (!exclude.empty() && fs::exists(exclude, ec)) walk.exclude = fs::canonical(exclude, ec);
    if (ec) walk.exclude.clear();

    for (const std::string& argument : paths) {
        const fs::path path = path_from_utf8(argument);
        const fs::file_status status = fs::status(path, ec);  // follows a link named on the command line
        if (ec || !fs::exists(status)) {
            std::string reason = "no such file or folder";
            if (ec && ec != std::errc::no_such_file_or_directory)
                reason = "cannot be examined: " + ec.message();
            else if (fs::is_symlink(fs::symlink_status(path, ec)))
                reason = "a symbolic link to nothing";
            add_decided(walk, path, Outcome::failed, reason);
            continue;
        }
        if (fs::is_directory(status)) {
            if (is_backup_folder(walk, path))
                add_decided(walk, path, Outcome::skipped_backup, "");
            else
                walk_folder(walk, path);
        } else if (fs::is_regular_file(status)) {
            // A link is resolved so that the file it points to is replaced, not the link.
            const fs::file_status link = fs::symlink_status(path, ec);
            fs::path target = path;
            if (!ec && fs::is_symlink(link)) {
                const fs::path resolved = fs::canonical(path, ec);
                if (!ec) target = resolved;
            }
            add_file(walk, path, target, path.filename());
        } else {
            add_decided(walk, path, Outcome::failed, "not a regular file or a folder");
        }
    }
    std::stable_sort(walk.entries.begin(), walk.entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.display < b.display; });
    return std::move(walk.entries);
}

}  // namespace converter::cli
