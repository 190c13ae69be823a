#include "cli/walk.h"

#include "cli/files.h"
#include "cli/output_folder.h"
#include "cli/rules.h"
#include "cli/text.h"
#include "cli/wildcard.h"
#include "dds/dds.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

using Text = fs::path::string_type;

// An entry found, with what the merge needs: the PATH argument it came from (its turn among the arguments) and, for
// a file that may be reached twice, its key (file_key).
struct Found {
    FileEntry entry;
    size_t order = 0;
    Text key;
    enum class Keyed : uint8_t { no, taken, excluded } keyed = Keyed::no;
};

// A folder to search: its path, its identity (the root's made once, each folder below it its parent's and its
// name: the walk never goes through a link, so no name below the root needs resolving) and its path below the root.
struct Pending {
    fs::path path;
    Text identity;
    Text relative;
    size_t order = 0;  // the PATH argument's turn
    bool root = false;
};

struct Walk {
    std::deque<Found> found;  // grows without moving what it holds
    fs::path key_folder;  // the folder of the last key, and its identity, made once per folder
    Text key_folder_identity;
    Text backup;                                  // this run's backup folder, canonical, or empty
    Text output;                                  // this run's output folder, canonical, or empty
    const std::vector<std::string>* exclude = {};  // --exclude patterns
    bool sizes = true;                            // files' sizes taken from the walk
    size_t order = 0;                             // the PATH argument being taken
    std::vector<Pending> roots;                   // the folders given, searched together at the end
};

FileEntry make_entry(const fs::path& path, const fs::path& relative) {
    FileEntry entry;
    entry.path = path;
    entry.display = display_path(path);
    entry.relative = relative;
    return entry;
}

void add(Walk& walk, FileEntry entry, Found::Keyed keyed = Found::Keyed::no, Text key = {}) {
    walk.found.push_back(Found{std::move(entry), walk.order, std::move(key), keyed});
}

void add_decided(Walk& walk, const fs::path& path, Outcome outcome, const std::string& reason) {
    FileEntry entry = make_entry(path, path.filename());
    entry.decided = true;
    entry.outcome = outcome;
    entry.reason = reason.empty() ? skip_reason(outcome) : reason;
    add(walk, std::move(entry));
}

// A name for telling whether two paths name the same file: its folder's identity (links resolved, made once for the
// files of one folder) and its own name, so that two names of one file (hard links) stay two.
Text file_key(Walk& walk, const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (walk.key_folder_identity.empty() || folder != walk.key_folder) {
        walk.key_folder = folder;
        walk.key_folder_identity = identity_of(folder.empty() ? fs::path(".") : folder).native();
    }
    return walk.key_folder_identity + fs::path::preferred_separator + path.filename().native();
}

// A file or folder an --exclude pattern matches: reported, never opened; a regular file once, however often it is
// reached.
// `identity`: the file's key when the walk knows it already.
void add_excluded(Walk& walk, const fs::path& path, const fs::path& relative, Kind kind, const std::string& pattern,
                  const Text* identity = nullptr) {
    FileEntry entry = make_entry(path, relative);
    entry.decided = true;
    entry.outcome = Outcome::excluded;
    entry.reason = concat({"excluded by --exclude '", pattern, "'"});
    if (kind == Kind::file)
        add(walk, std::move(entry), Found::Keyed::excluded, identity != nullptr ? *identity : file_key(walk, path));
    else
        add(walk, std::move(entry));
}

void add_file(Walk& walk, FileEntry entry, uint64_t size, Text key) {
    entry.size_before = size;
    add(walk, std::move(entry), Found::Keyed::taken, std::move(key));
}

// A save's temporary file, by its name: left there by a run that was interrupted (or by one still running).
bool is_leftover(const Text& name) { return is_temporary_name(name.data(), name.size()); }

