#include "cli/options.h"

#include <thread>

namespace converter::cli {
namespace {

bool parse_count(const std::string& text, unsigned& value) {
    if (text.empty() || text.size() > 4) return false;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0) return false;
    value = n;
    return true;
}

}  // namespace

const char* help_text() {
    return R"(Usage: reconvert [OPTION]... PATH...
       reconvert --demo
Shrink DDS textures in place: every block-compressed texture (BC2, BC3, BC4, BC5, BC6H, BC7) whose alpha carries
no information is decoded and re-encoded as BC1, which halves BC2, BC3, BC5, BC6H and BC7 files. Each PATH is a file
or a folder; folders are searched recursively for names ending in .dds (any case). Symbolic links found inside a
folder are not followed; a file that is reached twice is converted once.

Textures with real alpha (any alpha below 0.99), textures that are not block-compressed and textures that are
already BC1 are left exactly as they are. A file is never half-written: the new contents go to a temporary file
beside it, which replaces the original only when complete.

Options:
  -j, --jobs N        convert N files at a time (default: the number of cores)
      --include-bc1   re-encode textures that are already BC1 too (by default they are skipped: it gains no space
                      and loses quality each time)
      --lossless      BC2 and BC3 (UNORM or typeless) textures: build the BC1 blocks from the source's own colour
                      blocks instead of re-encoding, so the colours stay exactly as they were; sRGB and all other
                      formats take the normal re-encoding path
  -n, --dry-run       load and test every file and report what would be converted; write nothing
      --backup DIR    before a file is replaced, copy the original to DIR under its path relative to the PATH it
                      was found under (a file named directly: its name); an existing backup is never overwritten:
                      that file fails and stays as it is. Only converted files keep a backup
      --json FILE     write the per-file results and the totals as JSON to FILE ("-" for standard output)
  -v, --verbose       list every file with its outcome, sorted by path (by default only failures are listed)
  -q, --quiet         no progress bar and no summary; failures are still listed
      --no-progress   no progress bar (it is drawn only when standard error is a terminal)
      --keep-going    go on after a file fails (the default)
      --fail-fast     stop handing out files after the first failure
      --demo          write a sample DXT3 texture (and one with real alpha) to a temporary folder, convert them and
                      show the sizes before and after
  -h, --help          show this help and exit
      --version       show the version and exit

Interrupting (Ctrl-C) stops handing out files, lets the files in progress finish and prints what was done; a second
interrupt stops at once.

Exit status:
  0    no file failed
  1    at least one file failed (or the JSON report could not be written)
  2    bad usage
  130  interrupted (143 for SIGTERM)
)";
}

const char* version_text() { return "reconvert 1.0\n"; }

ParseResult parse_arguments(const std::vector<std::string>& args, Options& options, std::string& error) {
    options = Options{};
    bool jobs_given = false;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Options with a value: "--name VALUE", "--name=VALUE", and for -j also "-jN".
        std::string name = arg;
        std::string value;
        bool has_value = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.size() > 2 && arg.rfind("-j", 0) == 0) {
            name = "-j";
            value = arg.substr(2);
            has_value = true;
        }
        const auto take_value = [&]() {
            if (has_value) return true;
            if (i + 1 >= args.size()) {
                error = "option '" + name + "' needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        const auto no_value = [&]() {
            if (!has_value) return true;
            error = "option '" + name + "' takes no value";
            return false;
        };

        if (name == "-j" || name == "--jobs") {
            if (!take_value()) return ParseResult::usage;
            if (!parse_count(value, options.jobs)) {
                error = "invalid number of jobs '" + value + "' (a whole number from 1 to 9999)";
                return ParseResult::usage;
            }
            jobs_given = true;
        } else if (name == "--json") {
            if (!take_value()) return ParseResult::usage;
            if (value.empty()) {
                error = "option '--json' needs a file name";
                return ParseResult::usage;
            }
            options.json_path = value;
        } else if (name == "--backup") {
            if (!take_value()) return ParseResult::usage;
            if (value.empty()) {
                error = "option '--backup' needs a folder";
                return ParseResult::usage;
            }
            options.backup_dir = value;
        } else if (name == "-h" || name == "--help") {
            if (!no_value()) return ParseResult::usage;
            return ParseResult::help;
        } else if (name == "--version") {
            if (!no_value()) return ParseResult::usage;
            return ParseResult::version;
        } else {
            if (!no_value()) return ParseResult::usage;
            if (name == "--include-bc1") options.include_bc1 = true;
            else if (name == "--lossless") options.lossless = true;
            else if (name == "-n" || name == "--dry-run") options.dry_run = true;
            else if (name == "-v" || name == "--verbose") options.verbose = true;
            else if (name == "-q" || name == "--quiet") options.quiet = true;
            else if (name == "--no-progress") options.progress = false;
            else if (name == "--keep-going") options.fail_fast = false;
            else if (name == "--fail-fast") options.fail_fast = true;
            else if (name == "--demo") options.demo = true;
            else {
                error = "unknown option '" + arg + "'";
                return ParseResult::usage;
            }
        }
    }
    if (options.demo && !options.paths.empty()) {
        error = "--demo takes no PATH";
        return ParseResult::usage;
    }
    if (!options.demo && options.paths.empty()) {
        error = "no PATH given";
        return ParseResult::usage;
    }
    if (!jobs_given) {
        const unsigned cores = std::thread::hardware_concurrency();
        options.jobs = cores == 0 ? 1 : cores;
    }
    return ParseResult::run;
}

}  // namespace converter::cli
