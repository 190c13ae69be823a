// The tool's command line and its JSON report: every usage error keeps its words and its place in the arguments,
// every accepted form fills the options, and the report is valid JSON whatever the file names hold.
#include "cli/options.h"
#include "cli/report/report.h"
#include "cli/text.h"
#include "reconvert.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace converter::cli {
namespace {

// args is what follows the program name; error is the whole expected message, compared by content,
// so a change of wording in the parser has to be made here too.
struct UsageCase {
    std::vector<std::string> args;
    const char* error;
};

TEST(CommandLine, UsageErrorsKeepTheirWordsAndComeInArgumentOrder) {
    const char* const jobs_0 = "invalid number of jobs '0' (a whole number from 1 to 9999)";
    // Some rows look alike but pin different rules. Each -j value is checked, so -j 0 followed by
    // -j 3 still fails though the last one counts. A value option takes the next argument whatever
    // it looks like, so -j --dry-run complains about the number. A flag refuses a value even when
    // it is "true". In the group -nj the missing value is reported under the long name, while a
    // plain -j keeps the name as typed.
    const UsageCase cases[] = {
        {{}, "no PATH given"},
        {{"--"}, "no PATH given"},
        {{"--frobnicate", "x"}, "unknown option '--frobnicate'"},
        {{"x", "-x"}, "unknown option '-x'"},
        {{"-5"}, "unknown option '-5'"},  // CLI11 alone would take a negative number as a PATH
        {{"--frobnicate", "--version"}, "unknown option '--frobnicate'"},
        {{"-x", "-h"}, "unknown option '-x'"},
        {{"-j", "0", "x"}, jobs_0},
        {{"--jobs=0", "x"}, jobs_0},
        {{"-j0", "x"}, jobs_0},
        {{"-j", "3", "-j", "0", "x"}, jobs_0},
        {{"-j", "0", "-j", "3", "x"}, jobs_0},
        {{"-j", "many", "x"}, "invalid number of jobs 'many' (a whole number from 1 to 9999)"},
        {{"-j10000", "x"}, "invalid number of jobs '10000' (a whole number from 1 to 9999)"},
        {{"-j+3", "x"}, "invalid number of jobs '+3' (a whole number from 1 to 9999)"},
        {{"--jobs=", "x"}, "invalid number of jobs '' (a whole number from 1 to 9999)"},
        {{"-j", "--dry-run", "x"}, "invalid number of jobs '--dry-run' (a whole number from 1 to 9999)"},
        {{"-j"}, "option '-j' needs a value"},
        {{"x", "-nj"}, "option '--jobs' needs a value"},
        {{"-j", "--", "x"}, "invalid number of jobs '--' (a whole number from 1 to 9999)"},
        {{"x", "--jobs"}, "option '--jobs' needs a value"},
        {{"--json"}, "option '--json' needs a value"},
        {{"--backup"}, "option '--backup' needs a value"},
        {{"--json=", "x"}, "option '--json' needs a file name"},
        {{"--json", "", "x"}, "option '--json' needs a file name"},
        {{"--json", "a", "--json", "", "x"}, "option '--json' needs a file name"},
        {{"--report"}, "option '--report' needs a value"},
        {{"--report=", "x"}, "option '--report' needs a file name"},
        {{"--report", "-", "x"}, "option '--report' needs a file name (the page is not written to standard output)"},
        {{"--backup=", "x"}, "option '--backup' needs a folder"},
        {{"--backup", "", "x"}, "option '--backup' needs a folder"},
        {{"--dry-run=yes", "x"}, "option '--dry-run' takes no value"},
        {{"--dry-run=true", "x"}, "option '--dry-run' takes no value"},
        {{"--keep-going=no", "x"}, "option '--keep-going' takes no value"},
        {{"--help=1"}, "option '--help' takes no value"},
        {{"--version=x"}, "option '--version' takes no value"},
        {{"--demo", "x"}, "--demo takes no PATH"},
        {{"--demo", "-j", "0"}, jobs_0},
        {{"--lossless", "--reencode", "x"},
         "--lossless and --reencode contradict each other (exact transcoding is the default)"},
        {{"--include-bc6h=1", "x"}, "option '--include-bc6h' takes no value"},
        {{"--encoder", "best", "x"}, "unknown encoder 'best' for --encoder (high-quality, exhaustive or library)"},
        {{"--encoder=", "x"}, "unknown encoder '' for --encoder (high-quality, exhaustive or library)"},
        {{"--encoder", "library", "--encoder", "High-Quality", "x"},
         "unknown encoder 'High-Quality' for --encoder (high-quality, exhaustive or library)"},
        {{"x", "--encoder"}, "option '--encoder' needs a value"},
        {{"--reencode", "--min-psnr", "35", "x"},
         "--min-psnr and --reencode contradict each other (--reencode writes reconvert_dxt3's bytes, which no "
         "quality floor holds back)"},
        // reconvert_dxt3 leaves every uncompressed texture, so each would be skipped as "not block-compressed".
        {{"--include-uncompressed", "--reencode", "x"},
         "--include-uncompressed and --reencode contradict each other (--reencode writes reconvert_dxt3's bytes, "
         "and reconvert_dxt3 converts no uncompressed texture)"},
#ifdef _WIN32
        {{"--exclude", "D:\\Mods\\x\\interface\\", "x"},
         "the pattern 'D:\\Mods\\x\\interface\\' of --exclude is a full path; patterns match paths relative to "
         "the PATH ('interface/' for PATH/interface)"},
        {{"--max-size", "\\\\server\\mods\\*.dds=512", "x"},
         "the pattern '\\\\server\\mods\\*.dds' in --max-size '\\\\server\\mods\\*.dds=512' is a full path; "
         "patterns match paths relative to the PATH"},
#endif
    };
    for (const UsageCase& c : cases) {
        // Brackets keep an empty argument visible in a failure message: --json with an empty name
        // reads [--json] [] [x].
        std::ostringstream name;
        for (const std::string& a : c.args) name << " [" << a << "]";
        Options options;
        std::string error;
        EXPECT_EQ(parse_arguments(c.args, options, error), ParseResult::usage) << name.str();
        EXPECT_EQ(error, c.error) << name.str();
    }
}

// Reading stops at the first argument that settles the matter. With x --help -j 0 the help is
// reached before the bad number, so the result is help; -x before -h is an error in the table
// above. After -- nothing is an option, so --help becomes a PATH.
TEST(CommandLine, HelpAndVersionEndTheRunWhereTheyStand) {
    const struct {
        std::vector<std::string> args;
        ParseResult result;
    } cases[] = {
        {{"--help"}, ParseResult::help},
        {{"-h", "-x"}, ParseResult::help},  // read no further
        {{"x", "--help", "-j", "0"}, ParseResult::help},
        {{"--version"}, ParseResult::version},
        {{"--demo", "--version"}, ParseResult::version},
        {{"--version", "--frobnicate"}, ParseResult::version},
        {{"--", "--help"}, ParseResult::run},  // a file named --help
#ifdef _WIN32
        // As of every Windows program; taken as a PATH it would be a wildcard over the root of the drive, and
        // convert what its folders with one-letter names hold.
        {{"/?"}, ParseResult::help},
        {{"x", "/?", "-j", "0"}, ParseResult::help},
        {{"--", "/?"}, ParseResult::run},
#else
        {{"/?"}, ParseResult::run},  // a name a POSIX folder may hold
#endif
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_EQ(parse_arguments(c.args, options, error), c.result) << c.args.front() << " " << error;
    }
}

TEST(CommandLine, EveryAcceptedFormFillsTheOptions) {
    // What a case expects, starting from the defaults of a command line without options.
    // Designated initialisers let a row name only what its arguments change; the rest is still
    // compared, so an option that also alters a second field is caught.
    struct Expected {
        std::vector<std::string> paths = {};
        // Zero is free as a marker, because the parser accepts only 1 to 9999. It skips the exact
        // comparison, as the default depends on the machine, and leaves the check that jobs is at
        // least 1.
        unsigned jobs = 0;  // 0: the number of cores
        bool include_bc1 = false, lossless = false, dry_run = false, verbose = false, quiet = false;
        bool include_bc4 = false, include_bc5 = false, include_bc6h = false, reencode = false;
        bool progress = true, fail_fast = false, demo = false;
        std::string json = {}, backup = {}, report = {};
        uint32_t encoder = 0;  // RECONVERT_ENCODER_*
        // Checked apart from encoder: with --reencode and no --encoder the label is library while
        // the field is still expected to be 0, and an explicit --encoder exhaustive sets both.
        const char* label = "high-quality";
    };
    // Only the first = separates name and value, so --backup=d=e gives d=e. A leading zero is
    // allowed in -j 03. Of --fail-fast and --keep-going the later one holds. --json swallows
    // --dry-run as its file name, and dry_run must then stay false.
    const struct {
        std::vector<std::string> args;
        Expected expected;
    } cases[] = {
        {{"a", "b"}, {.paths = {"a", "b"}}},
        {{"-j4", "a"}, {.paths = {"a"}, .jobs = 4}},
        {{"-j", "12", "a"}, {.paths = {"a"}, .jobs = 12}},
        {{"--jobs=9999", "a"}, {.paths = {"a"}, .jobs = 9999}},
        {{"-j", "03", "a"}, {.paths = {"a"}, .jobs = 3}},
        {{"-j", "2", "-j", "5", "a"}, {.paths = {"a"}, .jobs = 5}},  // the last one counts
        {{"--include-bc1", "--lossless", "a"}, {.paths = {"a"}, .include_bc1 = true, .lossless = true}},
        {{"--include-bc4", "--include-bc5", "--include-bc6h", "a"},
         {.paths = {"a"}, .include_bc4 = true, .include_bc5 = true, .include_bc6h = true}},
        {{"--include-bc5", "a"}, {.paths = {"a"}, .include_bc5 = true}},
        {{"--reencode", "--include-bc1", "a"},
         {.paths = {"a"}, .include_bc1 = true, .reencode = true, .label = "library"}},
        {{"--encoder", "exhaustive", "a"}, {.paths = {"a"}, .encoder = RECONVERT_ENCODER_EXHAUSTIVE, .label = "exhaustive"}},
        {{"--encoder=library", "a"}, {.paths = {"a"}, .encoder = RECONVERT_ENCODER_LIBRARY, .label = "library"}},
        {{"--encoder", "library", "--encoder", "high-quality", "a"},
         {.paths = {"a"}, .encoder = RECONVERT_ENCODER_HIGH_QUALITY}},  // the last one counts
        {{"--reencode", "--encoder", "exhaustive", "a"},
         {.paths = {"a"}, .reencode = true, .encoder = RECONVERT_ENCODER_EXHAUSTIVE, .label = "exhaustive"}},
        {{"-n", "-v", "-q", "a"}, {.paths = {"a"}, .dry_run = true, .verbose = true, .quiet = true}},
        {{"-nvq", "a"}, {.paths = {"a"}, .dry_run = true, .verbose = true, .quiet = true}},
        {{"--dry-run", "--verbose", "--quiet", "a"}, {.paths = {"a"}, .dry_run = true, .verbose = true, .quiet = true}},
        {{"--no-progress", "a"}, {.paths = {"a"}, .progress = false}},
        {{"--fail-fast", "a"}, {.paths = {"a"}, .fail_fast = true}},
        {{"--fail-fast", "--keep-going", "a"}, {.paths = {"a"}}},
        {{"--keep-going", "--fail-fast", "a"}, {.paths = {"a"}, .fail_fast = true}},
        {{"--demo"}, {.demo = true}},
        {{"--json", "-", "a"}, {.paths = {"a"}, .json = "-"}},
        {{"--json=r.json", "--json", "s.json", "a"}, {.paths = {"a"}, .json = "s.json"}},
        {{"--backup", "keep", "a"}, {.paths = {"a"}, .backup = "keep"}},
        {{"--report", "r.html", "--json", "r.json", "a"}, {.paths = {"a"}, .json = "r.json", .report = "r.html"}},
        {{"--report=a.html", "--report=b.html", "a"}, {.paths = {"a"}, .report = "b.html"}},
        {{"--backup=d=e", "a"}, {.paths = {"a"}, .backup = "d=e"}},
        {{"--json", "--dry-run", "a"}, {.paths = {"a"}, .json = "--dry-run"}},  // a value is taken as it stands
        {{"-"}, {.paths = {"-"}}},
        {{"a", "--", "-x", "--demo", "-5"}, {.paths = {"a", "-x", "--demo", "-5"}}},
        {{"a", "-v", "b"}, {.paths = {"a", "b"}, .verbose = true}},
        {{"/textures"}, {.paths = {"/textures"}}},  // never a Windows-style option
        {{"dé j\xC3\xA0.dds"}, {.paths = {"dé j\xC3\xA0.dds"}}},
    };
    for (const auto& c : cases) {
        std::ostringstream name;
        for (const std::string& a : c.args) name << " [" << a << "]";
        Options o;
        std::string error;
        ASSERT_EQ(parse_arguments(c.args, o, error), ParseResult::run) << name.str() << ": " << error;
        const Expected& e = c.expected;
        EXPECT_EQ(o.paths, e.paths) << name.str();
        if (e.jobs != 0) {
            EXPECT_EQ(o.jobs, e.jobs) << name.str();
        }
        EXPECT_GE(o.jobs, 1u) << name.str();
        EXPECT_EQ(o.include_bc1, e.include_bc1) << name.str();
        EXPECT_EQ(o.lossless, e.lossless) << name.str();
        EXPECT_EQ(o.include_bc4, e.include_bc4) << name.str();
        EXPECT_EQ(o.include_bc5, e.include_bc5) << name.str();
        EXPECT_EQ(o.include_bc6h, e.include_bc6h) << name.str();
        EXPECT_EQ(o.reencode, e.reencode) << name.str();
        EXPECT_EQ(o.dry_run, e.dry_run) << name.str();
        EXPECT_EQ(o.verbose, e.verbose) << name.str();
        EXPECT_EQ(o.quiet, e.quiet) << name.str();
        EXPECT_EQ(o.progress, e.progress) << name.str();
        EXPECT_EQ(o.fail_fast, e.fail_fast) << name.str();
        EXPECT_EQ(o.demo, e.demo) << name.str();
        EXPECT_EQ(o.json_path, e.json) << name.str();
        EXPECT_EQ(o.backup_dir, e.backup) << name.str();
        EXPECT_EQ(o.report_path, e.report) << name.str();
        EXPECT_EQ(o.encoder, e.encoder) << name.str();
        // Compares the characters; EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ(encoder_label(o), e.label) << name.str();
    }
}

TEST(CommandLine, HelpNamesEveryOptionItAccepts) {
    const std::string help = help_text();
    EXPECT_EQ(help.rfind("Usage: reconvert [OPTION]... PATH...\n", 0), 0u);
    // Each option shown in the help parses (with a value where it takes one): the help and the table cannot drift.
    size_t shown = 0;
    // An option line is found by a line feed, exactly two spaces and a dash. Lines indented
    // further, or with other text after the two spaces, are passed over, so a new option must keep
    // this layout to be tested.
    for (size_t at = help.find("\n  -"); at != std::string::npos; at = help.find("\n  -", at + 1)) {
        // at + 3 is the dash itself, after the line feed and two spaces. With at = 10 and the next
        // line feed at 40, substr takes 27 characters from 13, up to but not including that line
        // feed.
        std::istringstream line(help.substr(at + 3, help.find('\n', at + 1) - at - 3));
        std::string names, value;
        // Takes the first two words. Names must therefore be joined by a comma without a space for
        // both to be tested; the second word is either the placeholder of a value or the first
        // word of the description.
        line >> names >> value;
        // A second word made only of capitals, square brackets and = is taken as a placeholder. A
        // description that starts with a word all in capitals would be mistaken for one, and the
        // option would be given a value it does not take.
        const bool takes_value =
            !value.empty() && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ[=]") == std::string::npos;
        // Splits the names at commas. For -j,--jobs the first pass takes -j and moves start to 3;
        // the second finds no comma, takes the rest and sets start to the length 9, which ends the
        // loop.
        for (size_t start = 0; start < names.size();) {
            const size_t comma = names.find(',', start);
            const std::string name = names.substr(start, comma == std::string::npos ? comma : comma - start);
            start = comma == std::string::npos ? names.size() : comma + 1;
            std::vector<std::string> args = {name};
            // Any text does for a file or folder, but numbers and the encoder are checked by the
            // parser. A new option whose value has a fixed form needs its own sample here.
            if (takes_value)
                args.push_back(name == "-j" || name == "--jobs" || name == "--max-size" || name == "--min-psnr" ? "2"
                               : name == "--encoder"                                   ? "library"
                                                                                       : "v");
            if (name == "--keep-format") args.insert(args.end(), {"--max-size", "2048"});  // alone it does nothing
            if (name == "--overwrite") args.insert(args.end(), {"--output", "out"});     // it needs an output folder
            // Without a PATH the parser answers "no PATH given", which would hide whether the
            // option itself is known.
            if (name != "--demo" && name != "--restore") args.push_back("a");  // the two that take no PATH
            Options options;
            std::string error;
            // Not compared with run, since --help and --version have results of their own.
            EXPECT_NE(parse_arguments(args, options, error), ParseResult::usage) << name << ": " << error;
            ++shown;
        }
    }
    // Guards the loop above: if the layout of the help changed and find matched nothing, no option
    // would be tried and the test would otherwise pass.
    EXPECT_GE(shown, 23u);  // -j and --jobs, -n and --dry-run, ... as the table has them
    EXPECT_NE(help.find("Exit status:"), std::string::npos);
}

TEST(Listing, ControlCharactersInNamesAreEscapedSoEachFileStaysOneLine) {
    // The escapes differ by platform. Windows uses <0A>, with characters a file name there cannot
    // hold, and leaves the backslash alone as the separator; elsewhere the backslash introduces
    // the escape and so has to be doubled itself. U+009B is escaped although it is valid UTF-8 (C2
    // 9B), while the similar C2 A0 is kept.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain/name.dds", "plain/name.dds"},
        {"caf\xC3\xA9/\xE6\xBC\xA2.dds", "caf\xC3\xA9/\xE6\xBC\xA2.dds"},  // UTF-8 as it is
        {"not-utf8\xFF\xC3.dds", "not-utf8\xFF\xC3.dds"},                     // POSIX bytes as they are
#ifdef _WIN32
        {"C:\\mods\\new\nline\tand\x01\x7F.dds", "C:\\mods\\new<0A>line<09>and<01><7F>.dds"},
        {"c1 \xC2\x9B\xC2\xA0", "c1 <C2><9B>\xC2\xA0"},  // CSI escaped, no-break space kept
#else
        {"new\nline\tand\rcr.dds", "new\\nline\\tand\\x0Dcr.dds"},
        {"bell\x07 esc\x1B[31m del\x7F", "bell\\x07 esc\\x1B[31m del\\x7F"},
        // A backslash is doubled, so "\\n" in a name never reads as a line feed.
        {"back\\slash \\n \\\n", "back\\\\slash \\\\n \\\\\\n"},
        {"c1 \xC2\x9B\xC2\xA0", "c1 \\xC2\\x9B\xC2\xA0"},  // CSI escaped, no-break space kept
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(listing_text(c.in), c.out) << c.in;

    // listing_text alone is not enough: entry_line has to apply it to the display name, or one
    // file with a line feed in its name would fill two lines of the listing.
    FileEntry entry;
    entry.display = "tree/two\nlines.dds";
    entry.outcome = Outcome::failed;
    entry.reason = "could not be loaded";
    const std::string line = entry_line(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find(" " + listing_text(entry.display) + ": could not be loaded"), std::string::npos) << line;
}

TEST(JsonReport, EveryNameAndFieldReadsBack) {
    // Each entry exercises a different part of the report: a complete conversion, a failure
    // without format or status, a name in multi-byte UTF-8, and a skipped file with its reason.
    // Fields left unset matter too, since several must come out as null.
    std::vector<FileEntry> entries(4);
    entries[0].display = "tree/a.dds";
    entries[0].outcome = Outcome::converted;
    entries[0].status = 0;
    entries[0].source.format = 74;  // BC2_UNORM
    entries[0].source.width = 256;
    entries[0].source.height = 128;
    entries[0].source.depth = 1;
    entries[0].source.mip_levels = 9;
    entries[0].source.array_size = 1;
    entries[0].size_before = 43832;
    entries[0].size_after = 21976;
    entries[0].backup = "keep/tree/a.dds";
    // The spaces after \x01 and \xC3 end those escapes; a letter such as e directly after would be
    // read as another hexadecimal digit. \xFF never occurs in UTF-8, and \xC3 lacks its second
    // byte.
    entries[1].display = std::string("odd \"quoted\" \\ tab\t nl\n ctl\x01 not-utf8\xFF\xC3 end");
    entries[1].outcome = Outcome::failed;
    // The constant is unsigned with its top bit set while HRESULT is signed, hence the cast. The
    // report has to print the same 32 bits in hexadecimal, not a negative number.
    entries[1].result = static_cast<HRESULT>(0x8007007B);
    entries[1].reason = "the file name is not valid UTF-8";
    entries[2].display = "caf\xC3\xA9/\xE6\xBC\xA2\xF0\x9F\x98\x80.dds";
    entries[2].outcome = Outcome::skipped_alpha;
    entries[2].status = 0;
    entries[3].display = "tree/normal.dds";
    entries[3].outcome = Outcome::skipped_bc5;
    entries[3].status = 5;
    entries[3].reason = skip_reason(Outcome::skipped_bc5);
    entries[3].source.format = 83;  // BC5_UNORM
    entries[0].target = 72;  // BC1_UNORM_SRGB

    // Counts from the entries above: 4 files, 1 converted, 1 failed and 2 skipped, one for alpha
    // and one for BC5. A fifth entry would change these figures and the line count further down.
    Totals totals = compute_totals(entries);
    BatchRun run;
    // 1.25 is exact in binary, so the value read back can be compared for equality.
    run.seconds = 1.25;
    Options options;
    options.jobs = 3;
    options.dry_run = true;
    const std::string text = json_report(entries, totals, run, options);

    const nlohmann::json doc = nlohmann::json::parse(text);  // throws, and fails the test, when not valid JSON
    EXPECT_EQ(doc["tool"], "reconvert");
    EXPECT_EQ(doc["dry_run"], true);
    EXPECT_EQ(doc["jobs"], 3);
    EXPECT_EQ(doc["lossless"], true);  // the default
    EXPECT_EQ(doc["reencode"], false);
    EXPECT_EQ(doc["include_bc5"], false);
    EXPECT_EQ(doc["encoder"], "high-quality");
    // The version the tool was built as, and every option that changes what is done.
    EXPECT_EQ("reconvert " + doc["version"].get<std::string>() + "\n", version_text());
    // Some settings stand both at the top level and under options; both copies are checked, so a
    // change to one must reach the other.
    const nlohmann::json& in_force = doc["options"];
    EXPECT_EQ(in_force["dry_run"], true);
    EXPECT_EQ(in_force["jobs"], 3);
    EXPECT_EQ(in_force["encoder"], "high-quality");
    EXPECT_EQ(in_force["include_bc1"], false);
    EXPECT_TRUE(in_force["backup_folder"].is_null());
    for (const char* key : {"reencode", "include_bc4", "include_bc5", "include_bc6h", "force", "break_hard_links",
                            "remove_leftovers", "fail_fast"})
        EXPECT_EQ(in_force[key], false) << key;
    ASSERT_EQ(doc["files"].size(), 4u);
    const nlohmann::json& a = doc["files"][0];
    EXPECT_EQ(a["path"], "tree/a.dds");
    EXPECT_EQ(a["outcome"], "converted");
    EXPECT_EQ(a["format"], "BC2_UNORM");
    EXPECT_EQ(a["width"], 256);
    EXPECT_EQ(a["mip_levels"], 9);
    EXPECT_EQ(a["size_after"], 21976);
    EXPECT_EQ(a["backup"], "keep/tree/a.dds");
    EXPECT_EQ(a["result"], "0x00000000");
    EXPECT_EQ(a["target_format"], "BC1_UNORM_SRGB");
    const nlohmann::json& normal = doc["files"][3];
    EXPECT_EQ(normal["outcome"], "skipped_bc5");
    EXPECT_EQ(normal["status"], 5);
    EXPECT_EQ(normal["reason"], "BC5: two-channel texture, usually a normal map (--include-bc5 converts it)");
    EXPECT_TRUE(normal["target_format"].is_null());
    EXPECT_EQ(doc["totals"]["skipped_bc5"], 1);
    EXPECT_EQ(doc["totals"]["skipped"], 2);
    const nlohmann::json& odd = doc["files"][1];
    // The quotes, backslash, tab, line feed and control byte come back unchanged after JSON
    // escaping, but each of the two invalid bytes is replaced by U+FFFD (EF BF BD), so the
    // original name cannot be recovered from the report.
    EXPECT_EQ(odd["path"], "odd \"quoted\" \\ tab\t nl\n ctl\x01 not-utf8\xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_TRUE(odd["status"].is_null());
    EXPECT_TRUE(odd["format"].is_null());
    EXPECT_TRUE(odd["backup"].is_null());
    EXPECT_EQ(odd["result"], "0x8007007B");
    EXPECT_EQ(doc["files"][2]["path"], "caf\xC3\xA9/\xE6\xBC\xA2\xF0\x9F\x98\x80.dds");
    EXPECT_EQ(doc["totals"]["files"], 4);
    EXPECT_EQ(doc["totals"]["failed"], 1);
    EXPECT_EQ(doc["totals"]["skipped_alpha"], 1);
    EXPECT_EQ(doc["totals"]["seconds"], 1.25);

    // One line per file: a report of many files stays short and can be searched line by line.
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // 15 for the brace and the fourteen keys, 4 for the files and 4 for the lines around and after
    // them: 23. A new top-level key raises the first number. The line feed in the second file's
    // name adds nothing, because JSON writes it as an escape.
    EXPECT_EQ(lines, 15u + 4u + 4u);  // "{", fourteen keys, "files": [, four files, "]", totals, "}"
    EXPECT_EQ(text.back(), '\n');

    // A run without files must still give an empty array and not null, so a reader can loop over
    // it without a special case.
    const nlohmann::json empty = nlohmann::json::parse(json_report({}, Totals{}, BatchRun{}, options));
    EXPECT_TRUE(empty["files"].is_array());
    EXPECT_TRUE(empty["files"].empty());
}

TEST(JsonReport, OptionsSayWhetherTheSourcesWereReplacedOrLeftForAnOutputFolder) {
    // A run that converted nothing has no file whose "output" says so: the options alone tell a later reader.
    const nlohmann::json in_place = nlohmann::json::parse(json_report({}, Totals{}, BatchRun{}, Options{}))["options"];
    // at() throws on a missing key, so the keys are asserted first to give a plain failure. An
    // unset folder must be present as null, not left out.
    ASSERT_TRUE(in_place.contains("output_folder") && in_place.contains("overwrite"));
    EXPECT_TRUE(in_place.at("output_folder").is_null());
    EXPECT_EQ(in_place.at("overwrite"), false);

    Options options;
    options.output_dir = "mods/overlay";
    options.overwrite = true;
    const nlohmann::json overlay = nlohmann::json::parse(json_report({}, Totals{}, BatchRun{}, options))["options"];
    ASSERT_TRUE(overlay.contains("output_folder") && overlay.contains("overwrite"));
    EXPECT_EQ(overlay.at("output_folder"), "mods/overlay");
    EXPECT_EQ(overlay.at("overwrite"), true);
}

}  // namespace
}  // namespace converter::cli
