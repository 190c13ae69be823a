// The tool's rules by name: the globs of --max-size and --exclude, and how their option values are read.
#include "cli/options.h"
#include "cli/rules.h"
#include "cli/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace converter::cli {
namespace {

// One row of the pattern table. The folder flag is part of the question and not derived from the
// path text: "interface/" applies to the path "interface" when it is a folder and does not when it
// is a file, so both rows are needed.
struct GlobCase {
    const char* pattern;
    const char* path;
    bool folder;  // the path is a folder
    bool applies;
};

TEST(Globs, PatternsApplyAsDocumented) {
    const GlobCase cases[] = {
        // No separator: the last part, at any depth.
        {"*_n.dds", "x_n.dds", false, true},
        {"*_n.dds", "textures/armor/x_n.dds", false, true},
        {"*_n.dds", "textures/armor/x_n.dds.bak", false, false},
        {"*_n.dds", "textures/x_n.dds/y.dds", false, false},
        {"*_lod*", "meshes/tree_lod_1.dds", false, true},
        {"*_lod*", "trees_lod/x.dds", false, false},  // a file pattern is not about the folders on the way
        {"*", "a/b/c.dds", false, true},
        {"*.dds", ".dds", false, true},
        {"rock.dds", "a/rock.dds", false, true},
        {"rock.dds", "a/xrock.dds", false, false},
        // With a separator: the whole relative path; * and ? never cross a separator.
        {"armor/*.dds", "armor/x.dds", false, true},
        {"armor/*.dds", "old/armor/x.dds", false, false},
        {"armor/*.dds", "armor/sub/x.dds", false, false},
        {"x/a*b", "x/a/b", false, false},
        {"a?b.dds", "a/b.dds", false, false},
        {"/x.dds", "x.dds", false, true},  // a leading separator only anchors
        {"/x.dds", "a/x.dds", false, false},
        {"./x.dds", "x.dds", false, true},
        {"a//b.dds", "a/b.dds", false, true},
        // ** as a whole part: any number of parts, none included.
        {"**/armor/*.dds", "armor/x.dds", false, true},
        {"**/armor/*.dds", "old/armor/x.dds", false, true},
        {"**/armor/*.dds", "a/b/c/armor/x.dds", false, true},
        {"a/**", "a/b/c.dds", false, true},
        {"a/**", "b/a/c.dds", false, false},
        {"a/**/b.dds", "a/b.dds", false, true},
        {"a/**/b.dds", "a/x/y/b.dds", false, true},
        {"a/**/b.dds", "a/x/y/c.dds", false, false},
        {"a/**/b.dds", "x/a/b.dds", false, false},
        {"a/**/**/b", "a/b", false, true},
        {"a/**/x/**/b", "a/x/x/x/b", false, true},
        {"a/**/x/**/b", "a/y/b", false, false},
        {"**", "a/b/c.dds", false, true},
        {"a**b.dds", "axxb.dds", false, true},  // inside a part, ** is *
        {"a**b.dds", "ax/xb.dds", false, false},
        // ? is one character: a UTF-8 sequence, a byte that is not UTF-8.
        {"?.dds", "x.dds", false, true},
        {"?.dds", "xy.dds", false, false},
        {"?.dds", "\xC3\xA9.dds", false, true},
        {"??.dds", "\xC3\xA9.dds", false, false},
        {"?.dds", "\xF0\x9F\x98\x80.dds", false, true},
        {"?.dds", "\xE9.dds", false, true},
        {"\xE9.dds", "\xE9.dds", false, true},
        {"\xC9.dds", "\xE9.dds", false, false},  // bytes that are not UTF-8 are not letters
        // Case: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic.
        {"*_N.DDS", "Textures/Armor/X_n.dds", false, true},
        {"ARMOR/*", "armor/x.dds", false, true},
        {"\xC3\x89T\xC3\x89.dds", "\xC3\xA9t\xC3\xA9.dds", false, true},                       // ÉTÉ, été
        {"\xC5\x81\xC3\x93" "D\xC5\xB9*", "\xC5\x82\xC3\xB3" "d\xC5\xBA.dds", false, true},    // ŁÓDŹ*, łódź
        {"\xD0\x94\xD0\xA3\xD0\x91*", "\xD0\xB4\xD1\x83\xD0\xB1.dds", false, true},            // ДУБ*, дуб
        {"\xCE\x9B\xCE\x99\xCE\x98*", "\xCE\xBB\xCE\xB9\xCE\xB8.dds", false, true},            // ΛΙΘ*, λιθ
        {"\xC3\x89*", "e.dds", false, false},
        // / and \ alike, in the pattern and in the path.
        {"armor\\*.dds", "armor/x.dds", false, true},
        {"armor/*.dds", "armor\\x.dds", false, true},
        {"**\\armor\\*", "a\\armor\\x.dds", false, true},
        // No character classes.
        {"[a].dds", "[a].dds", false, true},
        {"[a].dds", "a.dds", false, false},
        // A pattern ending in a separator: a folder it matches, and everything below one.
        {"interface/", "interface", true, true},
        {"interface/", "textures/interface", true, true},
        {"interface/", "textures/interface/sub", true, true},
        {"interface/", "interfaces", true, false},
        {"interface/", "interface/x.dds", false, true},
        {"interface/", "textures/interface/a/x.dds", false, true},
        {"interface/", "interface.dds", false, false},
        {"interface/", "interface", false, false},  // a file of that name
        {"Interface\\", "INTERFACE", true, true},
        {"*_lod*/", "trees_lod", true, true},
        {"textures/interface/", "textures/interface", true, true},
        {"textures/interface/", "mods/textures/interface", true, false},
        {"*_lod*", "trees_lod", true, false},  // a pattern without a trailing separator names files only
        // The PATH itself is never matched.
        {"*", "", false, false},
        {"**", "", false, false},
        {"**/", "", true, false},
    };
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it. The message adds
    // file or folder because the same pattern and path can appear with both answers.
    for (const GlobCase& c : cases)
        EXPECT_EQ(pattern_applies(c.pattern, c.path, c.folder), c.applies)
            << "'" << c.pattern << "' on " << (c.folder ? "folder" : "file") << " '" << c.path << "'";
}

// Nothing here measures time: a matcher that backtracks into every star would show itself by not
// finishing. Matching and mismatching patterns are paired, so giving up early cannot pass for
// being fast.
TEST(Globs, ManyStarsOnALongMismatchStayLinear) {
    // Backtracking into every * would take about 200^9 steps for the first; resuming the last one, 200 x 18.
    const std::string name = std::string(200, 'a');
    // The name holds no 'b', so the final part of the pattern can never match, however the eight
    // letters before it are placed among the 200. This is the worst case for a matcher that tries
    // every placement.
    EXPECT_FALSE(pattern_applies("*a*a*a*a*a*a*a*a*b", name, false));
    // The same shape with an end that fits. The first eight letters can take the first eight
    // characters, and the last star then covers 191 more, so that the final 'a' lands on character
    // 200.
    EXPECT_TRUE(pattern_applies("*a*a*a*a*a*a*a*a*a", name, false));
    // 200 nested folders, all named "a", with the trailing separator in place so that a file name
    // can be appended directly.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "a/";
    // The same trap one level up, with ** over whole parts instead of * over characters. The last
    // part of the path is "a.dds" and never "b", so no way of sharing out the folders among the **
    // parts can succeed.
    EXPECT_FALSE(pattern_applies("**/a/**/a/**/a/**/a/**/a/**/a/**/b", deep + "a.dds", false));
    // Six folders are matched by name, the ** parts take up the other 194, and the file name
    // matches the last part.
    EXPECT_TRUE(pattern_applies("**/a/**/a/**/a/**/a/**/a/**/a/**/a.dds", deep + "a.dds", false));
    // A folder pattern also has to be tried against the folders above a file. Here any of the 200
    // will do.
    EXPECT_TRUE(pattern_applies("a/", deep + "x.dds", false));
}

TEST(Globs, PatternsWithNothingToMatchAreRefused) {
    // Empty parts and "." parts are dropped when a pattern is read, so these have no part left to
    // compare with a name. Accepting one would give a rule that silently does nothing.
    for (const char* pattern : {"", "/", "\\", "./", "//", ".", "./."})
        EXPECT_FALSE(is_usable_pattern(pattern)) << pattern;
    // The other side of the line: one remaining part is enough, whatever it is. ".." is kept as a
    // part where "." is not, and "=" and a single space are ordinary characters.
    for (const char* pattern : {"**", "a/", "*", "/a", "..", "=", " "}) EXPECT_TRUE(is_usable_pattern(pattern)) << pattern;
    // The trailing separator alone decides whether a pattern is about folders, and either kind of
    // separator counts.
    EXPECT_TRUE(names_folders("a/"));
    EXPECT_TRUE(names_folders("a\\"));
    EXPECT_FALSE(names_folders("a"));
}

// A pattern that is a full path would match nothing, and what it was meant to keep out would be converted.
TEST(Globs, PatternsThatAreFullPathsAreTold) {
    // One absolute and one relative PATH, because a full-path pattern has to be recognised under
    // both. The relative one must first be resolved against the current folder.
    const std::vector<std::string> paths = {"/home/me/mods", "textures"};
    // The current folder without its root, so that a leading "/" can be put in front below. From
    // /work/build this gives "work/build", and the row becomes "/work/build/textures/interface/".
    const std::string here = display_path(std::filesystem::current_path().relative_path());
    const struct {
        // A std::string and not a const char*, since one row is put together at run time from the
        // current folder.
        std::string pattern;
        // True when the pattern begins with the whole of a given PATH. "/home" is only a leading
        // piece of "/home/me/mods", so it stays an anchored pattern.
        bool full;
    } cases[] = {
        {"/home/me/mods/interface/", true},
        {"\\home\\me\\mods\\*_n.dds", true},
        {"/" + here + "/textures/interface/", true},  // under the relative PATH's full path
        {"/interface/", false},                       // a leading separator only anchors
        {"/home", false},
        {"/elsewhere/x/", false},
        {"home/me/mods/", false},
        {"interface/", false},
        {"*_n.dds", false},
#ifdef _WIN32
        {"D:\\Mods\\interface\\", true},
        {"c:/x.dds", true},
        {"\\\\server\\share\\x\\", true},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(names_a_full_path(c.pattern, paths), c.full) << c.pattern;
}

// Writes an argument list for failure messages. The brackets make empty arguments and leading
// blanks visible: {"--exclude", "", "a"} becomes " [--exclude] [] [a]".
std::string shown(const std::vector<std::string>& args) {
    std::ostringstream name;
    for (const std::string& a : args) name << " [" << a << "]";
    return name.str();
}

// The texts are compared in full, so rewording a message in the parser means changing it here as
// well. A bad plain value is told that PATTERN=N is also possible, while a bad N after a pattern
// is quoted together with the whole value.
TEST(RuleOptions, BadValuesAreUsageErrorsInTheirOwnWords) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--max-size", "0", "a"}, "invalid size '0' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", "65537", "a"},
         "invalid size '65537' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", "99999999999", "a"},
         "invalid size '99999999999' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", "-1", "a"}, "invalid size '-1' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", "2k", "a"}, "invalid size '2k' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", " 512", "a"},
         "invalid size ' 512' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size=", "a"}, "invalid size '' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", "*_n.dds", "a"},
         "invalid size '*_n.dds' for --max-size (a whole number from 1 to 65536, or PATTERN=N)"},
        {{"--max-size", "=1024", "a"}, "no pattern before '=' in --max-size '=1024'"},
        {{"--max-size", "*_n.dds=", "a"}, "invalid size '' in --max-size '*_n.dds=' (a whole number from 1 to 65536)"},
        {{"--max-size", "*_n.dds=0", "a"},
         "invalid size '0' in --max-size '*_n.dds=0' (a whole number from 1 to 65536)"},
        {{"--max-size", "a=1024=x", "a"},  // split at the last '='
         "invalid size 'x' in --max-size 'a=1024=x' (a whole number from 1 to 65536)"},
        {{"--max-size", "/=1024", "a"}, "the pattern '/' in --max-size '/=1024' names no file or folder"},
        {{"--max-size", "2048", "--max-size", "*_n.dds=1024", "--max-size", "1024", "a"},
         "--max-size without a pattern given twice ('2048' and '1024'): one N is the size of the files no rule "
         "matches; rules are PATTERN=N"},
        {{"--max-size", "2048", "--max-size", "2048", "a"},
         "--max-size without a pattern given twice ('2048' and '2048'): one N is the size of the files no rule "
         "matches; rules are PATTERN=N"},
        {{"a", "--max-size"}, "option '--max-size' needs a value"},
        {{"--exclude", "", "a"}, "option '--exclude' needs a pattern"},
        {{"--exclude=", "a"}, "option '--exclude' needs a pattern"},
        {{"--exclude", "./", "a"}, "the pattern './' of --exclude names no file or folder"},
        {{"a", "--exclude"}, "option '--exclude' needs a value"},
        {{"--keep-format", "a"},
         "--keep-format without --max-size would change nothing (it only keeps formats as they are)"},
        {{"--keep-format", "--reencode", "--max-size", "512", "a"},
         "--keep-format and --reencode contradict each other (--keep-format converts no texture)"},
        {{"--keep-format=1", "--max-size", "512", "a"}, "option '--keep-format' takes no value"},
    };
    for (const auto& c : cases) {
        // Fresh for every row. Parsing writes into it, and a size left over from one row could
        // otherwise influence the next, for example in the check for a size given twice.
        Options options;
        std::string error;
        EXPECT_EQ(parse_arguments(c.args, options, error), ParseResult::usage) << shown(c.args);
        EXPECT_EQ(error, c.error) << shown(c.args);
    }
}

