#include "cli/walk.h"

#include "cli/files.h"
#include "cli/output_folder.h"
#include "cli/rules.h"
#include "cli/text.h"
#include "cli/wildcard.h"
#include "dds/dds.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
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

// Where an entry found sorts: the name shown, then the PATH argument's turn, then the part of the walk that found
// it (sort_places) and its place there.
struct Place {
    std::string_view display;
    size_t order = 0;
    size_t part = 0;
    size_t index = 0;
    bool operator<(const Place& other) const {
        return std::tie(display, order, part, index) < std::tie(other.display, other.order, other.part, other.index);
    }
};

// Entries found, in blocks that never move once made: places point into them, and growing costs one allocation
// per block, not a copy of what is there. A block is over 1 MiB, so it is a mapping of its own that goes back to the
// system when the walk is done (smaller ones stayed in the walking threads' heaps, about 0.7 KB a file found).
class FoundList {
public:
    void push_back(Found&& found) {
        if (blocks_.empty() || blocks_.back().size() == block_size) {
            blocks_.emplace_back();
            blocks_.back().reserve(block_size);
        }
        blocks_.back().push_back(std::move(found));
        ++size_;
    }
    size_t size() const { return size_; }
    Found& operator[](size_t i) { return blocks_[i / block_size][i % block_size]; }

private:
    static constexpr size_t block_size = 2048;
    std::vector<std::vector<Found>> blocks_;
    size_t size_ = 0;
};

struct Walk {
    FoundList found;
    fs::path key_folder;  // the folder of the last key, and its identity, made once per folder
    Text key_folder_identity;
    Text backup;                                  // this run's backup folder, canonical, or empty
    Text output;                                  // this run's output folder, canonical, or empty
    const std::vector<std::string>* exclude = {};  // --exclude patterns
    bool sizes = true;                            // files' sizes taken from the walk
    size_t order = 0;                             // the PATH argument being taken
    bool keyed = true;                            // files keep their keys: several PATH arguments may meet
    std::vector<Pending> roots;                   // the folders given, searched together at the end
    std::vector<Place> places;                    // what was found, sorted (sort_places)
    const WalkFeed* feed = nullptr;               // files handed on as they are found, or null
    std::vector<FileEntry*> found_here;           // files of the folder being searched, to be handed on
};

// The files found since the last call, handed on.
void hand_on(Walk& walk) {
    if (walk.feed == nullptr || walk.found_here.empty()) return;
    walk.feed->found(walk.found_here);
    walk.found_here.clear();
}

FileEntry make_entry(const fs::path& path, const fs::path& relative) {
    FileEntry entry;
    entry.path = path;
    entry.display = display_path(path);
    entry.relative = relative;
    return entry;
}

void add(Walk& walk, FileEntry entry, Found::Keyed keyed = Found::Keyed::no, Text key = {}) {
    if (!walk.keyed) key.clear();
    walk.found.push_back(Found{std::move(entry), walk.order, std::move(key), keyed});
}

// The part's places, sorted: done by each thread of the walk for what it found.
void sort_places(Walk& walk, size_t part) {
    walk.places.clear();
    walk.places.reserve(walk.found.size());
    for (size_t i = 0; i < walk.found.size(); ++i)
        walk.places.push_back(Place{walk.found[i].entry.display, walk.found[i].order, part, i});
    std::sort(walk.places.begin(), walk.places.end());
}

void add_decided(Walk& walk, const fs::path& path, Outcome outcome, const std::string& reason) {
    FileEntry entry = make_entry(path, path.filename());
    entry.decided = true;
    entry.outcome = outcome;
    entry.reason = reason.empty() ? skip_reason(outcome) : reason;
    add(walk, std::move(entry));
}

// A name for telling whether two paths name the same file: its folder's identity (links resolved, made once for the
// files of one folder) and its own name as the folder holds it (`name`: a listing's spelling, whatever case was
// typed), so that two names of one file (hard links) stay two.
Text file_key(Walk& walk, const fs::path& path, const fs::path& name) {
    const fs::path folder = path.parent_path();
    if (walk.key_folder_identity.empty() || folder != walk.key_folder) {
        walk.key_folder = folder;
        walk.key_folder_identity = identity_of(folder.empty() ? fs::path(".") : folder).native();
    }
    return walk.key_folder_identity + fs::path::preferred_separator + name.native();
}

// A file or folder an --exclude pattern matches: reported, never opened; a regular file once, however often it is
// reached.
// `identity`: the file's key when the walk knows it already; without, `relative` is a named file's stored name.
void add_excluded(Walk& walk, const fs::path& path, const fs::path& relative, Kind kind, const std::string& pattern,
                  const Text* identity = nullptr) {
    FileEntry entry = make_entry(path, relative);
    entry.decided = true;
    entry.outcome = Outcome::excluded;
    entry.reason = concat({"excluded by --exclude '", pattern, "'"});
    if (kind == Kind::file)
        add(walk, std::move(entry), Found::Keyed::excluded,
            identity != nullptr ? *identity : file_key(walk, path, relative));
    else
        add(walk, std::move(entry));
}

