/*
 * Undoes conversions from the manifests in a backup folder: each file that still holds bytes a run
 * wrote gets back the original that run saved. run_restore gathers the entries of all manifests
 * oldest first, groups them by source path and hands each group to a pool of threads that call
 * restore_file. Each thread takes indexes from one shared counter and writes only its own result
 * slots, so the results need no lock. Once the threads are joined, the results become counts, a
 * listing, a summary, an optional JSON report and the exit code.
 */
#include "cli/restore.h"

#include "cli/backup.h"
#include "cli/files.h"
#include "cli/report/output_file.h"
#include "cli/system.h"
#include "cli/text.h"
#include "platform/file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

using json = nlohmann::ordered_json;

std::string words(uint32_t error) { return describe_system_error(error); }

// Decides how a failed open is reported: for the file itself a missing one is a skip, for its
// backup it is a failure with its own wording.
bool is_missing(uint32_t error) { return error == 2 || error == 3; }

// The path is always the manifest's source, even where a link leads elsewhere. Successful outcomes
// pass an empty reason and the backup's name, the others a reason and no backup; undo_line relies
// on this to pick what it prints.
Restoring result(const ManifestEntry& entry, Undo what, std::string reason, std::string backup = {}) {
    return Restoring{entry.source, what, std::move(reason), std::move(backup)};
}

// The whole of a manifest, read through the file layer.
uint32_t read_whole(const fs::path& path, std::string& text) {
    // Returns 0 once a read succeeds with no bytes, so an empty manifest is a success with empty
    // text. After a failed read, text keeps the pieces read before it and the caller must not use
    // it.
    std::u16string name;
    if (!library_path(path, name)) return file_error_invalid_name;
    FileHandle file;
    if (uint32_t error = open_file_for_reading(name.c_str(), file)) return error;
    text.clear();
    char piece[1 << 16];
    uint32_t error = 0;
    for (;;) {
        uint32_t got = 0;
        if ((error = read_file(file, piece, sizeof piece, got)) != 0 || got == 0) break;
        text.append(piece, got);
    }
    close_file(file);
    return error;
}

// Three outcomes fall to the default: already_restored, changed and missing are all "skipped", the
// same three that run_restore adds up for its summary.
const char* undo_group(Undo what) {
    switch (what) {
    case Undo::restored: return "restored";
    case Undo::would_restore: return "would restore";
    case Undo::failed: return "failed";
    default: return "skipped";
    }
}

// The names used in JSON, both as a file's outcome and as keys of the totals. They must stay
// distinct: two outcomes with one token would overwrite each other's count.
const char* undo_token(Undo what) {
    switch (what) {
    case Undo::restored: return "restored";
    case Undo::would_restore: return "would_restore";
    case Undo::already_restored: return "already_restored";
    case Undo::changed: return "changed";
    case Undo::missing: return "missing";
    case Undo::failed: return "failed";
    }
    return "failed";
}

// "restored      /mods/a.dds: from backups/a.dds", control characters escaped as in the conversion listing.
std::string undo_line(const Restoring& r) {
    // The field is 14 columns wide and the longest group, "would restore", takes 13, so a space
    // always follows; 14 characters and the terminator fit in 16.
    char group[16];
    std::snprintf(group, sizeof group, "%-14s", undo_group(r.what));
    std::string line = std::string(group) + r.path;
    if (r.what == Undo::restored || r.what == Undo::would_restore)
        line += ": from " + r.backup;
    else
        line += ": " + r.reason;
    return listing_text(line);
}

}  // namespace

