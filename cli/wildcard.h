// Wildcards in the tool's arguments. cmd.exe and PowerShell hand `textures\*.dds` to a program as it stands, so on
// Windows the tool expands * and ? itself, in the last component of a path, as `dir` does: without regard to case,
// `*.*` for every name and a trailing `.` for names without an extension. (On POSIX the shell has expanded them.)
// Pure string work, on UTF-16 names.
#pragma once

#include <string_view>

namespace converter::cli {

// True when the text holds * or ?.
bool has_wildcards(std::u16string_view text);

// Whether `name` (one file or folder name) matches `pattern`: * stands for any run of characters, ? for exactly one
// (a surrogate pair is one character); other characters match themselves without regard to case. A pattern ending
// in ".*" also matches the name without an extension ("*.*" matches every name, "notes.*" matches "notes"), and one
// ending in "." matches only names without a dot ("*." the names without an extension).
bool wildcard_matches(std::u16string_view pattern, std::u16string_view name);

// Splits a path at its last component: "textures\*.dds" -> "textures\" and "*.dds"; "C:*.dds" -> "C:" and "*.dds";
// "*.dds" -> "" and "*.dds". The folder part keeps its separator, so folder + name is the path as the user typed it.
void split_last_component(std::u16string_view path, std::u16string_view& folder, std::u16string_view& last);

}  // namespace converter::cli