void add_file(Walk& walk, FileEntry entry, uint64_t size, Text key) {
    entry.size_before = size;
    add(walk, std::move(entry), Found::Keyed::taken, std::move(key));
    if (walk.feed != nullptr) walk.found_here.push_back(&walk.found[walk.found.size() - 1].entry);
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
    Text relative = folder.relative.empty() ? item.name : folder.relative + fs::path::preferred_separator + item.name;
    const std::string* pattern = applying(walk, relative, item.kind);
    // A file's key is its folder's identity and its name (no name below the root is a link).
    const auto key = [&] { return folder.identity + fs::path::preferred_separator + item.name; };
    if (item.kind == Kind::file && !leftover && pattern == nullptr) {
        // The common case, kept to plain text: no path object is made for a file taken.
        FileEntry entry;
        entry.path = prefix + item.name;
        entry.display = display_native(entry.path);
        entry.relative = std::move(relative);
        add_file(walk, std::move(entry), item.size, walk.keyed ? key() : Text());
        return;
    }
    const fs::path path(prefix + item.name);
    const Text identity = key();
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
    case Kind::file: add_decided(walk, path, Outcome::leftover, ""); break;  // the files taken are taken above
    case Kind::other: add_decided(walk, path, Outcome::skipped_special, ""); break;
    case Kind::folder: break;
    }
}

// Searching one folder: its names, and the folders in it handed back to be searched. A folder below a PATH that
// holds a marker of the tool's is reported and not searched.
void search(Walk& walk, const Pending& folder, std::vector<Named>& items, std::vector<Pending>& pending) {
    walk.order = folder.order;  // what is found here comes from that PATH argument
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
    hand_on(walk);
}

// The folders given, searched on `threads` threads at once: each takes the next folder waiting, and hands the
// folders found in it back to all. Each thread keeps what it finds, in the part returned.
std::vector<Walk> search_roots(Walk& walk, unsigned threads, std::chrono::microseconds helpers_after) {
    std::mutex mutex;
    std::condition_variable waiting;
    std::vector<Pending> queue = std::move(walk.roots);
    std::reverse(queue.begin(), queue.end());  // taken from the back: the first argument first
    size_t busy = 0;
    const unsigned count = queue.empty() ? 1 : std::max(1u, threads);
    std::vector<Walk> parts(count);
    for (Walk& part : parts) {
        part.backup = walk.backup;
        part.output = walk.output;
        part.exclude = walk.exclude;
        part.sizes = walk.sizes;
        part.keyed = walk.keyed;
        part.feed = walk.feed;
    }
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
            // A thread for each folder found; all of them once nothing is left, so that they end.
            if (queue.empty() && busy == 0)
                waiting.notify_all();
            else
                for (size_t n = std::min(pending.size(), size_t{count}); n > 0; --n) waiting.notify_one();
        }
        lock.unlock();
        sort_places(mine, &mine - parts.data() + 1);  // part 0 is what the arguments gave
    };
    // The helpers are started by a thread of their own once the walk has lasted `helpers_after`: a small tree is
    // walked sooner by one thread than by many that must first be made and woken, a large one on every core.
    // Where the system refuses a thread, those started do the work.
    std::vector<std::thread> pool;
    std::thread starter;
    std::condition_variable ended;
    bool walked = false;
    if (count > 1) {
        try {
            starter = std::thread([&] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (ended.wait_for(lock, helpers_after, [&] { return walked; })) return;
                }
                try {
                    for (unsigned t = 1; t < count; ++t) pool.emplace_back(work, std::ref(parts[t]));
                } catch (const std::system_error&) {
                }
            });
        } catch (const std::system_error&) {
        }
    }
    work(parts[0]);
    {
        std::lock_guard<std::mutex> lock(mutex);
        walked = true;
    }
    ended.notify_all();
    if (starter.joinable()) starter.join();
    for (std::thread& t : pool) t.join();
    return parts;
}

// One PATH argument: a file, a folder (searched with the others at the end), or something to report. `listed`: its
// last name is spelled as its folder's listing gives it (a wildcard's match), so it need not be asked for.
void take_argument(Walk& walk, const fs::path& path, bool listed = false) {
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
    // A file named directly is matched by its name, taken as its folder holds it however it was typed (on Windows,
    // whose names are without regard to case), so that it is one file with one backup and one output.
    const fs::path name = listed ? path.filename() : stored_name_of(path);
    if (const std::string* pattern = applying(walk, name.native(), Kind::file)) {
        add_excluded(walk, path, name, Kind::file, *pattern);
    } else if (is_leftover(name.native()) && status_of(path, false).kind == Kind::file) {
        add_decided(walk, path, Outcome::leftover, "");
    } else {
        // A link is resolved so that the file it points to is replaced, not the link (its path is as the system
        // spells it).
        const bool link = status_of(path, false).kind == Kind::link;
        const fs::path target = link ? identity_of(path) : path;
        FileEntry entry = make_entry(path, name);
        entry.path = target.native();
        add_file(walk, std::move(entry), status.size, file_key(walk, target, link ? target.filename() : name));
    }
}

