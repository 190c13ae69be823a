// The tool's rules by name: --max-size PATTERN=N and --exclude PATTERN, with globs on a file's path relative to the
// PATH it was found under (FileEntry::relative; a file named directly: its name).
//
// The globs:
//   *     any run of characters within one part of the path (never a separator)
//   ?     exactly one character (a UTF-8 sequence is one character), never a separator
//   **    as a whole part: any number of parts, none included ("**/x", "a/**", "a/**/b"); inside a part it is *
//   / \   separate parts, alike in the pattern and in the path (so a pattern cannot escape * or ?)
// Letters match without regard to case: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic (fold_case, text.h);
// other characters, and bytes that are not UTF-8, match only themselves. No [...] classes: '[' is a character.
//
// Where a pattern applies, as in .gitignore: a pattern without a separator (but a trailing one) matches the last
// part at any depth ("*_n.dds" matches "textures/armor/x_n.dds", "interface/" every folder named interface); one
// with a separator is matched against the whole relative path ("armor/*.dds" matches "armor/x.dds", not
// "old/armor/x.dds"; "**/armor/*.dds" matches both); a leading separator only anchors ("/x.dds": "x.dds" alone).
// A pattern ending in a separator names folders: it applies to a folder it matches and to everything below one.
// A pattern without one names files only.
//
// Matching is iterative (the last * or ** is resumed on a mismatch), so its time is at most the product of the
// lengths, never exponential.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace converter::cli {

struct Options;

// One --max-size PATTERN=N: textures the pattern applies to are limited to a longer side of `limit`.
struct SizeRule {
    std::string pattern;  // as typed
    uint32_t limit = 0;   // 1 to max_size_limit
};

// The largest N --max-size takes (far above any texture Direct3D creates: 16384).
constexpr uint32_t max_size_limit = 65536;

// Whether the pattern ends in a separator: it names folders.
bool names_folders(std::string_view pattern);

// Whether the pattern has a part to match: false for "", "/", "./" and the like (a usage error).
bool is_usable_pattern(std::string_view pattern);

// Whether `pattern` is a full path rather than one relative to the PATHs (a usage error: it would match nothing, and
// what it was meant to keep out would be converted): a drive letter or a network share on Windows, or a leading
// separator followed by the first folder of a PATH's full path ("/home/me/mods/interface/" beside the PATH
// ~/mods). A leading separator alone only anchors ("/interface/").
bool names_a_full_path(std::string_view pattern, const std::vector<std::string>& paths);

// Whether `pattern` applies to the file (or, with `is_folder`, the folder) at `relative`, a UTF-8 path below the
// PATH it was found under, by the rules above. An empty path (the PATH itself) never matches.
bool pattern_applies(std::string_view pattern, std::string_view relative, bool is_folder);

// The first of `patterns` that applies to `relative` (a folder when `is_folder`); nullptr when none does.
const std::string* first_applying(const std::vector<std::string>& patterns, const std::filesystem::path& relative,
                                  bool is_folder);

// The longer side the file at `relative` is limited to: the first --max-size rule that applies, in the order
// given, else the bare --max-size N, else 0 (no limit).
uint32_t size_limit_for(const Options& options, const std::filesystem::path& relative);

// The --exclude pattern (as typed) that leaves the file or folder at `relative` alone; nullptr when none.
const std::string* exclusion_for(const Options& options, const std::filesystem::path& relative, bool is_folder);

}  // namespace converter::cli
