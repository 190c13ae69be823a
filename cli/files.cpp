/*
 * Gives the rest of the tool one set of file and folder operations, with one body over the
 * platform layer for Windows and another over std::filesystem and POSIX calls. A change to what an
 * operation promises has to be made in both halves. System failures come back as a false result, a
 * fallback path or words in an error string, and the listings append to the caller's vector
 * without clearing it. Making folders is the one operation finished in common code: the platform
 * half creates them and records which were missing, then the shared part flushes the folders that
 * hold them.
 */
#include "cli/files.h"

#include "cli/text.h"
#include "platform/file.h"
#include "texture/result.h"

#include <system_error>

#ifdef _WIN32
#include "platform/folder.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace converter::cli {

std::string describe_system_error(uint32_t error) {
    const HRESULT hr = HRESULT_FROM_WIN32(error);
    const std::string words = describe_result(hr);
    // The text for 0xFFFF serves as a sample of the wording that says nothing specific. When an
    // error gets that same text, its number is added so that it is not lost.
    if (words == describe_result(HRESULT_FROM_WIN32(0xFFFF))) return words + " (error " + std::to_string(error) + ")";
    return words;
}

#ifdef _WIN32
namespace {

// Only a view, possible because wchar_t has 16 bits on Windows. It points into the path, so it
// lasts only while that path lives unchanged.
const char16_t* u16(const fs::path& path) { return reinterpret_cast<const char16_t*>(path.c_str()); }

Kind kind_of(PathKind kind) {
    switch (kind) {
    case PathKind::missing: return Kind::missing;
    case PathKind::file: return Kind::file;
    case PathKind::folder: return Kind::folder;
    case PathKind::link: return Kind::link;
    case PathKind::other: return Kind::other;
    }
    return Kind::other;
}

// These codes count as absence, not failure, so status_of leaves its error text empty for them.
bool is_missing_error(uint32_t error) { return error == 2 || error == 3; }

// The context handed through the platform listing to take_entry. Both pointers are borrowed and
// need to last only for that one call.
struct Listing {
    const fs::path* folder;
    std::vector<Listed>* entries;
};

void take_entry(void* context, const FolderEntry& entry) {
    Listing& listing = *static_cast<Listing*>(context);
    Listed item;
    // The name is copied by its given length, so nothing depends on a terminator.
    item.path = *listing.folder / std::wstring(reinterpret_cast<const wchar_t*>(entry.name), entry.length);
    item.kind = kind_of(entry.info.kind);
    item.size = entry.info.size;
    listing.entries->push_back(std::move(item));
}

}  // namespace

// Both an absent path and one that cannot be examined return a Status whose other fields keep
// their defaults; only a non-empty error tells the second from the first.
Status status_of(const fs::path& path, bool follow_links) {
    Status status;
    PathInfo info;
    const uint32_t error = look_at_path(u16(path), follow_links, info);
    if (error != 0) {
        if (!is_missing_error(error)) status.error = "cannot be examined: " + describe_system_error(error);
        return status;
    }
    status.kind = kind_of(info.kind);
    status.size = info.size;
    status.read_only = info.read_only;
    return status;
}

// Entries taken before a failure stay in the vector, so a false result does not mean that nothing
// was added.
bool list_folder(const fs::path& folder, std::vector<Listed>& entries, std::string& error) {
    Listing listing{&folder, &entries};
    const uint32_t failure = converter::list_folder(u16(folder), take_entry, &listing);
    if (failure == 0) return true;
    error = describe_system_error(failure);
    return false;
}

namespace {

// Here the context is the vector itself: a bare name is stored and no path is joined for each
// entry.
void take_name(void* context, const FolderEntry& entry) {
    Named item;
    item.name.assign(reinterpret_cast<const wchar_t*>(entry.name), entry.length);
    item.kind = kind_of(entry.info.kind);
    item.size = entry.info.size;
    static_cast<std::vector<Named>*>(context)->push_back(std::move(item));
}

}  // namespace

// The unnamed flag asks for sizes; it is not needed here, since take_name copies the size that
// comes with each entry.
bool list_names(const fs::path& folder, bool, std::vector<Named>& names, std::string& error) {
    const uint32_t failure = converter::list_folder(u16(folder), take_name, &names);
    if (failure == 0) return true;
    error = describe_system_error(failure);
    return false;
}

