// The power-cut model (power_model.h). Files are known by inode and a generation (an inode number freed by a removal
// may come back for a new file); what lasts of each is kept in memory: the bytes of its last flush (or of the
// snapshot), and for each folder the names of its last flush (or of the snapshot).
#include "power_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace converter::power {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Key {
    uint64_t device = 0, inode = 0;
    uint32_t generation = 0;
    bool operator<(const Key& o) const {
        return device != o.device ? device < o.device : inode != o.inode ? inode < o.inode : generation < o.generation;
    }
};

struct Name {
    bool folder = false;
    Key key;
};
using Listing = std::map<std::string, Name>;

struct Model {
    bool configured = false;
    bool active = false;
    std::string root;
    uint64_t cut = 0;
    bool every_rename_lasts = false;
    std::string count_file;
    uint64_t count = 0;
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> generation;  // (device, inode) -> current generation
    std::map<Key, Bytes> bytes;      // what lasts of each file
    std::map<Key, Listing> folders;  // what lasts of each folder
    Key root_key;
};

std::recursive_mutex lock;
Model model;

Key key_of(const struct stat& st) {
    const auto id = std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    const auto found = model.generation.find(id);
    return Key{id.first, id.second, found == model.generation.end() ? 0 : found->second};
}

Bytes read_all(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Listing list(const std::string& folder) {
    Listing names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        names[entry.path().filename().string()] = Name{S_ISDIR(st.st_mode), key_of(st)};
    }
    return names;
}

void snapshot(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;
    const Listing names = list(folder);
    model.folders[key_of(st)] = names;
    for (const auto& [name, entry] : names) {
        const std::string path = folder + "/" + name;
        if (entry.folder)
            snapshot(path);
        else
            model.bytes[entry.key] = read_all(path);
    }
}

void write_count() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (model.count_file.empty()) return;
    if (FILE* f = std::fopen(model.count_file.c_str(), "w")) {
        std::fprintf(f, "%llu\n", static_cast<unsigned long long>(model.count));
        std::fclose(f);
    }
}

void configure() {
    if (model.configured) return;
    model.configured = true;
    const char* root = std::getenv("CONVERTER_POWER_ROOT");
    if (root == nullptr || *root == 0) return;
    model.active = true;
    model.root = fs::absolute(root).lexically_normal().string();
    if (const char* cut = std::getenv("CONVERTER_POWER_CUT")) model.cut = std::strtoull(cut, nullptr, 10);
    if (const char* renames = std::getenv("CONVERTER_POWER_RENAMES"))
        model.every_rename_lasts = std::strcmp(renames, "all") == 0;
    if (const char* count = std::getenv("CONVERTER_POWER_COUNT")) model.count_file = count;
    struct stat st {};
    if (::lstat(model.root.c_str(), &st) == 0) model.root_key = key_of(st);
    snapshot(model.root);
    std::atexit(write_count);
}

bool inside_root(const std::string& path) {
    const std::string full = fs::absolute(path).lexically_normal().string();
    return full == model.root || full.rfind(model.root + "/", 0) == 0;
}

std::string host_name(const char16_t* path) {
    std::string out;
    for (size_t i = 0; path[i] != 0; ++i) {
        const uint32_t c = path[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What lasts of a file that has a name: its flushed bytes, else nothing (a file never flushed comes back empty).
Bytes lasting_bytes(const Key& key) {
    const auto found = model.bytes.find(key);
    return found == model.bytes.end() ? Bytes{} : found->second;
}

// The tree as the disk holds it after the cut: names from the folders' last flushes (or every name as it is now),
// each file with the bytes of its last flush.
struct Rebuilt {
    std::vector<std::string> folders;                      // relative, parents first
    std::vector<std::pair<std::string, Bytes>> files;      // relative
};

void rebuild_lasting(const Key& folder, const std::string& relative, Rebuilt& out) {
    const auto found = model.folders.find(folder);
    if (found == model.folders.end()) return;  // a folder whose names never lasted: empty
    for (const auto& [name, entry] : found->second) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        if (entry.folder) {
            out.folders.push_back(path);
            rebuild_lasting(entry.key, path, out);
        } else {
            out.files.emplace_back(path, lasting_bytes(entry.key));
        }
    }
}

void rebuild_current(const std::string& folder, const std::string& relative, Rebuilt& out) {
    for (const auto& [name, entry] : list(folder)) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        if (entry.folder) {
            out.folders.push_back(path);
            rebuild_current(folder + "/" + name, path, out);
        } else {
            out.files.emplace_back(path, lasting_bytes(entry.key));
        }
    }
}

[[noreturn]] void cut_power() {
    Rebuilt tree;
    if (model.every_rename_lasts)
        rebuild_current(model.root, "", tree);
    else
        rebuild_lasting(model.root_key, "", tree);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(model.root, ec)) fs::remove_all(entry.path(), ec);
    for (const std::string& folder : tree.folders) fs::create_directory(model.root + "/" + folder, ec);
    for (const auto& [name, data] : tree.files) {
        std::ofstream out(model.root + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::fflush(nullptr);
    ::_exit(power_cut_status);
}

}  // namespace

void before_change() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    configure();
    if (!model.active) return;
    ++model.count;
    if (model.cut != 0 && model.count == model.cut) {
        lock.lock();  // never given back: no other thread changes anything while the disk is rebuilt
        cut_power();
    }
}

void file_created(const FileHandle& file) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    configure();
    if (!model.active || file.native < 0) return;
    struct stat st {};
    if (::fstat(static_cast<int>(file.native), &st) != 0) return;
    ++model.generation[std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))];
}

void file_flushed(const FileHandle& file) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    configure();
    if (!model.active || file.native < 0) return;
    struct stat st {};
    if (::fstat(static_cast<int>(file.native), &st) != 0) return;
    // The descriptor may be open for writing only: read through its /proc name.
    model.bytes[key_of(st)] = read_all("/proc/self/fd/" + std::to_string(file.native));
}

void folder_flushed(const char16_t* path, bool is_folder) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    configure();
    if (!model.active || path == nullptr) return;
    std::string folder = host_name(path);
    if (!is_folder) {
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    }
    if (!inside_root(folder)) return;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;
    model.folders[key_of(st)] = list(folder);
}

}  // namespace converter::power