// A name ending in .dds, in any case.
bool has_dds_name(const Text& name) {
    if (name.size() < 4) return false;
    const char lower[] = ".dds";
    for (size_t i = 0; i < 4; ++i) {
        auto c = name[name.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
        if (c != static_cast<decltype(c)>(lower[i])) return false;
    }
    return true;
}

// Whether a name of a folder's listing is one of the tool's markers (the system's case rule on Windows).
bool is_marker(const Text& name, const char* marker) {
    size_t i = 0;
    for (; marker[i] != 0; ++i) {
        if (i >= name.size()) return false;
        auto c = name[i];
#ifdef _WIN32
        if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
#endif
        if (c != static_cast<decltype(c)>(marker[i])) return false;
    }
    return i == name.size();
}

// A folder of backups: marked by an earlier --backup, or the backup folder of this run.
bool is_backup_folder(const Walk& walk, const fs::path& folder) {
    if (status_of(folder / backup_marker, false).kind != Kind::missing) return true;
    return !walk.backup.empty() && identity_of(folder).native() == walk.backup;
}

// An output folder (--output): this run's, or one marked by the journal of an earlier run.
bool is_output_folder(const Walk& walk, const fs::path& folder) {
    if (status_of(folder / output_journal, false).kind != Kind::missing) return true;
    return !walk.output.empty() && identity_of(folder).native() == walk.output;
}

constexpr const char* output_folder_reason = "an output folder of --output; not searched";

// The --exclude pattern that applies to the item of that kind at `relative`, or null.
const std::string* applying(const Walk& walk, const Text& relative, Kind kind) {
    if (walk.exclude->empty()) return nullptr;
    return first_applying(*walk.exclude, fs::path(relative), kind == Kind::folder);
}

// The text a folder's path takes before a name in it, as std::filesystem joins them.
Text join_prefix(const fs::path& folder) {
    Text prefix = (folder / "x").native();
    prefix.pop_back();
    return prefix;
}

// One item of a folder: a file to take, a folder to search later, or a name to report and leave.
void visit(Walk& walk, const Pending& folder, const Text& prefix, const Named& item, std::vector<Pending>& pending) {
    const bool leftover = item.kind == Kind::file && is_leftover(item.name);
    if (item.kind != Kind::folder && !leftover && !has_dds_name(item.name)) return;
    const fs::path path(prefix + item.name);
    const Text identity = folder.identity + fs::path::preferred_separator + item.name;
    const Text relative = folder.relative.empty() ? item.name : folder.relative + fs::path::preferred_separator + item.name;
    const std::string* pattern = applying(walk, relative, item.kind);
    if (item.kind == Kind::folder) {
        // This run's backup and output folders are known by their identity; the markers of earlier runs' folders
        // are seen when the folder itself is listed. Only a folder a pattern applies to, which is not searched, is
        // looked into here, as the markers come before the patterns.
        if (!walk.backup.empty() && identity == walk.backup)
            add_decided(walk, path, Outcome::skipped_backup, "");
        else if (!walk.output.empty() && identity == walk.output)
            add_decided(walk, path, Outcome::skipped_backup, is_backup_folder(walk, path) ? "" : output_folder_reason);
        else if (pattern != nullptr && is_backup_folder(walk, path))
            add_decided(walk, path, Outcome::skipped_backup, "");
        else if (pattern != nullptr && is_output_folder(walk, path))
            add_decided(walk, path, Outcome::skipped_backup, output_folder_reason);
        else if (pattern != nullptr)
            add_excluded(walk, path, fs::path(relative), item.kind, *pattern);
        else
            pending.push_back(Pending{path, identity, relative, folder.order, false});
        return;
    }
    // Everything else the walk reports or takes has a .dds name or is a leftover; a pattern may leave it alone.
    if (pattern != nullptr) {
        add_excluded(walk, path, fs::path(relative), item.kind, *pattern, &identity);
        return;
    }
    switch (item.kind) {
    case Kind::missing: add_decided(walk, path, Outcome::failed, item.error); break;
    case Kind::link: add_decided(walk, path, Outcome::skipped_link, ""); break;
    case Kind::file:
        if (leftover) {
            add_decided(walk, path, Outcome::leftover, "");
        } else {
            FileEntry entry;
            entry.path = path.native();
            entry.display = display_path(path);
            entry.relative = relative;
            add_file(walk, std::move(entry), item.size, identity);
        }
        break;
    case Kind::other: add_decided(walk, path, Outcome::skipped_special, ""); break;
    case Kind::folder: break;
    }
}

// Searching one folder: its names, and the folders in it handed back to be searched. A folder below a PATH that
// holds a marker of the tool's is reported and not searched.
void search(Walk& walk, const Pending& folder, std::vector<Named>& items, std::vector<Pending>& pending) {
    items.clear();
    std::string error;
    const bool listed = list_names(folder.path, walk.sizes, items, error);
    if (!folder.root) {
        bool backup = false, output = false;
        for (const Named& item : items) {
            backup = backup || is_marker(item.name, backup_marker);
            output = output || is_marker(item.name, output_journal);
        }
        if (backup || output) {
            add_decided(walk, folder.path, Outcome::skipped_backup, backup ? "" : output_folder_reason);
            return;
        }
    }
    const Text prefix = join_prefix(folder.path);
    for (const Named& item : items) visit(walk, folder, prefix, item, pending);
    if (!listed) add_decided(walk, folder.path, Outcome::failed, "the folder could not be read: " + error);
}

// The folders given, searched on `threads` threads at once: each takes the next folder waiting, and hands the
// folders found in it back to all. Each thread keeps what it finds, in the part returned.
std::vector<Walk> search_roots(Walk& walk, unsigned threads) {
    std::mutex mutex;
    std::condition_variable waiting;
    std::vector<Pending> queue = std::move(walk.roots);
    std::reverse(queue.begin(), queue.end());  // taken from the back: the first argument first
    size_t busy = 0;
    const auto work = [&](Walk& mine) {
        std::vector<Named> items;
        std::vector<Pending> pending;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            waiting.wait(lock, [&] { return !queue.empty() || busy == 0; });
            if (queue.empty()) break;
            const Pending folder = std::move(queue.back());
            queue.pop_back();
            ++busy;
            lock.unlock();
            pending.clear();
            search(mine, folder, items, pending);
            lock.lock();
            --busy;
            for (Pending& p : pending) queue.push_back(std::move(p));
            waiting.notify_all();
        }
    };
    const unsigned count = std::max(1u, threads);
    std::vector<Walk> parts(count);
    for (Walk& part : parts) {
        part.backup = walk.backup;
        part.output = walk.output;
        part.exclude = walk.exclude;
        part.sizes = walk.sizes;
    }
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t) pool.emplace_back(work, std::ref(parts[t]));
    work(parts[0]);
    for (std::thread& t : pool) t.join();
    return parts;
}