fs::path identity_of(const fs::path& path) {
    WidePath found;
    // The second call runs only if the first fails, and the path as given is the answer only when
    // both do, so the caller always gets something to compare.
    if (identity_path(u16(path), found) != 0 && extended_path(u16(path), found) != 0) return path;
    fs::path identity(std::wstring(reinterpret_cast<const wchar_t*>(found.text), found.length));
    // The text was copied into the path above; releasing it any earlier would leave that copy
    // reading freed memory.
    release_path(found);
    return identity;
}

fs::path stored_name_of(const fs::path& path) {
    WidePath found;
    if (stored_name(u16(path), found) != 0) return path.filename();
    fs::path name(std::wstring(reinterpret_cast<const wchar_t*>(found.text), found.length));
    release_path(found);
    return name;
}

namespace {

// Climbs from the wanted folder to the first one that exists, then creates downwards, because a
// parent must be there before its child. If only a exists, a/b/c collects a/b/c and a/b, and makes
// a/b first.
bool create_folders(const fs::path& folder, std::vector<fs::path>& made, std::string& error) {
    std::vector<fs::path> missing;  // innermost first
    for (fs::path p = folder; !p.empty() && status_of(p, true).kind == Kind::missing; p = p.parent_path()) {
        missing.push_back(p);
        // A root is its own parent, so without this test a missing drive would keep the loop going
        // forever.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const uint32_t failure = make_folder(u16(*it));
        if (failure != 0 && failure != 183) {  // 183: made meanwhile by another worker
            error = describe_system_error(failure);
            return false;
        }
    }
    // Holds every folder found missing, innermost first, including one that another worker made in
    // between.
    made.insert(made.end(), missing.begin(), missing.end());
    return true;
}

}  // namespace

bool remove_file(const fs::path& path) { return delete_file(u16(path)) == 0; }

bool remove_empty_folder(const fs::path& path) { return remove_folder(u16(path)) == 0; }

// Unlike create_folders, this counts a folder that already exists as a failure, so true means that
// this call made it.
bool make_new_folder(const fs::path& folder) { return make_folder(u16(folder)) == 0; }

// A folder can be removed only when empty, so the contents go first. Errors are not reported: an
// item that stays behind simply makes the last removal fail too.
void remove_tree(const fs::path& folder) {
    std::vector<Listed> items;
    std::string error;
    list_folder(folder, items, error);
    for (const Listed& item : items) {
        if (item.kind == Kind::folder)
            remove_tree(item.path);
        else if (!remove_file(item.path))
            remove_empty_folder(item.path);  // a link to a folder (a junction) is removed as a folder
    }
    remove_empty_folder(folder);
}

fs::path open_path(const fs::path& path) {
    WidePath form;
    if (extended_path(u16(path), form) != 0) return path;
    fs::path extended(std::wstring(reinterpret_cast<const wchar_t*>(form.text), form.length));
    release_path(form);
    return extended;
}

#else

namespace {

// A link shows up as one only if the status came from symlink_status; fs::status has already gone
// through it.
Kind kind_of(const fs::file_status& status) {
    if (!fs::exists(status)) return Kind::missing;
    if (fs::is_symlink(status)) return Kind::link;
    if (fs::is_directory(status)) return Kind::folder;
    if (fs::is_regular_file(status)) return Kind::file;
    return Kind::other;
}

}  // namespace

Status status_of(const fs::path& path, bool follow_links) {
    Status status;
    std::error_code ec;
    const fs::file_status found = follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (ec) {
        // Only a path that does not exist is passed over in silence; any other error, such as a
        // denied folder, gets words.
        if (ec != std::errc::no_such_file_or_directory) status.error = "cannot be examined: " + ec.message();
        return status;
    }
    status.kind = kind_of(found);
    if (status.kind == Kind::file) {
        const uint64_t size = fs::file_size(path, ec);
        // A file whose size cannot be read is still reported as a file, of size 0.
        status.size = ec ? 0 : size;
    }
    return status;
}

bool list_folder(const fs::path& folder, std::vector<Listed>& entries, std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        Listed item;
        item.path = it->path();
        // Kept apart from ec, so that one bad entry gets its own words and the listing goes on.
        // The link test must come first because is_directory and is_regular_file follow links.
        std::error_code item_ec;
        // A link is looked at, never through. The kind the listing itself gives is taken as it is (no call per
        // entry); only where it gives none is the entry examined.
        if (it->is_symlink(item_ec))
            item.kind = Kind::link;
        else if (!item_ec && it->is_directory(item_ec))
            item.kind = Kind::folder;
        else if (!item_ec && it->is_regular_file(item_ec))
            item.kind = Kind::file;
        else if (!item_ec)
            item.kind = it->exists(item_ec) ? Kind::other : Kind::missing;
        if (item_ec) {
            item.kind = Kind::missing;
            item.error = "cannot be examined: " + item_ec.message();
        }
        if (item.kind == Kind::file) {
            const uint64_t size = it->file_size(item_ec);
            item.size = item_ec ? 0 : size;
        }
        entries.push_back(std::move(item));
    }
    if (!ec) return true;
    error = ec.message();
    return false;
}

