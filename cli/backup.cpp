#include "cli/backup.h"

#include "cli/files.h"
#include "cli/text.h"
#include "dds/dds.h"
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

constexpr uint32_t piece_size = 1u << 18;

// A name of the library's temporary form ("~rcv" + 16 hex digits + ".tmp") in `folder`.
std::u16string temporary_in(const std::u16string& folder, uint64_t token) {
    std::u16string name = folder;
    if (!name.empty() && name.back() != u'/' && name.back() != u'\\') name += fs::path::preferred_separator;
    for (size_t i = 0; i < temporary_name_prefix_length; ++i) name += static_cast<char16_t>(temporary_name_prefix[i]);
    constexpr char16_t digits[] = u"0123456789abcdef";
    for (size_t i = 0; i < temporary_name_digits; ++i) name += digits[(token >> (4 * (temporary_name_digits - 1 - i))) & 0xF];
    for (size_t i = 0; i < temporary_name_suffix_length; ++i) name += static_cast<char16_t>(temporary_name_suffix[i]);
    return name;
}

// Creates a new temporary in `folder`; never opens an existing file.
uint32_t create_temporary(const std::u16string& folder, FileHandle& file, std::u16string& name) {
    uint32_t error = 0;
    for (uint64_t attempt = 0; attempt < 16; ++attempt) {
        name = temporary_in(folder, unique_file_token() + attempt * 0x9E3779B97F4A7C15ull);
        error = create_file_new(name.c_str(), file);
        if (error != file_error_file_exists) break;
    }
    return error;
}

std::string words(uint32_t error) { return describe_system_error(error); }

// Writes `data` to a new durable file `target` in `folder`: temporary, flushed, moved into place without replacing.
// 80 when `target` exists.
uint32_t write_new_durably(const std::u16string& folder, const std::u16string& target, const std::string& data) {
    FileHandle file;
    std::u16string temp;
    if (uint32_t error = create_temporary(folder, file, temp)) return error;
    uint32_t written = 0;
    uint32_t error = write_file(file, data.data(), static_cast<uint32_t>(data.size()), written);
    if (error == 0 && written != data.size()) error = 29;
    if (error == 0) error = flush_file(file);
    const uint32_t closed = close_file(file);
    if (error == 0) error = closed;
    if (error == 0) error = rename_file_new(temp.c_str(), target.c_str());
    if (error != 0) delete_file(temp.c_str());
    return error;
}

bool write_marker(const fs::path& root, std::string& error) {
    std::u16string folder, marker;
    if (!library_path(root, folder) || !library_path(root / backup_marker, marker)) {
        error = "its name is not valid UTF-8";
        return false;
    }
    const uint32_t failure = write_new_durably(
        folder, marker,
        "This folder holds original textures saved by reconvert --backup.\n"
        "reconvert never converts files below a folder that holds this file.\n");
    if (failure != 0 && failure != file_error_file_exists) {  // made meanwhile by another run: as good
        error = words(failure);
        return false;
    }
    return true;
}

// Copies `source` into a new flushed temporary in `folder`.
uint32_t copy_to_temporary(const std::u16string& source, const std::u16string& folder, std::u16string& temp,
                           std::string& what) {
    FileHandle in;
    if (uint32_t error = open_file_for_reading(source.c_str(), in)) {
        what = "the original could not be read: ";
        return error;
    }
    FileHandle out;
    if (uint32_t error = create_temporary(folder, out, temp)) {
        close_file(in);
        what = "it could not be created: ";
        return error;
    }
    what = "it could not be written: ";
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece_size]);
    uint32_t error = buffer == nullptr ? file_error_not_enough_memory : copy_file_permissions(out, source.c_str());
    while (error == 0) {
        uint32_t got = 0, put = 0;
        if ((error = read_file(in, buffer.get(), piece_size, got)) != 0) {
            what = "the original could not be read: ";
            break;
        }
        if (got == 0) break;
        if ((error = write_file(out, buffer.get(), got, put)) == 0 && put != got) error = 29;
    }
    if (error == 0) error = flush_file(out);
    const uint32_t closed = close_file(out);
    if (error == 0) error = closed;
    close_file(in);
    if (error != 0) delete_file(temp.c_str());
    return error;
}

}  // namespace

bool make_backup(BackupFolder& backup, const FileEntry& entry, Backup& made, std::string& error) {
    made = Backup{};
    const fs::path target = backup.root / entry.relative;
    const fs::path parent = target.parent_path();
    {
        std::lock_guard<std::mutex> lock(backup.mutex);
        std::string why;
        const size_t before = backup.created.size();
        if (!make_folders(parent, backup.created, why)) {
            error = "the backup folder " + display_path(parent) + " could not be made: " + why;
            return false;
        }
        // A folder made here lasts only once the folder holding it is flushed.
        for (size_t i = before; i < backup.created.size(); ++i) {
            std::u16string holder;
            if (library_path(backup.created[i].parent_path(), holder)) (void)flush_folder(holder.c_str());
        }
        if (!backup.marker_checked) {
            if (status_of(backup.root / backup_marker, false).kind == Kind::missing) {
                if (!write_marker(backup.root, why)) {
                    error = "the backup folder could not be marked: " +
                            display_path(backup.root / backup_marker) + " could not be written: " + why;
                    return false;
                }
                backup.marker_made = true;
            }
            backup.marker_checked = true;
        }
    }
    std::u16string source, folder, name;
    if (!library_path(entry.path, source) || !library_path(parent, folder) || !library_path(target, name)) {
        error = "the backup's name is not valid UTF-8";
        return false;
    }
    std::u16string temp;
    std::string what;
    if (const uint32_t failure = copy_to_temporary(source, folder, temp, what); failure != 0) {
        error = "the backup " + display_path(target) + " could not be made: " + what + words(failure);
        return false;
    }
    uint32_t failure = rename_file_new(temp.c_str(), name.c_str());
    if (failure == file_error_file_exists) {
        FileIdentity existing;
        if (same_file_bytes(name.c_str(), source.c_str())) {
            // Made by an earlier run that stopped before it could convert the file (or by this file's twin).
            delete_file(temp.c_str());
            made.path = target;
            made.reused = true;
            return true;
        }
        if (get_path_identity(name.c_str(), existing) == 0 && existing.size == 0) {
            // An empty file holds nothing to lose (a backup that an older version never flushed).
            failure = replace_file(temp.c_str(), name.c_str(), &existing);
            if (failure == file_error_kept_aside) {
                error = "the backup " + display_path(target) + " changed while it was being replaced; kept";
                return false;
            }
        }
        if (failure == file_error_file_exists || failure == file_error_changed) {
            delete_file(temp.c_str());
            error = "a backup already exists at " + display_path(target) + "; it is not overwritten";
            return false;
        }
    }
    if (failure != 0) {
        delete_file(temp.c_str());
        error = "the backup " + display_path(target) + " could not be made: " + words(failure);
        return false;
    }
    made.path = target;
    return true;
}

void tidy_backup_folders(BackupFolder& backup) {
    // Deepest first; a folder that still holds anything stays.
    std::sort(backup.created.begin(), backup.created.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& folder : backup.created) remove_empty_folder(folder);
    if (!backup.marker_made) return;
    std::vector<Listed> items;
    std::string error;
    if (!list_folder(backup.root, items, error)) return;
    for (const Listed& item : items)
        if (item.path.filename() != backup_marker) return;
    remove_file(backup.root / backup_marker);
    for (const fs::path& folder : backup.created) remove_empty_folder(folder);
}

}  // namespace converter::cli
