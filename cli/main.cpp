// reconvert: shrinks the DDS textures of whole folders in place, with the library's own job, many files at a time.
#include "cli/batch.h"
#include "cli/demo.h"
#include "cli/files.h"
#include "cli/report/html_report.h"
#include "cli/options.h"
#include "cli/report/output_file.h"
#include "cli/progress.h"
#include "cli/report/report.h"
#include "cli/restore.h"
#include "cli/system.h"
#include "cli/text.h"
#include "cli/walk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

// The report destinations, checked (and their folders made) before any file is touched: one that cannot be written
// is bad usage, not something to find out after the work.
bool check_report_paths(const Options& options) {
    const struct {
        const std::string& path;
        const char* what;
    } reports[] = {{options.json_path, "JSON report"}, {options.report_path, "HTML report"}};
    if (!options.json_path.empty() && options.json_path != "-" && !options.report_path.empty() &&
        identity_of(path_from_utf8(options.json_path)) == identity_of(path_from_utf8(options.report_path))) {
        print(stderr, "reconvert: --json and --report name the same file '%s'\n", options.report_path.c_str());
        return false;
    }
    std::vector<fs::path> made;
    for (const auto& r : reports) {
        if (r.path.empty() || r.path == "-") continue;
        // A texture named as the report (--json *.dds, the shell giving the first texture to --json) would be lost.
        const fs::path report_path = path_from_utf8(r.path);
        if (has_dds_extension(report_path) && status_of(report_path, true).kind != Kind::missing) {
            print(stderr, "reconvert: the %s '%s' would replace a DDS texture; name another file for it\n", r.what,
                  r.path.c_str());
            return false;
        }
        std::string error;
        if (!prepare_output_file(path_from_utf8(r.path), made, error)) {
            print(stderr, "reconvert: the %s '%s' cannot be written: %s\n", r.what, r.path.c_str(), error.c_str());
            remove_made_folders(made);  // a refused run leaves nothing behind
            return false;
        }
    }
    return true;
}

// The records of a run, kept until the process ends, whose memory goes back to the system with it: freeing those
// of a large collection one string at a time takes longer than the reports (about 15 ms for 20,000 files).
void set_aside(std::vector<FileEntry>&& entries) {
    static std::vector<std::vector<FileEntry>>* kept = new (std::nothrow) std::vector<std::vector<FileEntry>>;
    try {
        if (kept != nullptr) kept->push_back(std::move(entries));
    } catch (const std::bad_alloc&) {
        // freed here after all
    }
}

// A folder the run writes (the output or backup folder) must be apart from what is read: not a PATH given, and
// holding none of them (a backup folder equal to a PATH would skip it as a backup; one holding a PATH would put the
// originals among the textures). Inside a PATH it is fine: the walk leaves it out.
bool apart_from_paths(const Options& options, const fs::path& folder, const char* what, const std::string& named) {
    for (const std::string& given : options.paths) {
        const fs::path path = identity_of(path_from_utf8(given));
        const fs::path inside = path.lexically_relative(folder);
        if (!inside.empty() && *inside.begin() != "..") {
            print(stderr, "reconvert: the %s '%s' %s '%s'; choose a folder outside what is converted\n", what,
                  named.c_str(), inside == "." ? "is the PATH" : "holds the PATH", given.c_str());
            return false;
        }
    }
    return true;
}