// With "--max-size=x==9" the first '=' ends the option name and leaves "x==9"; the last '=' of
// that value then separates the pattern "x=" from the size 9. An --exclude value is not split at
// all, so "x=y" stays whole.
TEST(RuleOptions, RulesKeepTheirOrderAndSplitAtTheLastEquals) {
    const struct {
        std::vector<std::string> args;
        std::vector<SizeRule> rules;
        // The size given without a pattern, or 0 when there was none. Its place among the rules
        // does not matter: the two rows with 2048 before and after "*_n.dds=1024" expect the same
        // result.
        uint32_t fallback;
        std::vector<std::string> exclude;
        bool keep_format;
    } cases[] = {
        {{"a"}, {}, 0, {}, false},
        {{"--max-size", "2048", "a"}, {}, 2048, {}, false},
        {{"--max-size", "1", "a"}, {}, 1, {}, false},
        {{"--max-size=65536", "a"}, {}, 65536, {}, false},
        {{"--max-size", "0512", "a"}, {}, 512, {}, false},
        {{"--max-size", "*_n.dds=1024", "--max-size", "2048", "a"}, {{"*_n.dds", 1024}}, 2048, {}, false},
        {{"--max-size", "2048", "--max-size", "*_n.dds=1024", "a"}, {{"*_n.dds", 1024}}, 2048, {}, false},
        {{"--max-size", "*_n.dds=1024", "--max-size", "armor/**=512", "--max-size", "*=256", "a"},
         {{"*_n.dds", 1024}, {"armor/**", 512}, {"*", 256}},
         0,
         {},
         false},
        {{"--max-size", "a=b=256", "a"}, {{"a=b", 256}}, 0, {}, false},
        {{"--max-size=x==9", "a"}, {{"x=", 9}}, 0, {}, false},
        {{"--max-size", "*_n.dds=1024", "--max-size", "*_n.dds=512", "a"},
         {{"*_n.dds", 1024}, {"*_n.dds", 512}},  // both kept: the first counts
         0,
         {},
         false},
        {{"--exclude", "interface/", "--exclude", "*_lod*", "a"}, {}, 0, {"interface/", "*_lod*"}, false},
        {{"--exclude=x=y", "a"}, {}, 0, {"x=y"}, false},
        {{"--keep-format", "--max-size", "2048", "a"}, {}, 2048, {}, true},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        // ASSERT, because the fields checked below mean nothing after a failed parse. It leaves
        // the whole test, so the rows after a failing one are not tried.
        ASSERT_EQ(parse_arguments(c.args, o, error), ParseResult::run) << shown(c.args) << ": " << error;
        // Has to come before the loop, which indexes the parsed rules by the expected count and
        // would read past the end if fewer had been kept.
        ASSERT_EQ(o.max_size_rules.size(), c.rules.size()) << shown(c.args);
        for (size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(o.max_size_rules[i].pattern, c.rules[i].pattern) << shown(c.args) << " rule " << i;
            EXPECT_EQ(o.max_size_rules[i].limit, c.rules[i].limit) << shown(c.args) << " rule " << i;
        }
        EXPECT_EQ(o.max_size_default, c.fallback) << shown(c.args);
        EXPECT_EQ(o.exclude, c.exclude) << shown(c.args);
        EXPECT_EQ(o.keep_format, c.keep_format) << shown(c.args);
        // Every row ends in the one path "a". Finding exactly that shows that no option value was
        // taken for a path and that no option swallowed the path.
        EXPECT_EQ(o.paths, std::vector<std::string>{"a"}) << shown(c.args);
    }
}

