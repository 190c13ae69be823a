// Text helpers of the command-line tool: UTF-8 and UTF-16, paths in both, sizes and durations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace converter::cli {

// Strict UTF-8 to UTF-16: false for a malformed, overlong or surrogate sequence (such a name cannot be handed to the
// library without changing it).
bool utf8_to_utf16(const std::string& in, std::u16string& out);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::u16string& in);

// A path from a UTF-8 string (the tool's arguments are UTF-8 on every system).
std::filesystem::path path_from_utf8(const std::string& utf8);

// The path for people and for sorting: UTF-8 on Windows; on POSIX the bytes of the name as they are.
std::string display_path(const std::filesystem::path& path);
// The same for a path's native text, without making a path object of it.
std::string display_native(const std::filesystem::path::string_type& native);

// The path for the library: UTF-16. False when the name cannot be represented (a POSIX name that is not UTF-8).
bool library_path(const std::filesystem::path& path, std::u16string& out);

// Text for the listing, one line per file whatever the names hold. On POSIX, where a name may hold any byte but
// '/' and NUL: a backslash is doubled, tab and line feed become \t and \n, every other C0 control, DEL and the C1
// controls (as UTF-8) become \xNN per byte; so every backslash shown starts an escape, and the name can be read
// back exactly. On Windows, where '\' separates folders and names hold neither control characters nor '<' or '>',
// only control characters change, to <NN> (a path typed with one can still reach the listing).
std::string listing_text(std::string_view text);

// The parts joined, by appending (GCC 12 warns falsely about "literal" + std::string temporaries).
std::string concat(std::initializer_list<std::string_view> parts);

// "512 B", "43.8 KiB", "1.2 MiB", ...
std::string human_size(uint64_t bytes);
// "0.41 s", "2:05", "1:02:05".
std::string human_duration(double seconds);
// "0x80070005".
std::string hex32(uint32_t value);

// Simple case folding to upper case for the scripts of most texture names: ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic; every other code point is returned as it is. (Windows compares names through a table of the whole
// BMP; beyond these scripts names rarely differ only in case.) The tool's wildcards and its rules' globs use it.
char32_t fold_case(char32_t c);

// ASCII-only case-insensitive test for the ".dds" extension of a file name.
bool has_dds_extension(const std::filesystem::path& name);

}  // namespace converter::cli