int run_paths(const Options& options, bool escapes) {
    if (!options.backup_dir.empty()) {
        const Kind backup = status_of(path_from_utf8(options.backup_dir), true).kind;
        if (backup != Kind::missing && backup != Kind::folder) {
            print(stderr, "reconvert: the backup folder '%s' exists and is not a folder\n", options.backup_dir.c_str());
            return 2;
        }
        if (!apart_from_paths(options, identity_of(path_from_utf8(options.backup_dir)), "backup folder",
                              options.backup_dir))
            return 2;
    }
    if (!check_report_paths(options)) return 2;
    install_interrupt_handlers();

    if (!options.output_dir.empty()) {
        // The output folder must be apart from what is read: not a PATH given, and holding none of them.
        const fs::path output = identity_of(path_from_utf8(options.output_dir));
        if (status_of(output, true).kind != Kind::missing && status_of(output, true).kind != Kind::folder) {
            print(stderr, "reconvert: the output folder '%s' exists and is not a folder\n", options.output_dir.c_str());
            return 2;
        }
        if (!apart_from_paths(options, output, "output folder", options.output_dir)) return 2;
    }
    ProgressBar bar;
    if (options.progress && !options.quiet && stderr_is_terminal()) {
        bar.out = stderr;
        bar.columns = terminal_columns();
        bar.escapes = escapes;
    }
    // The walk takes every file's size only for the bar's estimate; otherwise each file's comes when it is opened.
    // Without the bar, which needs the whole count first, files are started as the walk finds them (with -j 1 they
    // are taken in the listing's order once the walk is done); the walk then has half the -j threads, the batch's
    // workers the other half until it is over (a re-run of 20,000 files took a sixth longer with both on every
    // core, and no less time cold).
    BatchState* streamed = bar.out == nullptr && options.jobs > 1 ? start_batch(options, bar) : nullptr;
    const auto walk = [&](const WalkFeed* feed) {
        const unsigned threads = std::max(1u, feed != nullptr ? options.jobs / 2 : options.jobs);
        return find_files(options.paths, path_from_utf8(options.backup_dir), options.exclude,
                          path_from_utf8(options.output_dir), threads, bar.out != nullptr, walk_helpers_after, feed);
    };
    std::vector<FileEntry> entries;
    BatchRun run;
    if (streamed != nullptr) {
        const WalkFeed feed{[&](const std::vector<FileEntry*>& files) { add_to_batch(*streamed, files); },
                            [&] { drain_batch(*streamed); }};
        entries = walk(&feed);
        run = finish_batch(streamed, entries);
    } else {
        entries = walk(nullptr);
        run = run_batch(entries, options, bar);
    }
    const bool json_to_stdout = options.json_path == "-";
    FILE* report_out = json_to_stdout ? stderr : stdout;  // standard output then carries only the JSON
    const Totals totals = compute_totals(entries);
    print_report(report_out, entries, totals, run, options);
    std::fflush(report_out);

    bool report_failed = false;
    if (!options.json_path.empty()) {
        if (json_to_stdout) {
            write_json_report(entries, totals, run, options, [](std::string_view piece) { write_text(stdout, piece); });
        } else {
            std::string error;
            const auto produce = [&](const TextWriter& write) { write_json_report(entries, totals, run, options, write); };
            if (!write_output_file(path_from_utf8(options.json_path), produce, error)) {
                print(stderr, "reconvert: the JSON report '%s' could not be written: %s\n",
                      options.json_path.c_str(), error.c_str());
                report_failed = true;
            }
        }
    }
    if (!options.report_path.empty()) {
        std::string error;
        if (!write_output_file(path_from_utf8(options.report_path), html_report(entries, totals, run, options),
                               error)) {
            print(stderr, "reconvert: the HTML report '%s' could not be written: %s\n", options.report_path.c_str(),
                  error.c_str());
            report_failed = true;
        }
    }
    std::fflush(stdout);
    set_aside(std::move(entries));
    if (run.interrupt_signal != 0) return 128 + run.interrupt_signal;
    return totals.by_outcome[static_cast<size_t>(Outcome::failed)] > 0 || report_failed ? 1 : 0;
}