namespace {

Kind kind_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) return Kind::link;
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISREG(mode)) return Kind::file;
    return Kind::other;
}

std::string errno_words(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

bool list_names(const fs::path& folder, bool sizes, std::vector<Named>& names, std::string& error) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        error = errno_words(errno);
        return false;
    }
    const int fd = ::dirfd(dir);
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each turn because an fstatat for an earlier entry may have set it.
        errno = 0;
        const dirent* found = ::readdir(dir);
        if (found == nullptr) break;
        const char* name = found->d_name;
        // Skips exactly "." and ".."; names such as ".a" or "..x" are kept.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        Named item;
        item.name = name;
        // The kind the listing gives is taken as it is; only where it gives none, or a file's size is asked for,
        // is the entry examined (relative to the open folder: no path to look up again).
        switch (found->d_type) {
        case DT_LNK: item.kind = Kind::link; break;
        case DT_DIR: item.kind = Kind::folder; break;
        case DT_REG: item.kind = Kind::file; break;
        case DT_UNKNOWN: break;
        default: item.kind = Kind::other; break;
        }
        if (found->d_type == DT_UNKNOWN || (sizes && item.kind == Kind::file)) {
            struct stat st {};
            // Without the no-follow flag, a link whose kind the listing left unknown would be
            // reported as its target.
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (found->d_type == DT_UNKNOWN) {  // a file whose size is unknown stays a file, of size 0
                    item.kind = Kind::missing;
                    item.error = "cannot be examined: " + errno_words(errno);
                }
            } else {
                item.kind = kind_of_mode(st.st_mode);
                if (item.kind == Kind::file) item.size = static_cast<uint64_t>(st.st_size);
            }
        }
        names.push_back(std::move(item));
    }
    // Saved before closedir, which may change errno.
    const int failure = errno;
    ::closedir(dir);
    if (failure == 0) return true;
    error = errno_words(failure);
    return false;
}

fs::path identity_of(const fs::path& path) {
    std::error_code ec;
    fs::path key = fs::canonical(path, ec);
    // canonical needs the path to exist. Otherwise the absolute path is tidied as text alone, with
    // links left unresolved: /a/../b/x becomes /b/x.
    if (ec) key = fs::absolute(path, ec).lexically_normal();
    return key;
}

fs::path stored_name_of(const fs::path& path) { return path.filename(); }

fs::path open_path(const fs::path& path) { return path; }

namespace {

bool create_folders(const fs::path& folder, std::vector<fs::path>& made, std::string& error) {
    // Noted before creating, because create_directories does not tell which folders it made.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    made.insert(made.end(), missing.begin(), missing.end());
    return true;
}

}  // namespace

bool remove_file(const fs::path& path) {
    std::error_code ec;
    // False also when there was nothing there to remove.
    return fs::remove(path, ec);
}

bool remove_empty_folder(const fs::path& path) {
    std::error_code ec;
    // symlink_status keeps a link to a folder from passing as a folder, and the emptiness test
    // comes before anything is removed.
    return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && fs::remove(path, ec);
}

bool make_new_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::create_directory(folder, ec);
}

void remove_tree(const fs::path& folder) {
    std::error_code ec;
    // remove_all deletes links themselves and does not follow them, so what they point to stays.
    fs::remove_all(folder, ec);
}

#endif

bool make_folders(const fs::path& folder, std::vector<fs::path>& made, std::string& error) {
    // The vector may already hold folders from earlier calls; only those added after this point
    // are flushed below.
    const size_t before = made.size();
    if (!create_folders(folder, made, error)) return false;
    // A folder made here lasts a power cut only once the folder holding it is flushed.
    for (size_t i = before; i < made.size(); ++i) {
        std::u16string holder;
        // The flush result is dropped on purpose: the folder exists and can be used even if its
        // holder could not be flushed.
        if (library_path(made[i].parent_path(), holder)) (void)flush_folder(holder.c_str());
    }
    return true;
}

}  // namespace converter::cli
