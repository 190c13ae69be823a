// The option table and its parser, on CLI11. Every message a user can meet keeps the tool's own wording; CLI11's
// exceptions stay inside this file.
#include "cli/options.h"

#include "cli/text.h"
#include "converter/job.h"

#include <CLI/CLI.hpp>
#include <reconvert.h>

#include <algorithm>
#include <iterator>
#include <thread>

namespace converter::cli {
namespace {

// Printed at the top of the help, and alone by help_text when CLI11 throws while the help is being
// built.
const char* const usage_text =
    "Usage: reconvert [OPTION]... PATH...\n       reconvert --restore DIR [-n] [-v] [-q] [-j N] [--json FILE]\n"
    "       reconvert --demo\n";

// Goes between the usage and the option list. It is a raw string, so its line breaks and
// backslashes are printed as they stand here. It states the default treatment and the pattern
// rules in words, so a change to either has to be made here as well.
const char* const description_text =
    R"(Shrink DDS textures in place: a block-compressed texture whose alpha carries no information becomes BC1, which
halves BC2, BC3 and BC7 files. Each PATH is a file or a folder; folders are searched recursively for names ending
in .dds (any case). Symbolic links found inside a folder are not followed; a file that is reached twice is
converted once. On Windows the tool expands * and ? in the last part of a PATH itself, as dir does and in any case
(textures\*_d.dds, *.DDS).

What becomes of each texture by default:
  BC2, BC3    transcoded exactly: the BC1 blocks are built from the texture's own colour blocks, so every colour
              stays what the game showed, bit for bit; an sRGB texture stays sRGB (BC1_UNORM_SRGB)
  BC7         decoded and encoded again as BC1 with the high-quality encoder (an sRGB one as BC1_UNORM_SRGB,
              keeping its sRGB values)
  BC1         left alone: already BC1, whatever its alpha (encoding it again only loses quality)
  BC4         left alone: no space to gain (BC4 blocks are as small as BC1's)
  BC5         left alone: a two-channel texture, usually a normal map, whose precision BC1 would destroy
  BC6H        left alone: an HDR texture; BC1 would clip it to [0, 1]
Textures with real alpha (any alpha below 0.99) and textures that are not block-compressed are left as they are.
So by default no colour changes and nothing BC1 would damage is touched. --reencode gives instead, for every file
it converts, exactly the bytes of the library's own job (its export reconvert_dxt3).

A file is never half-written: the new contents go to a temporary file beside it (named ~rcv<16 hex digits>.tmp),
which replaces the original only when complete, and only if no other program changed the file meanwhile. A PATH
that is a symbolic link converts the file it leads to; the link stays. Files with several names (hard links) and
read-only files are left as they are unless asked otherwise; temporary files that an interrupted run left behind
are reported.

Rules by name (--max-size PATTERN=N, --exclude PATTERN) match a pattern against a file's path relative to the PATH
it was found under (a file named directly: its name), without regard to case, with / and \ alike: * stands for any
run of characters within one name, ? for one character, ** for any number of folders (none too: **/x, a/**,
a/**/b). A pattern without / matches the name at any depth (*_n.dds matches textures/armor/x_n.dds); one with /
matches the whole relative path (armor/*.dds matches armor/x.dds, not old/armor/x.dds). A pattern ending in /
names folders, and everything inside them. A full path is refused: it would match nothing. Quote patterns, so
that the shell leaves them as they are:
  reconvert --max-size '*_n.dds=1024' --max-size 2048 Data   normal maps at 1024, the rest at 2048
  reconvert --exclude 'interface/' --exclude '*_lod*' Data    no interface folder, no LOD texture
)";

// The leading line break sets it apart from the last option group, which the formatter prints just
// before it.
const char* const footer_text = R"(
Interrupting (Ctrl-C; on Windows also Ctrl-Break or closing the window) stops handing out files, lets the files in
progress finish and prints what was done; a second interrupt stops at once.

Exit status:
  0    no file failed
  1    at least one file failed (or a report could not be written)
  2    bad usage, or a report FILE that cannot be written (checked, and its folders made, before any texture
       is touched)
  130  interrupted (143 for SIGTERM, 149 for Ctrl-Break)
)";

// Values that are checked after parsing, in the tool's own words: each occurrence of an option with a value (the
// last one counts), and the flags that end the run.
struct RawValues {
    // An empty vector means the option was not given. An empty string in it means it was given
    // with an empty value, as in "--json=", which the checks in parse refuse by name.
    std::vector<std::string> jobs;
    std::vector<std::string> json;
    std::vector<std::string> report;
    std::vector<std::string> backup;
    std::vector<std::string> output;
    std::vector<std::string> min_psnr;
    std::vector<std::string> restore;
    std::vector<std::string> encoder;
    // For this one and exclude every occurrence counts, not just the last: parse turns them into
    // lists that keep the order given.
    std::vector<std::string> max_size;
    std::vector<std::string> exclude;
    // Set by CLI11 like any flag, but looked at only after the unknown options have been checked,
    // so that the order on the command line can decide between the two.
    bool help = false;
    bool version = false;
};

// An option that takes one value per occurrence and may be given more than once.
void add_value(CLI::App& app, const char* names, std::vector<std::string>& values, const char* type,
               const char* description) {
    // A vector option in CLI11 would by default go on taking arguments; expected(1) without extra
    // ones makes "--json out.json Data" leave Data to PATH. TakeAll keeps each occurrence, so "-j
    // 4 -j 8" gives "4" and "8" and parse can check both.
    app.add_option(names, values, description)
        ->type_name(type)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The option table: names, where each value goes, and its line in --help. A description's continuation lines are
// indented by the formatter.
void define_options(CLI::App& app, Options& options, RawValues& raw) {
    // Without a name this removes CLI11's built-in help flag, which would end the parse by an
    // exception. -h is then an ordinary flag, defined at the end of the table.
    app.set_help_flag();
    app.allow_windows_style_options(false);  // a path may start with '/'
    app.allow_extras();                      // unknown options are reported below, named as typed
    // A name without a dash makes this the positional option. The --restore check in parse skips
    // it by this very name, so the two have to stay the same. The empty type name keeps CLI11 from
    // adding a type to it.
    app.add_option("PATH", options.paths, "files and folders")->type_name("");
    add_value(app, "-j,--jobs", raw.jobs, "N", "convert N files at a time (default: the processors the tool may use)");
    // Flags have no value to check, so they are written straight into options; options that take a
    // value go through raw. Both are bound by reference and are filled while app.parse runs.
    app.add_flag("--reencode", options.reencode,
                 "decode every texture that is converted and encode it again with the library's own job, giving\n"
                 "exactly the bytes of reconvert_dxt3 (BC2 and BC3 lose their exact colours, and sRGB textures\n"
                 "become BC1_UNORM holding linear values); with --encoder, that encoder instead of the\n"
                 "library's. No quality floor applies (--min-psnr), and no uncompressed texture is converted\n"
                 "(--include-uncompressed)");
    // Only the name is stored here. The names parse accepts, the labels encoder_label returns and
    // the ones listed in this text have to agree.
    add_value(app, "--encoder", raw.encoder, "NAME",
              "the BC1 encoder of every block-compressed texture that is decoded and encoded again:\n"
              "high-quality (the default: at least the RGB quality of libsquish's cluster fit, in less time\n"
              "than stb_dxt), exhaustive (every partition tried: about seven times slower, a few hundredths of\n"
              "a dB better on detailed textures) or library (the library's own: faster, fitted to luminance);\n"
              "with --reencode the default is library. Uncompressed textures always take the high-quality\n"
              "encoders");
    app.add_flag("--lossless", options.lossless,
                 "exact conversions only: BC2 and BC3 transcoded exactly (as by default) and mip levels dropped\n"
                 "(--max-size); BC7 and anything else that would be encoded again from its pixels is left\n"
                 "alone (\"only exact conversions asked\")");
    // Whether this was given at all matters later: --reencode conflicts with a floor that was
    // asked for, not with the default one, and parse tells them apart by whether raw.min_psnr is
    // empty.
    add_value(app, "--min-psnr", raw.min_psnr, "DB",
              "the quality floor of textures encoded again from their pixels (BC7, included formats): the RGB\n"
              "PSNR of the new top level against the old one, measured before anything is written; below it\n"
              "the file is left as it is (default 30; 0 turns the floor off)");
    app.add_flag("--include-uncompressed", options.include_uncompressed,
                 "convert uncompressed textures of 8 bits a channel or less too (RGBA, BGRA, BGRX, sRGB kept, and\n"
                 "the legacy 32-, 24- and 16-bit layouts): opaque ones to BC1 (an eighth of 32-bit RGBA), those\n"
                 "with real alpha to BC3 (a quarter), with the high-quality encoders; encoded again from pixels,\n"
                 "so the quality floor and the normal-map rule apply");
    app.add_flag("--include-normal-maps", options.include_normal_maps,
                 "encode normal maps again from their pixels too: by default a texture whose name before .dds\n"
                 "ends in _n, _msn, _nm, _nrm or _normal (any case) is left where it would be re-encoded, since\n"
                 "BC1 bands their lighting; their exact transcoding goes on");
    app.add_flag("--include-bc1", options.include_bc1,
                 "encode textures that are already BC1 again too (by default they are skipped: it gains no\n"
                 "space and loses quality each time)");
    app.add_flag("--include-bc4", options.include_bc4,
                 "convert BC4 textures too (nothing is gained, precision is lost)");
    app.add_flag("--include-bc5", options.include_bc5,
                 "convert BC5 textures too (a normal map loses most of its precision)");
    app.add_flag("--include-bc6h", options.include_bc6h,
                 "convert BC6H textures too (HDR values are clipped to [0, 1])");
    // CLI11 reports an option with both forms under its long name, so the --restore check knows
    // this one as --dry-run even when -n was typed.
    app.add_flag("-n,--dry-run", options.dry_run,
                 "load and test every file and report what would be converted; write nothing");
    // The value stays one string here; parse_max_sizes splits it into pattern and size and keeps
    // the rules in the order given, on which the choice of the first match rests.
    add_value(app, "--max-size", raw.max_size, "[PATTERN=]N",
              "limit textures to a longer side of N pixels (1 to 65536) by dropping their top mip levels;\n"
              "the levels kept are the file's own bytes. PATTERN=N applies to the files PATTERN matches\n"
              "(see rules by name above; the first rule that matches counts, in the order given), a bare N\n"
              "(once) to every other file. --max-size '*_n.dds=1024' --max-size 2048: normal maps at 1024,\n"
              "the rest at 2048");
    app.add_flag("--keep-format", options.keep_format,
                 "with --max-size: only drop levels, no texture changes format (by default what remains is\n"
                 "converted as described above, in the same write)");
    add_value(app, "--exclude", raw.exclude, "PATTERN",
              "leave the files PATTERN matches alone, listed as excluded; a PATTERN ending in / names\n"
              "folders, which are not searched: --exclude 'interface/' --exclude '*_lod*'");
    add_value(app, "--output", raw.output, "DIR",
              "write every texture that would be converted under DIR, at its path relative to the PATH it was\n"
              "found under (a file named directly: its name), with exactly the bytes an in-place run would\n"
              "write; the sources are only read, never written, renamed or touched. Textures left alone are\n"
              "not copied (DIR is an overlay, as a mod manager's mod folder). A file already in DIR is\n"
              "replaced only when an earlier run wrote it for the same source, otherwise it is left and\n"
              "reported (--overwrite replaces it). DIR inside a searched folder is not searched");
    app.add_flag("--overwrite", options.overwrite, "with --output: replace any file already in DIR");
    add_value(app, "--backup", raw.backup, "DIR",
              "before a file is replaced, copy the original to DIR under its path relative to the PATH it\n"
              "was found under (a file named directly: its name). Each backup is on disk (flushed) before\n"
              "its original is replaced. An existing backup is never overwritten: one with exactly the\n"
              "file's bytes (left by an interrupted run) is taken as its backup, any other makes that file\n"
              "fail and stay as it is. Only converted files keep a backup. A manifest in DIR\n"
              "(reconvert-manifest-*.jsonl) records each converted file, for --restore. DIR equal to a\n"
              "PATH, or holding one, is bad usage; inside a searched folder it is not searched");
    // An option that should be allowed together with this one has to be added to the list of
    // fitting names in parse; one that is not there is refused.
    add_value(app, "--restore", raw.restore, "DIR",
              "undo the runs that backed up into DIR: put back the original of every file its manifests list\n"
              "that is still exactly what the run wrote (by SHA-256); a file changed since, or gone, is left as\n"
              "it is and listed with the reason. Takes no PATH; with -n it only says what it would do");
    add_value(app, "--json", raw.json, "FILE",
              "write the per-file results and the totals as JSON to FILE (\"-\" for standard output); a\n"
              "converted file's \"rgb_psnr_db\" is the RGB PSNR of its top-level image against the\n"
              "original in dB, \"exact\" when no pixel changed, null when not measured (dry runs)");
    add_value(app, "--report", raw.report, "FILE",
              "write an HTML page to FILE: the totals, then every file with its formats and sizes before and\n"
              "after, the RGB PSNR of its top-level image against the original, worst first, and pictures\n"
              "before and after with an enlarged crop of the square that changed most (self-contained: the\n"
              "pictures are inline, it has no scripts and fetches nothing)");
    app.add_flag("-v,--verbose", options.verbose,
                 "list every file with its outcome, sorted by path (by default only failures are listed)");
    app.add_flag("-q,--quiet", options.quiet, "no progress bar and no summary; failures are still listed");
    // A callback because the option has to set progress to false, where a plain flag would set its
    // variable to true.
    app.add_flag_callback(
        "--no-progress", [&options] { options.progress = false; },
        "no progress bar (it is drawn only when standard error is a terminal)");
    // The later of the two counts: each takes effect as it is read.
    app.add_flag_callback(
           "--keep-going", [&options] { options.fail_fast = false; }, "go on after a file fails (the default)")
        ->trigger_on_parse();
    // With "--fail-fast --keep-going" fail_fast ends up false, the other way round true. Without
    // trigger_on_parse CLI11 would run the callbacks after parsing, in the order of this table,
    // and --fail-fast would win whenever both are given.
    app.add_flag_callback(
           "--fail-fast", [&options] { options.fail_fast = true; }, "stop handing out files after the first failure")
        ->trigger_on_parse();
    app.add_flag("--break-hard-links", options.break_hard_links,
                 "convert files that have several names (hard links) too: the converted file keeps the name it\n"
                 "was found under, the other names keep the original (by default such files are skipped)");
    app.add_flag("--force", options.force, "convert read-only files too; they stay read-only");
    app.add_flag("--remove-leftovers", options.remove_leftovers,
                 "remove the temporary files (~rcv<16 hex digits>.tmp) that interrupted runs left in the\n"
                 "folders searched, once they are more than 5 minutes old; no other file is ever removed");
    app.add_flag("--demo", options.demo,
                 "write a sample DXT3 texture (and one with real alpha) to a temporary folder, convert them and\n"
                 "show the sizes before and after");
    app.add_flag("-h,--help", raw.help, "show this help and exit");
    app.add_flag("--version", raw.version, "show the version and exit");

    // Replaces CLI11's whole help page; only the option groups are still laid out by its own
    // formatter. Those list the named options, not the positional one, so PATH is explained by the
    // usage and the description alone. The unnamed string is the program name CLI11 passes, which
    // usage_text already holds.
    app.formatter_fn([](const CLI::App* self, std::string, CLI::AppFormatMode mode) {
        CLI::Formatter layout;
        layout.column_width(22);
        layout.label("OPTIONS", "Options");
        return std::string(usage_text) + description_text + layout.make_groups(self, mode) + footer_text;
    });
}

// Reads a whole number from 1 to 9999. The limit of four characters also keeps n from overflowing,
// and it counts leading zeros: "0012" is 12, "00012" is refused. On failure value is left as it
// was, so the caller can go on to its error message.
bool parse_count(const std::string& text, unsigned& value) {
    if (text.empty() || text.size() > 4) return false;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // "0" and "0000" pass the digit test, but 0 is kept to mean that no number was given; parse
    // replaces it by the processor count.
    if (n == 0) return false;
    value = n;
    return true;
}

// A --max-size N: a whole number from 1 to max_size_limit (leading zeros allowed, no sign).
bool parse_size(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        // Tested after each digit, so n is within the limit before the next multiplication and
        // cannot overflow however long the text is. With a limit of 65536, "65537" passes as 6,
        // 65, 655 and 6553 and is refused at its last digit, while "0002048" is read as 2048.
        if (n > max_size_limit) return false;
    }
    if (n == 0) return false;
    value = n;
    return true;
}

// The --max-size values in the order given: PATTERN=N rules (split at the last '=', so a pattern may hold one) and
// at most one bare N.
bool parse_max_sizes(const std::vector<std::string>& values, Options& options, std::string& error) {
    const std::string range = std::to_string(max_size_limit);
    std::string bare;  // the bare N given, for the message when another follows
    for (const std::string& value : values) {
        // The last '=' splits "a=b_*.dds=1024" into the pattern "a=b_*.dds" and the size "1024". A
        // value with no '=' at all is the bare N.
        const size_t eq = value.rfind('=');
        if (eq == std::string::npos) {
            if (!parse_size(value, options.max_size_default)) {
                error = concat({"invalid size '", value, "' for --max-size (a whole number from 1 to ", range,
                                ", or PATTERN=N)"});
                return false;
            }
            // A size that parse_size accepted is never empty, so an empty bare means that none
            // came before. The same N given twice is refused as well.
            if (!bare.empty()) {
                error = concat({"--max-size without a pattern given twice ('", bare, "' and '", value,
                                "'): one N is the size of the files no rule matches; rules are PATTERN=N"});
                return false;
            }
            bare = value;
            continue;
        }
        SizeRule rule;
        rule.pattern = value.substr(0, eq);
        const std::string size = value.substr(eq + 1);
        // "=1024" ends up here. The pattern is tested before the size, so a value with both wrong
        // is reported for its pattern.
        if (rule.pattern.empty()) {
            error = "no pattern before '=' in --max-size '" + value + "'";
            return false;
        }
        if (!is_usable_pattern(rule.pattern)) {
            error = concat({"the pattern '", rule.pattern, "' in --max-size '", value, "' names no file or folder"});
            return false;
        }
        // Needs the PATH arguments in options.paths, so this function may run only after CLI11 has
        // parsed the whole command line; a PATH typed after the rule then counts as well.
        if (names_a_full_path(rule.pattern, options.paths)) {
            error = concat({"the pattern '", rule.pattern, "' in --max-size '", value,
                            "' is a full path; patterns match paths relative to the PATH"});
            return false;
        }
        // "*_n.dds=" leaves an empty size, which parse_size refuses, so the message shows it as
        // ''.
        if (!parse_size(size, rule.limit)) {
            error = concat({"invalid size '", size, "' in --max-size '", value, "' (a whole number from 1 to ",
                            range, ")"});
            return false;
        }
        // Appended without looking for duplicates: with the same pattern twice, the earlier rule
        // is the one that counts.
        options.max_size_rules.push_back(std::move(rule));
    }
    return true;
}

// The arguments before a "--", where options are read.
size_t option_end(const std::vector<std::string>& args) {
    // Returns the index of the first "--", or the number of arguments when there is none. The
    // other helpers look for options only below it, so that a file named like an option can still
    // be given as a PATH after "--".
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--") return i;
    return args.size();
}

// The arguments as CLI11 should read them. "--name=VALUE" forms it would take differently: a value given to an option
// that takes none is an error here (CLI11 reads "--dry-run=no" as false), and an empty value is handed over as an
// argument of its own (CLI11 would take the next argument instead), so the option's own check names it.
bool check_attached_values(const CLI::App& app, const std::vector<std::string>& args, std::vector<std::string>& out,
                           std::string& error) {
    // Copies the arguments one by one, and one may become two. Positions found later therefore
    // refer to out and not to the arguments as typed.
    out.clear();
    const size_t end = option_end(args);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first '=' ends the option's name; further ones belong to the value, so
        // "--max-size=*_n.dds=1024" is looked up as --max-size and passed on whole.
        const size_t eq = arg.find('=');
        const CLI::Option* option = i < end && arg.rfind("--", 0) == 0 && eq != std::string::npos
                                        ? app.get_option_no_throw(arg.substr(0, eq))
                                        : nullptr;  // not of that form, or unknown (reported as such)
        // CLI11 gives a flag an expected maximum of 0 values, which is how flags are told from
        // options that take one.
        if (option != nullptr && option->get_expected_max() == 0) {
            error = "option '" + arg.substr(0, eq) + "' takes no value";
            return false;
        }
        // "--json=" becomes "--json" and an empty argument. CLI11 stores the empty string, and
        // parse then answers that --json needs a file name, instead of a PATH behind it being
        // taken as the file.
        if (option != nullptr && eq + 1 == arg.size()) {
            out.push_back(arg.substr(0, eq));
            out.emplace_back();
        } else {
            out.push_back(arg);
        }
    }
    return true;
}

// The name, as typed, of the option left without a value: a bare name that ends the options or is followed by
// another option. Else (the last of a group of short options, "-nj") the name CLI11 gives ("--jobs: 1 required...").
std::string option_missing_value(const CLI::App& app, const std::vector<std::string>& args, const std::string& what) {
    const size_t end = option_end(args);
    for (size_t i = 0; i < end; ++i) {
        // A lone "-" is not looked up, as it stands for standard output or a path. An argument not
        // starting with '-' is a value or a PATH, even if an option has a similar name.
        const CLI::Option* option = args[i].size() > 1 && args[i][0] == '-' ? app.get_option_no_throw(args[i])
                                                                            : nullptr;
        // Unknown names and flags cannot be the one CLI11 complained about.
        if (option == nullptr || option->get_expected_min() == 0) continue;
        // In "--json -v" the argument after --json starts with '-' and is longer than one
        // character, so --json is the one named. In "--json - --jobs" the "-" counts as the value
        // of --json, and --jobs, which ends the options, is named.
        if (i + 1 == end || (args[i + 1].size() > 1 && args[i + 1][0] == '-')) return args[i];
    }
    // The text before the colon is the option's name in CLI11's message; with no colon in it, the
    // whole message is returned.
    return what.substr(0, what.find(':'));
}

// The position of the first of `names` among the options, or the number of arguments.
size_t first_of(const std::vector<std::string>& args, std::initializer_list<const char*> names) {
    // Compares whole arguments as typed. Returning the number of arguments for "none" lets the
    // results be compared directly: a position that was found is smaller than one that was not.
    const size_t end = option_end(args);
    for (size_t i = 0; i < end; ++i)
        for (const char* name : names)
            if (args[i] == name) return i;
    return args.size();
}

// The position of the first unknown option, or the number of arguments: an argument CLI11 left unread, or one it
// took as a PATH though it starts with '-' ("-5": CLI11 reads negative numbers as values). Only "-" and what follows
// "--" are paths that may start with '-'.
size_t first_unknown(const CLI::App& app, const std::vector<std::string>& args, const Options& options) {
    const size_t end = option_end(args);
    // Starts from what CLI11 set aside under allow_extras; the loop below adds the dash arguments
    // it accepted as paths.
    std::vector<std::string> left = app.remaining();
    for (const std::string& path : options.paths)
        if (path.size() > 1 && path[0] == '-') left.push_back(path);
    for (const std::string& left : left) {
        // CLI11 may leave the "--" itself among the unread arguments. It is a separator and not an
        // unknown option.
        if (left == "--") continue;
        // Looks only in front of the "--". A path such as "-x.dds" given behind it is in the list
        // too, but is not found here and so is not reported.
        for (size_t i = 0; i < end; ++i)
            if (args[i] == left) return i;
    }
    return args.size();
}

// parse_arguments without its last guard: CLI11 errors other than a missing value leave through it.
ParseResult parse(const std::vector<std::string>& given, Options& options, std::string& error) {
    // Declared before app, which keeps references to its members, so that it outlives the parser.
    RawValues raw;
    CLI::App app("", "reconvert");
    define_options(app, options, raw);
    std::vector<std::string> args;
    // Has to come before CLI11 reads anything, since afterwards "--dry-run=no" could no longer be
    // told from a flag that was not given. From here on args is used instead of given, as the
    // positions below count in it.
    if (!check_attached_values(app, given, args, error)) return ParseResult::usage;

    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        // CLI11 works on the vector it is handed, so it gets the reversed copy; args stays whole
        // for the error messages and the search for unknown options.
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // The exception's text serves only as a fallback; the name is looked up in args so that
        // the message shows it as the user typed it.
        error = "option '" + option_missing_value(app, args, e.what()) + "' needs a value";
        return ParseResult::usage;
    }
    // As the arguments come: an unknown option before --help or --version is an error, one after it is not read.
    const size_t unknown = first_unknown(app, args, options);
    // "--bogus --help" gives unknown 0 and ends_run 1, an error. "--help --bogus" gives 1 and 0,
    // and the help is shown. With neither present both equal the number of arguments, and the
    // comparison below is false.
    size_t ends_run = first_of(args, {"-h", "--help", "--version"});
#ifdef _WIN32
    // "/?" asks for the help, as of every Windows program; as a PATH it would be a wildcard over the root of the
    // drive, taking every folder there with a one-letter name.
    const size_t slash_help = first_of(args, {"/?"});
    ends_run = std::min(ends_run, slash_help);
    // CLI11 has taken "/?" as a PATH, so raw.help is not set by it and the request has to be
    // remembered separately.
    const bool windows_help = slash_help < args.size();
#else
    const bool windows_help = false;
#endif
    if (unknown < ends_run) {
        error = "unknown option '" + args[unknown] + "'";
        return ParseResult::usage;
    }
    // Comes before every check of a value, so "--help --jobs 0" still shows the help. With both
    // flags given the help wins over the version.
    if (raw.help || windows_help) return ParseResult::help;
    if (raw.version) return ParseResult::version;
    if (!raw.restore.empty()) {
        // Undoing takes only the options that say how to report it.
        static const char* const fits[] = {"--restore", "--dry-run", "--verbose", "--quiet", "--no-progress",
                                           "--jobs", "--json"};
        // Goes through the options CLI11 counted instead of through the variables, so an option
        // added to the table later is refused with --restore until it is listed above. PATH is
        // left out here because it has a message of its own below.
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() == 0 || option->get_name() == "PATH") continue;
            const std::string name = option->get_name();
            if (std::find(std::begin(fits), std::end(fits), name) == std::end(fits)) {
                error = "--restore cannot be combined with " + name;
                return ParseResult::usage;
            }
        }
        if (!options.paths.empty()) {
            error = "--restore takes no PATH (it puts back the files its manifests list)";
            return ParseResult::usage;
        }
        options.restore_dir = raw.restore.back();
        // The value may be empty after "--restore=". An empty restore_dir also means "not
        // restoring" further down, so it must not get through.
        if (options.restore_dir.empty()) {
            error = "option '--restore' needs a folder";
            return ParseResult::usage;
        }
    }
    // Each occurrence is checked although only the last one is kept: "-j 0 -j 4" is an error and
    // does not run with 4. The options below follow the same rule.
    for (const std::string& value : raw.jobs)
        if (!parse_count(value, options.jobs)) {
            error = "invalid number of jobs '" + value + "' (a whole number from 1 to 9999)";
            return ParseResult::usage;
        }
    for (const std::string& value : raw.json) {
        // Only an empty name is refused. "-" is let through here, unlike for --report, because the
        // JSON may go to standard output.
        if (value.empty()) {
            error = "option '--json' needs a file name";
            return ParseResult::usage;
        }
        options.json_path = value;
    }
    for (const std::string& value : raw.report) {
        if (value.empty() || value == "-") {
            error = value.empty() ? "option '--report' needs a file name"
                                  : "option '--report' needs a file name (the page is not written to standard output)";
            return ParseResult::usage;
        }
        options.report_path = value;
    }
    for (const std::string& value : raw.backup) {
        // An empty backup_dir stands for no backup in the checks below, so an empty value has to
        // be an error and not a run that quietly keeps nothing.
        if (value.empty()) {
            error = "option '--backup' needs a folder";
            return ParseResult::usage;
        }
        options.backup_dir = value;
    }
    for (const std::string& value : raw.min_psnr) {
        char* end = nullptr;
        // strtod stops at the first character it cannot use, and end must then be at the end of
        // the text: "30dB" stops at the d and is refused.
        const double db = std::strtod(value.c_str(), &end);
        // Written as !(db >= 0) so that "nan", which strtod accepts and which compares false with
        // everything, is refused along with negative numbers. "inf" fails the upper bound.
        if (value.empty() || end == nullptr || *end != 0 || !(db >= 0) || db > 200) {
            error = "option '--min-psnr' needs a number of decibels from 0 to 200 (0: no floor), not '" + value + "'";
            return ParseResult::usage;
        }
        options.min_psnr = db;
    }
    for (const std::string& value : raw.output) {
        if (value.empty()) {
            error = "option '--output' needs a folder";
            return ParseResult::usage;
        }
        options.output_dir = value;
    }
    // Tested after both loops, so the order in which the two options were typed makes no
    // difference.
    if (!options.output_dir.empty() && !options.backup_dir.empty()) {
        error = "--backup has nothing to keep with --output: the sources are never changed";
        return ParseResult::usage;
    }
    // The same goes for a flag that needs a partner: it can be judged only once output_dir has its
    // final value.
    if (options.overwrite && options.output_dir.empty()) {
        error = "--overwrite needs --output (in place, a conversion always replaces its own file)";
        return ParseResult::usage;
    }
    for (const std::string& value : raw.encoder) {
        struct Name {
            const char* name;
            uint32_t encoder;
        };
        static constexpr Name names[] = {{"high-quality", RECONVERT_ENCODER_HIGH_QUALITY},
                                         {"exhaustive", RECONVERT_ENCODER_EXHAUSTIVE},
                                         {"library", RECONVERT_ENCODER_LIBRARY}};
        // Starts anew for each value, so a known name does not cover for an unknown one given
        // beside it. Among known names the last one stays in options.encoder.
        bool known = false;
        for (const Name& n : names)
            if (value == n.name) known = true, options.encoder = n.encoder;
        if (!known) {
            error = "unknown encoder '" + value + "' for --encoder (high-quality, exhaustive or library)";
            return ParseResult::usage;
        }
    }
    // Called after CLI11 has filled options.paths, which its test for full paths reads.
    if (!parse_max_sizes(raw.max_size, options, error)) return ParseResult::usage;
    for (const std::string& value : raw.exclude) {
        if (value.empty()) {
            error = "option '--exclude' needs a pattern";
            return ParseResult::usage;
        }
        // An unusable pattern or a full path is reported instead of accepted, because a rule that
        // matches nothing would let files be converted that the user meant to leave out.
        if (!is_usable_pattern(value)) {
            error = "the pattern '" + value + "' of --exclude names no file or folder";
            return ParseResult::usage;
        }
        if (names_a_full_path(value, options.paths)) {
            error = "the pattern '" + value + "' of --exclude is a full path; patterns match paths relative to the "
                    "PATH ('interface/' for PATH/interface)";
            return ParseResult::usage;
        }
        options.exclude.push_back(value);
    }
    // A max_size_default of 0 means that no bare N was given, since parse_size refuses 0. Either a
    // rule or a bare N is enough to give --keep-format something to do.
    if (options.keep_format && options.max_size_rules.empty() && options.max_size_default == 0) {
        error = "--keep-format without --max-size would change nothing (it only keeps formats as they are)";
        return ParseResult::usage;
    }
    if (options.keep_format && options.reencode) {
        error = "--keep-format and --reencode contradict each other (--keep-format converts no texture)";
        return ParseResult::usage;
    }
    if (options.lossless && options.reencode) {
        error = "--lossless and --reencode contradict each other (exact transcoding is the default)";
        return ParseResult::usage;
    }
    // raw.min_psnr tells whether a floor was typed: --reencode alone passes although a default
    // floor exists. "--reencode --min-psnr 0" passes too, because it asks for no floor, which is
    // what --reencode does anyway.
    if (options.reencode && !raw.min_psnr.empty() && options.min_psnr > 0) {
        error = "--min-psnr and --reencode contradict each other (--reencode writes reconvert_dxt3's bytes, which "
                "no quality floor holds back)";
        return ParseResult::usage;
    }
    if (options.reencode && options.include_uncompressed) {
        error = "--include-uncompressed and --reencode contradict each other (--reencode writes reconvert_dxt3's "
                "bytes, and reconvert_dxt3 converts no uncompressed texture)";
        return ParseResult::usage;
    }
    // The demo makes its own textures, so a PATH beside it is refused before the next check, which
    // lets --demo and --restore run without one.
    if (options.demo && !options.paths.empty()) {
        error = "--demo takes no PATH";
        return ParseResult::usage;
    }
    if (!options.demo && options.restore_dir.empty() && options.paths.empty()) {
        error = "no PATH given";
        return ParseResult::usage;
    }
    // The processors this process may use (its affinity, as under taskset or a container's limit), not every core
    // of the machine: the library's threads keep to the same count.
    if (options.jobs == 0) options.jobs = std::max<uint32_t>(1, job_processors());
    // From here on jobs is at least 1: parse_count never stores 0, so a 0 meant that --jobs was
    // not given and has been replaced by the processor count.
    return ParseResult::run;
}

}  // namespace

// Names the encoder for output. The three cases return the same names that --encoder takes, so a
// new encoder needs an entry here and in the table in parse.
const char* encoder_label(const Options& options) {
    switch (options.encoder) {
    case RECONVERT_ENCODER_HIGH_QUALITY: return "high-quality";
    case RECONVERT_ENCODER_EXHAUSTIVE: return "exhaustive";
    case RECONVERT_ENCODER_LIBRARY: return "library";
    // No encoder was chosen, so the label follows the default described in the help, which depends
    // on --reencode.
    default: return options.reencode ? "library" : "high-quality";
    }
}

std::string help_text() {
    try {
        // The option table needs variables to bind to, even though nothing is parsed here; these
        // are thrown away once the text is made.
        Options options;
        RawValues raw;
        CLI::App app("", "reconvert");
        define_options(app, options, raw);
        return app.help();
    } catch (const CLI::Error&) {
        return usage_text;
    }
}

// The literals are joined at compile time, so CONVERTER_VERSION has to be a macro for a string
// literal. The result needs no freeing.
const char* version_text() { return "reconvert " CONVERTER_VERSION "\n"; }

// The one entry to the parser that other files call. error is set when the result is usage;
// options may then be partly filled and should not be used.
ParseResult parse_arguments(const std::vector<std::string>& args, Options& options, std::string& error) {
    // Starts from the defaults, because parsing only adds: flags not given are not reset, and
    // rules and excluded patterns are appended to what is there.
    options = Options{};
    try {
        return parse(args, options, error);
    } catch (const CLI::Error& e) {
        // These are the errors parse does not put into words itself, so the user sees CLI11's own
        // text.
        error = e.what();
        return ParseResult::usage;
    }
}

}  // namespace converter::cli