int run_demo(Options options, bool escapes) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        print(stderr, "reconvert: no temporary folder: %s\n", ec.message().c_str());
        return 1;
    }
    fs::path folder;
    for (unsigned attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        const fs::path candidate =
            temp / ("reconvert-demo-" + std::to_string(process_id()) + "-" + std::to_string(attempt));
        if (make_new_folder(candidate)) folder = candidate;
    }
    if (folder.empty()) {
        print(stderr, "reconvert: could not make a folder for the sample in %s\n", display_path(temp).c_str());
        return 1;
    }

    // With the JSON report on standard output, the demo's words go with the listing, to standard error.
    FILE* const out = options.json_path == "-" ? stderr : stdout;
    struct Sample {
        const char* name;
        unsigned size;
        bool alpha;
        const char* what;
    } samples[] = {{"opaque-dxt3.dds", 256, false, "opaque: every alpha is 15/15"},
                   {"alpha-dxt3.dds", 128, true, "real alpha: a gradient from opaque to clear"}};
    print(out, "reconvert --demo: two sample DXT3 (BC2) textures with full mip chains, in %s\n",
          display_path(folder).c_str());
    for (const Sample& s : samples) {
        std::string error;
        const fs::path path = folder / s.name;
        if (!write_sample_dxt3(path, s.size, s.size, s.alpha, error)) {
            print(stderr, "reconvert: %s: %s\n", display_path(path).c_str(), error.c_str());
            remove_tree(folder);
            return 1;
        }
        print(out, "  %-16s %ux%u, %s, %s\n", s.name, s.size, s.size, s.what,
              human_size(status_of(path, false).size).c_str());
    }
    print(out, "\nConverting them as `reconvert -v %s` would:\n\n", display_path(folder).c_str());
    std::fflush(out);

    options.demo = false;
    options.verbose = true;
    options.paths = {display_path(folder)};
    const fs::path opaque = folder / samples[0].name;
    const uint64_t before = status_of(opaque, false).size;
    const int status = run_paths(options, escapes);
    // The options given go on to the run (a dry run, --exclude, --output, --max-size, ...): the closing words say
    // the sample was halved only when it was. Both files have the 128-byte legacy header.
    constexpr uint64_t header = 128;
    const bool halved = before > header && status_of(opaque, false).size == header + (before - header) / 2;
    remove_tree(folder);
    print(out, halved ? "\nThe opaque texture is now BC1 at half its size; the one with real alpha is untouched.\n"
                      : "\nThe options given decided what became of the samples: see the listing above.\n");
    print(out, "The sample folder has been removed. Try: reconvert --dry-run -v YOUR/TEXTURES\n");
    return status;
}

int run_command(const std::vector<std::string>& args, bool escapes) {
    Options options;
    std::string error;
    switch (parse_arguments(args, options, error)) {
    case ParseResult::help: write_text(stdout, help_text()); return 0;
    case ParseResult::version: write_text(stdout, version_text()); return 0;
    case ParseResult::usage:
        print(stderr, "reconvert: %s\nTry 'reconvert --help' for more information.\n", error.c_str());
        return 2;
    case ParseResult::run: break;
    }
    if (!options.restore_dir.empty()) return run_restore(options);
    return options.demo ? run_demo(options, escapes) : run_paths(options, escapes);
}

int run_tool(const std::vector<std::string>& args) {
    return_large_buffers_to_the_system();
    const ConsoleState console = prepare_console();
    const int status = run_command(args, console.escapes);
    std::fflush(stdout);
    std::fflush(stderr);
    restore_console(console);
    // Files dropped onto reconvert.exe in Explorer: its window closes when the tool ends.
    if (!console_was_closed() && console_closes_at_exit()) wait_for_key();
    return status;
}

}  // namespace
}  // namespace converter::cli

#ifdef _WIN32
// The C runtime leaves wildcards alone: the tool expands them itself, as dir does (cli/wildcard.h).
extern "C" {
int _dowildcard = 0;
}

// The wide entry point: arguments arrive in UTF-16 whatever the console's code page, and are handled as UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg(argv[i]);
        args.push_back(converter::cli::utf16_to_utf8(std::u16string(arg.begin(), arg.end())));
    }
    return converter::cli::run_tool(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return converter::cli::run_tool(args);
}
#endif
