// Files and folders as the tool sees them, on every system. On POSIX through std::filesystem. On Windows through the
// platform layer (platform/folder.h), every path in its extended-length form, so that folders and names of any
// length work: std::filesystem there rests on a C runtime that stops at MAX_PATH.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace converter::cli {

enum class Kind : uint8_t { missing, file, folder, link, other };

struct Status {
    Kind kind = Kind::missing;
    uint64_t size = 0;      // of a file
    bool read_only = false; // Windows' read-only attribute
    std::string error;      // why it could not be examined, in words; empty when it could (or simply is not there)
};

// What a path is; with `follow_links` a link is described by what it points to (a link to nothing is missing).
Status status_of(const std::filesystem::path& path, bool follow_links);

struct Listed {
    std::filesystem::path path;  // the folder's path joined with the name
    Kind kind = Kind::missing;   // links not followed
    uint64_t size = 0;
    std::string error;           // set (kind missing) when the entry could not be examined
};

// The entries of a folder, "." and ".." left out. False, with the reason in words, when it cannot be read (the
// entries read before the failure are kept).
bool list_folder(const std::filesystem::path& folder, std::vector<Listed>& entries, std::string& error);

// One entry of a folder by its name alone: what a walk over many folders needs, without a path object per entry.
struct Named {
    std::filesystem::path::string_type name;
    Kind kind = Kind::missing;  // links not followed
    uint64_t size = 0;          // of a file: on Windows always (the listing gives it), elsewhere only when asked
    std::string error;          // set (kind missing) when the entry could not be examined
};

// The names of a folder, "." and ".." left out, their kinds as the listing gives them (on POSIX a file is examined
// only when its size is asked for, or when the listing does not tell its kind). False, with the reason in words,
// when the folder cannot be read (the names read before the failure are kept).
bool list_names(const std::filesystem::path& folder, bool sizes, std::vector<Named>& names, std::string& error);

// One name per file, links resolved, for spotting the same file reached twice; the path made full when the system
// cannot say.
std::filesystem::path identity_of(const std::filesystem::path& path);

// The last name of `path` as its folder holds it: on Windows in the case it was made with and in its long form,
// whatever was typed (names there are without regard to case); elsewhere, or when it cannot be told, as given.
std::filesystem::path stored_name_of(const std::filesystem::path& path);

// The path to hand to the C and C++ runtime to open a file (std::ifstream, _wfopen): its extended-length form on
// Windows, the path itself elsewhere.
std::filesystem::path open_path(const std::filesystem::path& path);

// Makes one new folder; false when it exists already or cannot be made.
bool make_new_folder(const std::filesystem::path& folder);

// Makes a folder and every missing folder above it, each flushed into the folder holding it so that it lasts a power
// cut; `made` receives the ones made here (so that they can be removed again), outermost last. False with the reason
// in words.
bool make_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& made, std::string& error);

// Removes a file.
bool remove_file(const std::filesystem::path& path);
// Removes a folder if it is empty (and is a folder); anything else is left.
bool remove_empty_folder(const std::filesystem::path& path);
// Removes a folder and everything in it (links inside are removed, never followed).
void remove_tree(const std::filesystem::path& folder);

// Words for a Win32 error number ("access denied"), as the library describes them.
std::string describe_system_error(uint32_t error);

}  // namespace converter::cli