// Needs a group that is not empty, all of one source path, ordered oldest first. The file is
// changed only by the replace near the end, so every return before it leaves the file as it was.
// With dry_run nothing is written at all, not even a temporary.
Restoring restore_file(const fs::path& root, const std::vector<const ManifestEntry*>& entries, bool dry_run) {
    const ManifestEntry& first = *entries.front();
    std::u16string name;
    if (!library_path(path_from_utf8(first.source), name))
        return result(first, Undo::failed, "its name cannot be handed to the file layer");

    // The file as it is now: what it holds, and its identity for the replace. A path that is a symbolic link is
    // restored as the run converted it: the file it leads to is replaced, the link stays.
    FileHandle current;
    char16_t* link_target = nullptr;
    if (uint32_t error = open_source_file(name.c_str(), current, link_target)) {
        if (is_missing(error)) return result(first, Undo::missing, "no longer there");
        return result(first, Undo::failed, "could not be read: " + words(error));
    }
    // The array handed back by open_source_file is owned from here on, so every return below
    // releases it. The name is null when the path is no link, and then the path itself is the
    // target.
    const std::unique_ptr<char16_t[]> owned_target(link_target);
    const std::u16string target = link_target != nullptr ? std::u16string(link_target) : name;
    FileIdentity identity;
    Sha256Digest now{};
    uint64_t size = 0;
    // Identity and hash come from the same open handle, so they describe the same file. The
    // replace later compares the identity, which ties the decision made on this hash to the file
    // that gets replaced.
    uint32_t error = get_file_identity(current, identity);
    if (error == 0) error = hash_open_file(current, now, size);
    close_file(current);  // Windows replaces no open file; the replace checks the identity instead
    if (error != 0) return result(first, Undo::failed, "could not be read: " + words(error));

    // The latest entry whose run wrote exactly these bytes; else the file is an original already, or changed.
    const ManifestEntry* chosen = nullptr;
    bool original = false;
    // There is no break, so the last match wins. Say run 1 turned A into B and run 2 turned B into
    // C: a file holding C picks run 2 and gets B back, and a second restore picks run 1 and gets
    // A.
    for (const ManifestEntry* entry : entries) {
        if (entry->converted_sha256 == now && entry->converted_size == size) chosen = entry;
        if (entry->original_sha256 == now && entry->original_size == size) original = true;
    }
    // A converted match goes before an original one. In the example above, B is both run 1's
    // output and run 2's original, and it is still taken back to A; only A itself counts as
    // already restored.
    if (chosen == nullptr) {
        if (original) return result(first, Undo::already_restored, "already restored (it holds the original's bytes)");
        return result(first, Undo::changed, "changed since it was converted; left as it is");
    }

    // The manifest keeps "/" between names; shown and opened with the system's own separator.
    const fs::path backup_path = (root / path_from_utf8(chosen->backup)).make_preferred();
    const std::string backup_shown = display_path(backup_path);
    std::u16string backup_name;
    if (!library_path(backup_path, backup_name))
        return result(first, Undo::failed, "its backup's name cannot be handed to the file layer; nothing written");
    FileHandle in;
    if ((error = open_file_for_reading(backup_name.c_str(), in)) != 0) {
        if (is_missing(error)) return result(first, Undo::failed, "its backup " + backup_shown + " is missing; nothing written");
        return result(first, Undo::failed, "its backup " + backup_shown + " could not be read: " + words(error) +
                                               "; nothing written");
    }
    const std::string mismatch = "its backup " + backup_shown +
                                 " is not the original the manifest records (it changed since it was made); nothing "
                                 "written";
    Sha256Digest copied{};
    uint64_t copied_size = 0;
    // The backup is hashed in full here too, so a damaged or unreadable one is reported by a dry
    // run just as by a real one.
    if (dry_run) {
        error = hash_open_file(in, copied, copied_size);
        close_file(in);
        if (error != 0)
            return result(first, Undo::failed, "its backup " + backup_shown + " could not be read: " + words(error));
        if (copied != chosen->original_sha256 || copied_size != chosen->original_size)
            return result(first, Undo::failed, mismatch);
        return result(first, Undo::would_restore, {}, backup_shown);
    }

    // The backup's bytes into a temporary beside the file, with the file's permissions, then over the file.
    const std::u16string folder = target.substr(0, folder_part_length(target.c_str()));
    std::u16string temp;
    CopyFailure failed = CopyFailure::none;
    // Copying also yields the digest and size, so what is checked below is what was read for this
    // very copy, not an earlier reading of the backup.
    error = copy_into_temporary(in, target.c_str(), folder, temp, copied, copied_size, failed);
    close_file(in);
    if (error != 0) {
        // The error number alone does not tell which side failed; this separates an unreadable
        // backup from a target folder that cannot be written.
        if (failed == CopyFailure::reading)
            return result(first, Undo::failed, "its backup " + backup_shown + " could not be read: " + words(error) +
                                                   "; nothing written");
        return result(first, Undo::failed, "could not be written (the converted file is kept): " + words(error));
    }
    // Must come before the replace: up to here the converted file is untouched, and dropping the
    // temporary is all the cleanup needed.
    if (copied != chosen->original_sha256 || copied_size != chosen->original_size) {
        delete_file(temp.c_str());
        return result(first, Undo::failed, mismatch);
    }
    // It is what this tool wrote: a read-only one (converted with --force) is restored too, and stays read-only.
    error = replace_file(temp.c_str(), target.c_str(), &identity, replace_read_only);
    if (error == 0) return result(first, Undo::restored, {}, backup_shown);
    // In this case the temporary's name holds the other program's file, so it is shown to the user
    // and must not be deleted. This test therefore has to stay ahead of the delete below.
    if (error == file_error_kept_aside)
        return result(first, Undo::failed, "changed while it was being restored; the other program's file is kept as " +
                                               display_path(fs::path(std::u16string_view(temp))));
    delete_file(temp.c_str());
    if (error == file_error_changed)
        return result(first, Undo::changed, "changed while it was being restored; left as it is");
    return result(first, Undo::failed, "could not be written (the converted file is kept): " + words(error));
}

