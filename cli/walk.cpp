#include "cli/walk.h"

#include "cli/files.h"
#include "cli/output_folder.h"
#include "cli/rules.h"
#include "cli/text.h"
#include "cli/wildcard.h"
#include "dds/dds.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

struct Walk {
    std::vector<FileEntry> entries;
    // The files taken and those excluded, by file_key: small per file, however many.
    fs::path key_folder;                     // the folder of the last key, and its identity, made once per folder
    fs::path::string_type key_folder_identity;
    std::set<fs::path::string_type> seen;
    std::set<fs::path::string_type> excluded;
    fs::path backup;                              // this run's backup folder, canonical, or empty
    fs::path output;                              // this run's output folder, canonical, or empty
    const std::vector<std::string>* exclude = {};  // --exclude patterns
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

// A file or folder an --exclude pattern matches: reported, never opened.
void add_excluded(Walk& walk, const fs::path& path, const fs::path& relative, const std::string& pattern) {
    FileEntry entry = make_entry(path, relative);
    entry.decided = true;
    entry.outcome = Outcome::excluded;
    entry.reason = concat({"excluded by --exclude '", pattern, "'"});
    walk.entries.push_back(std::move(entry));
}

// A name for telling whether two paths name the same file: its folder's identity (links resolved, made once for the
// files of one folder) and its own name, so that two names of one file (hard links) stay two.
fs::path::string_type file_key(Walk& walk, const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (walk.key_folder_identity.empty() || folder != walk.key_folder) {
        walk.key_folder = folder;
        walk.key_folder_identity = identity_of(folder.empty() ? fs::path(".") : folder).native();
    }
    return walk.key_folder_identity + fs::path::preferred_separator + path.filename().native();
}

void add_file(Walk& walk, const fs::path& shown, const fs::path& target, const fs::path& relative, uint64_t size,
              const fs::path::string_type* key = nullptr) {
    // Reached once already (named twice, or named and found in a folder given too): taken once.
    if (!walk.seen.insert(key != nullptr ? *key : file_key(walk, target)).second) return;
    FileEntry entry = make_entry(shown, relative);
    entry.path = target;
    entry.size_before = size;
    walk.entries.push_back(std::move(entry));
}

// A save's temporary file, by its name: left there by a run that was interrupted (or by one still running).
bool is_leftover(const fs::path& path) {
    const auto name = path.filename().native();
    return is_temporary_name(name.data(), name.size());
}

// A folder of backups: marked by an earlier --backup, or the backup folder of this run.
bool is_backup_folder(const Walk& walk, const fs::path& folder) {
    if (status_of(folder / backup_marker, false).kind != Kind::missing) return true;
    return !walk.backup.empty() && identity_of(folder) == walk.backup;
}

// An output folder (--output): this run's, or one marked by the journal of an earlier run.
bool is_output_folder(const Walk& walk, const fs::path& folder) {
    if (status_of(folder / output_journal, false).kind != Kind::missing) return true;
    return !walk.output.empty() && identity_of(folder) == walk.output;
}

constexpr const char* output_folder_reason = "an output folder of --output; not searched";

// Whether an --exclude pattern applies to the item of that kind at `relative`; if so, it is listed as excluded (a
// regular file once, however often it is reached).
bool excluded(Walk& walk, const fs::path& path, const fs::path& relative, Kind kind) {
    const std::string* pattern = first_applying(*walk.exclude, relative, kind == Kind::folder);
    if (pattern == nullptr) return false;
    if (kind != Kind::file || walk.excluded.insert(file_key(walk, path)).second)
        add_excluded(walk, path, relative, *pattern);
    return true;
}

// A folder to search, with its identity: the root's made once, each folder below it its parent's and its name (the
// walk never goes through a link, so no name below the root needs resolving).
struct Pending {
    fs::path path;
    fs::path::string_type identity;
};

// One item of a folder: a file to take, a folder to search later, or a name to report and leave.
void visit(Walk& walk, const fs::path& root, const fs::path::string_type& folder_identity, const Listed& item,
           std::vector<Pending>& pending) {
    const fs::path& path = item.path;
    const fs::path::string_type identity = folder_identity + fs::path::preferred_separator + path.filename().native();
    if (item.kind == Kind::folder) {
        if (is_backup_folder(walk, path))
            add_decided(walk, path, Outcome::skipped_backup, "");
        else if (is_output_folder(walk, path))
            add_decided(walk, path, Outcome::skipped_backup, output_folder_reason);
        else if (!excluded(walk, path, path.lexically_relative(root), Kind::folder))
            pending.push_back(Pending{path, identity});
        return;
    }
    // Everything else the walk reports or takes has a .dds name or is a leftover; a pattern may leave it alone.
    const bool leftover = item.kind == Kind::file && is_leftover(path);
    if (!leftover && !has_dds_extension(path)) return;
    const fs::path relative = path.lexically_relative(root);
    if (excluded(walk, path, relative, item.kind)) return;
    switch (item.kind) {
    case Kind::missing: add_decided(walk, path, Outcome::failed, item.error); break;
    case Kind::link: add_decided(walk, path, Outcome::skipped_link, ""); break;
    case Kind::file:
        if (leftover)
            add_decided(walk, path, Outcome::leftover, "");
        else
            add_file(walk, path, path, relative, item.size, &identity);
        break;
    case Kind::other: add_decided(walk, path, Outcome::skipped_special, ""); break;
    case Kind::folder: break;
    }
}

void walk_folder(Walk& walk, const fs::path& root) {
    std::vector<Pending> pending{Pending{root, identity_of(root).native()}};
    std::vector<Listed> items;
    while (!pending.empty()) {
        const Pending folder = pending.back();
        pending.pop_back();
        items.clear();
        std::string error;
        const bool listed = list_folder(folder.path, items, error);
        for (const Listed& item : items) visit(walk, root, folder.identity, item, pending);
        if (!listed) add_decided(walk, folder.path, Outcome::failed, "the folder could not be read: " + error);
    }
}

// One PATH argument: a file, a folder, or something to report.
void take_argument(Walk& walk, const fs::path& path) {
    const Status status = status_of(path, true);  // follows a link named on the command line
    if (status.kind == Kind::missing) {
        std::string reason = status.error.empty() ? "no such file or folder" : status.error;
        if (status.error.empty() && status_of(path, false).kind == Kind::link) reason = "a symbolic link to nothing";
        add_decided(walk, path, Outcome::failed, reason);
        return;
    }
    if (status.kind == Kind::folder) {
        if (is_backup_folder(walk, path))
            add_decided(walk, path, Outcome::skipped_backup, "");
        else
            walk_folder(walk, path);
    } else if (status.kind == Kind::file && excluded(walk, path, path.filename(), Kind::file)) {
        // a file named directly is matched by its name
    } else if (status.kind == Kind::file && is_leftover(path) && status_of(path, false).kind == Kind::file) {
        add_decided(walk, path, Outcome::leftover, "");
    } else if (status.kind == Kind::file) {
        // A link is resolved so that the file it points to is replaced, not the link.
        const fs::path target = status_of(path, false).kind == Kind::link ? identity_of(path) : path;
        add_file(walk, path, target, path.filename(), status.size);
    } else {
        add_decided(walk, path, Outcome::failed, "not a regular file or a folder");
    }
}

#ifdef _WIN32
// An argument with * or ? in its last component: every name of the folder that matches, in name order, each taken
// as if it had been typed; a pattern that matches nothing is an error for that argument.
void take_pattern(Walk& walk, const std::string& argument) {
    std::u16string text;
    utf8_to_utf16(argument, text);
    std::u16string_view folder_part, pattern;
    split_last_component(text, folder_part, pattern);
    const std::u16string folder_text(folder_part);
    const fs::path folder =
        folder_text.empty() ? fs::path(L".") : fs::path(std::wstring(folder_text.begin(), folder_text.end()));
    std::vector<Listed> items;
    std::string error;
    const bool listed = !has_wildcards(folder_part) && list_folder(folder, items, error);
    std::vector<std::u16string> names;
    for (const Listed& item : items) {
        const std::wstring name = item.path.filename().native();
        const std::u16string name16(name.begin(), name.end());
        if (wildcard_matches(pattern, name16)) names.push_back(name16);
    }
    if (names.empty()) {
        const fs::path shown = path_from_utf8(argument);
        if (has_wildcards(folder_part))
            add_decided(walk, shown, Outcome::failed, "wildcards work only in the last part of a path");
        else if (!listed && status_of(folder, true).kind == Kind::missing)
            add_decided(walk, shown, Outcome::failed, "no such folder: " + display_path(folder));
        else if (!listed)
            add_decided(walk, shown, Outcome::failed, "the folder could not be read: " + error);
        else
            add_decided(walk, shown, Outcome::failed, "no file matches " + argument);
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::u16string& name : names) {
        const std::u16string typed = folder_text + name;
        take_argument(walk, fs::path(std::wstring(typed.begin(), typed.end())));
    }
}
#endif

}  // namespace

std::vector<FileEntry> find_files(const std::vector<std::string>& paths, const fs::path& backup_folder,
                                  const std::vector<std::string>& exclude, const fs::path& output_folder) {
    Walk walk;
    if (!backup_folder.empty() && status_of(backup_folder, true).kind != Kind::missing)
        walk.backup = identity_of(backup_folder);
    if (!output_folder.empty() && status_of(output_folder, true).kind != Kind::missing)
        walk.output = identity_of(output_folder);
    walk.exclude = &exclude;

    for (const std::string& argument : paths) {
#ifdef _WIN32
        // cmd.exe and PowerShell pass wildcards on as they are typed; names cannot hold * or ? on Windows.
        std::u16string text;
        if (utf8_to_utf16(argument, text) && has_wildcards(text)) {
            take_pattern(walk, argument);
            continue;
        }
#endif
        take_argument(walk, path_from_utf8(argument));
    }
    std::stable_sort(walk.entries.begin(), walk.entries.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.display < b.display; });
    return std::move(walk.entries);
}

}  // namespace converter::cli