// Goes from the command line to the answer for a single file: the arguments are parsed once, and
// the limits and exclusions are then looked up in the same options.
TEST(RuleOptions, TheFirstRuleThatAppliesGivesTheLimit) {
    Options o;
    std::string error;
    ASSERT_EQ(parse_arguments({"--max-size", "*_n.dds=1024", "--max-size", "armor/**=512", "--max-size", "2048",
                               "--exclude", "interface/", "--exclude", "*_LOD*", "a"},
                              o, error),
              ParseResult::run)
        << error;
    const struct {
        const char* relative;
        uint32_t limit;
    } limits[] = {
        {"x_n.dds", 1024},
        {"armor/x_n.dds", 1024},  // both rules apply: the first given counts
        {"armor/x.dds", 512},
        {"Armor\\Sub\\x.dds", 512},
        {"textures/armor/x.dds", 2048},  // "armor/**" is anchored at the PATH
        {"x.dds", 2048},
    };
    for (const auto& l : limits) EXPECT_EQ(size_limit_for(o, path_from_utf8(l.relative)), l.limit) << l.relative;

    // Separate options, because the 2048 in the first set would answer for every file that no rule
    // matches.
    Options no_default;
    ASSERT_EQ(parse_arguments({"--max-size", "*_n.dds=1024", "a"}, no_default, error), ParseResult::run) << error;
    // 0 means that no limit was given. It cannot be confused with a requested size, since the
    // parser refuses anything below 1.
    EXPECT_EQ(size_limit_for(no_default, path_from_utf8("x.dds")), 0u);
    EXPECT_EQ(size_limit_for(no_default, path_from_utf8("a/b_N.DDS")), 1024u);

    const struct {
        const char* relative;
        bool folder;
        const char* pattern;  // nullptr: not excluded
    } exclusions[] = {
        {"interface", true, "interface/"},
        {"textures/interface", true, "interface/"},
        {"textures/interface/x.dds", false, "interface/"},
        {"textures/interface.dds", false, nullptr},
        {"trees/tree_lod.dds", false, "*_LOD*"},
        {"trees_lod", true, nullptr},
        {"trees/tree.dds", false, nullptr},
    };
    for (const auto& x : exclusions) {
        // The result points to the pattern that excluded the path, or is null when none did, so a
        // caller can name the pattern responsible.
        const std::string* pattern = exclusion_for(o, path_from_utf8(x.relative), x.folder);
        if (x.pattern == nullptr) {
            // Dereferencing here is fine: the streamed message is evaluated only when the
            // expectation fails, which is when the pointer is not null.
            EXPECT_EQ(pattern, nullptr) << x.relative << ": " << *pattern;
        } else {
            // ASSERT, since the next line reads through the pointer.
            ASSERT_NE(pattern, nullptr) << x.relative;
            // The pattern comes back as it was typed: "trees/tree_lod.dds" is excluded by
            // "*_LOD*", capitals kept, although matching ignores case.
            EXPECT_EQ(*pattern, x.pattern) << x.relative;
        }
    }
}

}  // namespace
}  // namespace converter::cli