// Returns 2 when the work cannot start (no usable folder, no manifest, no place for the report),
// 128 plus the signal after an interrupt, 1 when something failed, and otherwise 0.
int run_restore(const Options& options) {
    const auto started = std::chrono::steady_clock::now();
    const fs::path root = path_from_utf8(options.restore_dir);
    const Kind kind = status_of(root, true).kind;
    if (kind != Kind::folder) {
        print(stderr, "reconvert: the backup folder '%s' %s\n", options.restore_dir.c_str(),
              kind == Kind::missing ? "does not exist" : "is not a folder");
        return 2;
    }
    std::vector<Listed> listed;
    std::string error;
    if (!list_folder(root, listed, error)) {
        print(stderr, "reconvert: the backup folder '%s' cannot be read: %s\n", options.restore_dir.c_str(),
              error.c_str());
        return 2;
    }
    std::vector<fs::path> manifests;
    for (const Listed& item : listed)
        if (item.kind == Kind::file && is_manifest_name(display_path(item.path.filename())))
            manifests.push_back(item.path);
    // By name: the runs in the order they started.
    std::sort(manifests.begin(), manifests.end());
    if (manifests.empty()) {
        print(stderr, "reconvert: '%s' holds no manifest (%s-*%s, written by --backup): nothing to restore\n",
              options.restore_dir.c_str(), manifest_prefix, manifest_suffix);
        return 2;
    }
    const bool json_to_stdout = options.json_path == "-";
    // Tried before any file is touched, so that a report path that cannot be used ends the run
    // with nothing restored. Folders made for the attempt are removed again.
    if (!options.json_path.empty() && !json_to_stdout) {
        std::vector<fs::path> made;
        if (!prepare_output_file(path_from_utf8(options.json_path), made, error)) {
            print(stderr, "reconvert: the JSON report '%s' cannot be written: %s\n", options.json_path.c_str(),
                  error.c_str());
            remove_made_folders(made);
            return 2;
        }
    }
    // With the JSON on standard output, the listing and summary move to standard error, so the
    // output stays one JSON document.
    FILE* out = json_to_stdout ? stderr : stdout;
    install_interrupt_handlers();

    // Every entry, grouped by the file it names, each group oldest first.
    std::vector<ManifestEntry> entries;
    std::vector<std::string> problems;
    for (const fs::path& manifest : manifests) {
        std::string text;
        // An unreadable manifest costs only its own entries; the others are still restored, but
        // the recorded problem makes the exit code 1.
        if (uint32_t failure = read_whole(manifest, text)) {
            problems.push_back(display_path(manifest) + " could not be read: " + words(failure));
            continue;
        }
        ManifestContents contents = parse_manifest(text);
        for (const std::string& problem : contents.problems)
            problems.push_back(display_path(manifest) + ", " + problem + "; skipped");
        // A cut-off last line is only a note and not a problem, so it does not change the exit
        // code.
        if (contents.cut_short && options.verbose)
            print(out, "note: the last line of %s was cut short (its run stopped while writing it); it is ignored\n",
                  listing_text(display_path(manifest)).c_str());
        for (ManifestEntry& entry : contents.entries) entries.push_back(std::move(entry));
    }
    // Holds pointers into entries, so it is built only after the last push_back, which could move
    // the elements. Nothing may be added to entries until the threads are joined.
    std::map<std::string, std::vector<const ManifestEntry*>> by_file;
    for (const ManifestEntry& entry : entries) by_file[entry.source].push_back(&entry);
    std::vector<const std::vector<const ManifestEntry*>*> work;
    for (const auto& [source, group] : by_file) work.push_back(&group);

    // Files are restored several at a time; each is one file's own work, and the listing is in path order.
    std::vector<Restoring> results(work.size());
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        keep_interrupts_away_from_this_thread();
        // The signal is looked at before an index is claimed, never between claiming and
        // restoring. An interrupt therefore lets files in progress finish, and every claimed index
        // has a result.
        while (interrupt_signal() == 0) {
            const size_t i = next.fetch_add(1);
            if (i >= work.size()) break;
            results[i] = restore_file(root, *work[i], options.dry_run);
        }
    };
    // No more threads than files, and at least one: 8 jobs with 3 files give 3 threads, 0 jobs
    // give 1, and with no files one thread starts and ends at once.
    const size_t threads = std::max<size_t>(1, std::min<size_t>(std::max(1u, options.jobs), work.size()));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    // Each thread that runs out of work still adds one, so the counter can pass the end: 10 files
    // and 3 threads without an interrupt leave it at 13, cut to 10 here. Interrupted after 4
    // claims, it stays at 4.
    const size_t finished = std::min(next.load(), work.size());
    results.resize(finished);  // handed out in order: the ones after were never started

    uint64_t counts[undo_count] = {};
    for (const Restoring& r : results) {
        ++counts[static_cast<size_t>(r.what)];
        // Failed, changed and missing files are listed even with quiet set, which drops only the
        // summary below.
        if (options.verbose || r.what == Undo::failed || r.what == Undo::changed || r.what == Undo::missing)
            print(out, "%s\n", undo_line(r).c_str());
    }
    for (const std::string& problem : problems) print(out, "damaged       %s\n", listing_text(problem).c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint64_t skipped = counts[static_cast<size_t>(Undo::already_restored)] +
                             counts[static_cast<size_t>(Undo::changed)] + counts[static_cast<size_t>(Undo::missing)];
    const uint64_t failed = counts[static_cast<size_t>(Undo::failed)];
    if (!options.quiet) {
        print(out, "%s%llu files in %llu manifest%s in %s\n", options.verbose ? "\n" : "",
              static_cast<unsigned long long>(results.size()), static_cast<unsigned long long>(manifests.size()),
              manifests.size() == 1 ? "" : "s", human_duration(seconds).c_str());
        print(out, "  %-14s %6llu\n", options.dry_run ? "would restore" : "restored",
              static_cast<unsigned long long>(counts[static_cast<size_t>(options.dry_run ? Undo::would_restore
                                                                                         : Undo::restored)]));
        print(out, "  %-14s %6llu", "skipped", static_cast<unsigned long long>(skipped));
        const struct {
            Undo what;
            const char* words;
        } skips[] = {{Undo::already_restored, "already restored"},
                     {Undo::changed, "changed since"},
                     {Undo::missing, "no longer there"}};
        // Only the first reason shown gets the wide gap: 2 already restored and 1 changed print as
        // "already restored 2, changed since 1" after the total of 3.
        const char* separator = "   ";
        for (const auto& s : skips) {
            const uint64_t n = counts[static_cast<size_t>(s.what)];
            if (n == 0) continue;
            print(out, "%s%s %llu", separator, s.words, static_cast<unsigned long long>(n));
            separator = ", ";
        }
        write_text(out, "\n");
        print(out, "  %-14s %6llu\n", "failed", static_cast<unsigned long long>(failed));
        if (!problems.empty())
            print(out, "  %-14s %6llu   manifest lines skipped\n", "damaged",
                  static_cast<unsigned long long>(problems.size()));
        if (finished < work.size())
            print(out, "interrupted: %llu files were not looked at\n",
                  static_cast<unsigned long long>(work.size() - finished));
        if (options.dry_run) print(out, "dry run: nothing was written\n");
    }
    std::fflush(out);

    bool report_failed = false;
    if (!options.json_path.empty()) {
        // Called with a sink for pieces of text, so standard output and a report file share one
        // layout. The outer object is put together by hand to keep each file on one line; the
        // values go through the JSON library for quoting and escaping.
        const auto produce = [&](const std::function<void(std::string_view)>& write) {
            // Paths may hold bytes that are not valid UTF-8. The library's default is to throw on
            // them; this replaces them, so one odd name cannot stop the report.
            const auto text = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
            json names = json::array();
            for (const fs::path& manifest : manifests) names.push_back(display_path(manifest));
            json totals = {{"files", results.size()}};
            // Every outcome gets a key, also at zero, so readers find the same set of totals in
            // each report.
            for (size_t k = 0; k < undo_count; ++k) totals[undo_token(static_cast<Undo>(k))] = counts[k];
            totals["not_processed"] = work.size() - finished;
            totals["damaged_lines"] = problems.size();
            write("{\n  \"tool\": \"reconvert\",\n  \"version\": " + text(CONVERTER_VERSION) +
                  ",\n  \"restore\": " + text(options.restore_dir) + ",\n  \"dry_run\": " + text(options.dry_run) +
                  ",\n  \"interrupted\": " + text(interrupt_signal() != 0) + ",\n  \"manifests\": " + text(names) +
                  ",\n  \"problems\": " + text(problems) + ",\n  \"files\": [");
            for (size_t i = 0; i < results.size(); ++i) {
                const Restoring& r = results[i];
                // The backup is null unless the file was restored or would be.
                const json file = {{"path", r.path},
                                   {"outcome", undo_token(r.what)},
                                   {"reason", r.reason},
                                   {"backup", r.backup.empty() ? json(nullptr) : json(r.backup)}};
                // The comma leads each object but the first, so the last needs no special case.
                write((i == 0 ? "\n    " : ",\n    ") + text(file));
            }
            write(std::string(results.empty() ? "" : "\n  ") + "],\n  \"totals\": " + text(totals) + "\n}\n");
        };
        if (json_to_stdout) {
            produce([](std::string_view piece) { write_text(stdout, piece); });
        } else if (!write_output_file(path_from_utf8(options.json_path), produce, error)) {
            print(stderr, "reconvert: the JSON report '%s' could not be written: %s\n", options.json_path.c_str(),
                  error.c_str());
            // The files stay restored; only the exit code shows that the report is lacking.
            report_failed = true;
        }
    }
    std::fflush(stdout);
    // An interrupt outranks failures: signal 2 gives 130 even if some files failed.
    if (interrupt_signal() != 0) return 128 + interrupt_signal();
    // Skipped files, changed and missing ones included, do not count as failures here.
    return failed > 0 || !problems.empty() || report_failed ? 1 : 0;
}

}  // namespace converter::cli