// One PATH argument: a file, a folder (searched with the others at the end), or something to report.
void take_argument(Walk& walk, const fs::path& path) {
    ++walk.order;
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
            walk.roots.push_back(Pending{path, identity_of(path).native(), Text(), walk.order, true});
        return;
    }
    if (status.kind != Kind::file) {
        add_decided(walk, path, Outcome::failed, "not a regular file or a folder");
        return;
    }
    // A file named directly is matched by its name.
    if (const std::string* pattern = applying(walk, path.filename().native(), Kind::file)) {
        add_excluded(walk, path, path.filename(), Kind::file, *pattern);
    } else if (is_leftover(path.filename().native()) && status_of(path, false).kind == Kind::file) {
        add_decided(walk, path, Outcome::leftover, "");
    } else {
        // A link is resolved so that the file it points to is replaced, not the link.
        const fs::path target = status_of(path, false).kind == Kind::link ? identity_of(path) : path;
        FileEntry entry = make_entry(path, path.filename());
        entry.path = target.native();
        add_file(walk, std::move(entry), status.size, file_key(walk, target));
    }
}

// What the walk found, as the batch takes it: a file reached twice (named twice, or named and found in a folder
// given too) is listed once, as it was first reached, and so is an excluded one; sorted by the name shown (PATH
// arguments in their order where names are equal).
std::vector<FileEntry> merged(const std::vector<Found*>& found) {
    std::vector<bool> dropped(found.size(), false);
    // One PATH argument never reaches a file twice (no link is followed below it): only several need the keys.
    const bool several = std::any_of(found.begin(), found.end(),
                                     [&](const Found* f) { return f->order != found.front()->order; });
    if (several) {
        std::vector<size_t> keyed;
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i]->keyed != Found::Keyed::no) keyed.push_back(i);
        std::sort(keyed.begin(), keyed.end(), [&](size_t a, size_t b) {
            return std::tie(found[a]->keyed, found[a]->key, found[a]->order, a) <
                   std::tie(found[b]->keyed, found[b]->key, found[b]->order, b);
        });
        for (size_t k = 1; k < keyed.size(); ++k) {
            const Found& before = *found[keyed[k - 1]];
            const Found& now = *found[keyed[k]];
            dropped[keyed[k]] = now.keyed == before.keyed && now.key == before.key;
        }
    }
    // Sorted on compact records (the name, the argument's turn, the place found), not on the entries themselves.
    struct Place {
        std::string_view display;
        size_t order;
        size_t index;
    };
    std::vector<Place> places;
    places.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        if (!dropped[i]) places.push_back(Place{found[i]->entry.display, found[i]->order, i});
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return std::tie(a.display, a.order, a.index) < std::tie(b.display, b.order, b.index);
    });
    std::vector<FileEntry> entries;
    entries.reserve(places.size());
    for (const Place& p : places) entries.push_back(std::move(found[p.index]->entry));
    return entries;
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
                                  const std::vector<std::string>& exclude, const fs::path& output_folder,
                                  unsigned threads, bool sizes) {
    Walk walk;
    if (!backup_folder.empty() && status_of(backup_folder, true).kind != Kind::missing)
        walk.backup = identity_of(backup_folder).native();
    if (!output_folder.empty() && status_of(output_folder, true).kind != Kind::missing)
        walk.output = identity_of(output_folder).native();
    walk.exclude = &exclude;
    walk.sizes = sizes;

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
    // What the arguments gave, then what each thread found in the folders.
    std::vector<Walk> parts = search_roots(walk, threads);
    std::vector<Found*> found;
    for (Found& f : walk.found) found.push_back(&f);
    for (Walk& part : parts)
        for (Found& f : part.found) found.push_back(&f);
    return merged(found);
}

}  // namespace converter::cli
