// The tool's command line: what each option means lives in the help text (options.cpp).
#pragma once

#include "cli/rules.h"

#include "reconvert.h"

#include <cstdint>
#include <string>
#include <vector>

namespace converter::cli {

struct Options {
    std::vector<std::string> paths;  // files and folders, UTF-8
    unsigned jobs = 0;               // worker threads; 0 until parsed (then the number of cores)
    bool include_bc1 = false;
    bool include_bc4 = false;
    bool include_bc5 = false;
    bool include_bc6h = false;
    bool include_normal_maps = false;  // re-encode textures named as normal maps too
    bool include_uncompressed = false; // uncompressed textures to BC1 (opaque) or BC3 (real alpha)
    double min_psnr = RECONVERT_DEFAULT_MIN_PSNR_DB;  // --min-psnr: the quality floor of re-encoded textures; 0 none
    bool lossless = false;           // --lossless given: accepted, it is the default (the opposite of --reencode)
    bool reencode = false;           // the library's own job, reconvert_dxt3's bytes, for every file it converts
    uint32_t encoder = 0;            // RECONVERT_ENCODER_* of --encoder: the BC1 encoder of re-encoded textures
                                     // (0, not given: the default, the library's with --reencode)
    bool dry_run = false;
    bool verbose = false;
    bool quiet = false;
    bool progress = true;            // drawn only when standard error is a terminal
    bool fail_fast = false;          // the opposite of the default --keep-going
    bool demo = false;
    bool break_hard_links = false;   // convert files with several names too (the converted one gets a name of its own)
    bool remove_leftovers = false;   // remove temporaries left by interrupted runs, once they are old enough
    bool force = false;              // convert read-only files too, keeping them read-only
    std::string json_path;           // empty: no JSON; "-": standard output
    std::string report_path;         // empty: no HTML report
    std::string backup_dir;          // empty: no backups
    std::string output_dir;          // --output: converted textures go there (the sources are only read); empty: in place
    bool overwrite = false;          // --overwrite: with --output, replace any file already there
    std::string restore_dir;         // --restore DIR: put back the originals of DIR's manifests (cli/restore.h)
    // --max-size: the PATTERN=N rules in the order given (the first that applies counts), and the bare N for the
    // files no rule applies to (0: none). size_limit_for (rules.h) gives a file's limit.
    std::vector<SizeRule> max_size_rules;
    uint32_t max_size_default = 0;
    std::vector<std::string> exclude;  // --exclude patterns as typed, in the order given (exclusion_for, rules.h)
    bool keep_format = false;          // --keep-format: only the size limit applies, no texture changes format
};

enum class ParseResult {
    run,      // options complete: go ahead
    help,     // --help: print the help text, exit 0
    version,  // --version: print the version, exit 0
    usage,    // bad usage: print `error`, exit 2
};

// Parses the arguments after the program name (UTF-8). On `usage`, `error` says what is wrong.
ParseResult parse_arguments(const std::vector<std::string>& args, Options& options, std::string& error);

// The BC1 encoder the options give re-encoded textures, by its --encoder name.
const char* encoder_label(const Options& options);

std::string help_text();
const char* version_text();

}  // namespace converter::cli