// The order of what the walk found, as the batch takes it: a file reached twice (named twice, or named and found in
// a folder given too) is listed once, as it was first reached, and so is an excluded one; sorted by the name shown
// (PATH arguments in their order where names are equal). `parts[0]` holds what the arguments gave, the others what
// each thread found in the folders, each part's places sorted.
std::vector<Place> merged_order(const std::vector<Walk*>& parts) {
    std::vector<std::vector<bool>> dropped(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) dropped[p].assign(parts[p]->found.size(), false);
    if (parts[0]->keyed) {
        struct Key {
            const Found* found;
            size_t part, index;
        };
        std::vector<Key> keys;
        for (size_t p = 0; p < parts.size(); ++p)
            for (size_t i = 0; i < parts[p]->found.size(); ++i)
                if (parts[p]->found[i].keyed != Found::Keyed::no) keys.push_back(Key{&parts[p]->found[i], p, i});
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return std::tie(a.found->keyed, a.found->key, a.found->order, a.part, a.index) <
                   std::tie(b.found->keyed, b.found->key, b.found->order, b.part, b.index);
        });
        for (size_t k = 1; k < keys.size(); ++k)
            dropped[keys[k].part][keys[k].index] =
                keys[k].found->keyed == keys[k - 1].found->keyed && keys[k].found->key == keys[k - 1].found->key;
    }
    // The sorted parts merged two by two.
    std::vector<std::vector<Place>> runs;
    for (size_t p = 0; p < parts.size(); ++p) {
        std::vector<Place>& run = parts[p]->places;
        run.erase(std::remove_if(run.begin(), run.end(), [&](const Place& at) { return dropped[p][at.index]; }),
                  run.end());
        runs.push_back(std::move(run));
    }
    while (runs.size() > 1) {
        std::vector<std::vector<Place>> next;
        for (size_t r = 0; r + 1 < runs.size(); r += 2) {
            std::vector<Place> both;
            both.reserve(runs[r].size() + runs[r + 1].size());
            std::merge(runs[r].begin(), runs[r].end(), runs[r + 1].begin(), runs[r + 1].end(), std::back_inserter(both));
            next.push_back(std::move(both));
        }
        if (runs.size() % 2 != 0) next.push_back(std::move(runs.back()));
        runs = std::move(next);
    }
    return std::move(runs[0]);
}

// The entries in that order, moved out of the parts' records.
std::vector<FileEntry> taken_in_order(const std::vector<Walk*>& parts, const std::vector<Place>& order) {
    std::vector<FileEntry> entries;
    entries.reserve(order.size());
    for (const Place& at : order) entries.push_back(std::move(parts[at.part]->found[at.index].entry));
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
        take_argument(walk, fs::path(std::wstring(typed.begin(), typed.end())), true);
    }
}
#endif

}  // namespace

std::vector<FileEntry> find_files(const std::vector<std::string>& paths, const fs::path& backup_folder,
                                  const std::vector<std::string>& exclude, const fs::path& output_folder,
                                  unsigned threads, bool sizes, std::chrono::microseconds helpers_after,
                                  const WalkFeed* feed) {
    Walk walk;
    if (!backup_folder.empty() && status_of(backup_folder, true).kind != Kind::missing)
        walk.backup = identity_of(backup_folder).native();
    if (!output_folder.empty() && status_of(output_folder, true).kind != Kind::missing)
        walk.output = identity_of(output_folder).native();
    walk.exclude = &exclude;
    walk.sizes = sizes;
    walk.keyed = paths.size() > 1;
    if (!walk.keyed) walk.feed = feed;  // no file is reached twice: each is handed on as it is found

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
    hand_on(walk);  // the files named
    // Each part's places point into its own records, which stay where they are from here on.
    std::vector<Walk> found = search_roots(walk, threads, helpers_after);
    sort_places(walk, 0);
    std::vector<Walk*> parts{&walk};
    for (Walk& part : found) parts.push_back(&part);
    // The order is made from the names alone, while the files handed on may still be in progress.
    const std::vector<Place> order = merged_order(parts);
    if (walk.feed != nullptr) feed->done();
    std::vector<FileEntry> entries = taken_in_order(parts, order);
    if (feed != nullptr && walk.feed == nullptr) {
        std::vector<FileEntry*> files;
        for (FileEntry& entry : entries)
            if (!entry.decided) files.push_back(&entry);
        if (!files.empty()) feed->found(files);
        feed->done();
    }
    return entries;
}

}  // namespace converter::cli
