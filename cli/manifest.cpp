/*
 * Turns conversion records into JSON lines and reads them back. manifest_header_line and
 * manifest_line each build one object and dump it on a single line; parse_manifest cuts a text at
 * its line feeds and hands each line that is not blank to read_line, whose helpers accept a field
 * only when it has the expected type. A bad line becomes a numbered problem and reading goes on,
 * so one damaged line does not hide the rest. Nothing here opens a file or keeps state between
 * calls.
 */
#include "cli/manifest.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace converter::cli {
namespace {

using json = nlohmann::ordered_json;

// Fills a tm of its own, where std::gmtime would return a buffer shared by all callers. The two
// platforms take the same arguments in opposite order.
std::tm utc(int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
    return parts;
}

std::string utc_text(int64_t unix_seconds, const char* format) {
    const std::tm parts = utc(unix_seconds);
    // Both formats used here fit: 2025-01-31T12:00:00Z takes 20 of the 32 bytes. strftime returns
    // 0 for a text that does not fit, which would give an empty string.
    char buffer[32];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, length);
}

bool read_digest(const json& object, const char* key, Sha256Digest& digest) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && sha256_from_hex(it->get_ref<const std::string&>(), digest);
}

bool read_size(const json& object, const char* key, uint64_t& size) {
    const auto it = object.find(key);
    // To the JSON library a negative number, 3.0 or a number in quotes is not an unsigned integer;
    // each is refused and size stays as it was.
    if (it == object.end() || !it->is_number_unsigned()) return false;
    size = it->get<uint64_t>();
    return true;
}

bool read_text(const json& object, const char* key, std::string& text) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
    text = it->get<std::string>();
    return true;
}

// One complete line: an entry, the header (nothing to keep), or a problem in words.
std::string read_line(std::string_view line, std::vector<ManifestEntry>& entries) {
    const json object = json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return "not a JSON object";
    if (const auto it = object.find("reconvert_manifest"); it != object.end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() != manifest_format)
            return "a manifest of a format this version does not know (" + it->dump() + ")";
        return {};
    }
    // Appended only once all six fields are read, so entries never holds a half-filled one.
    ManifestEntry entry;
    if (!read_text(object, "source", entry.source)) return "no \"source\" path";
    if (!read_text(object, "backup", entry.backup) || !is_safe_backup_path(entry.backup))
        return "no \"backup\" path inside the backup folder";
    if (!read_digest(object, "original_sha256", entry.original_sha256) ||
        !read_size(object, "original_size", entry.original_size) ||
        !read_digest(object, "converted_sha256", entry.converted_sha256) ||
        !read_size(object, "converted_size", entry.converted_size))
        return "no hashes and sizes of the original and the converted file";
    entries.push_back(std::move(entry));
    return {};
}

}  // namespace

bool is_manifest_name(std::string_view name) {
    const std::string_view prefix = manifest_prefix, suffix = manifest_suffix;
    // The length test comes first: it keeps both substr calls inside the name and stops prefix and
    // suffix from overlapping.
    return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

std::string manifest_name(int64_t unix_seconds, uint64_t token) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Highest four bits first: i = 0 shifts by 60 and i = 15 by 0, so token 0x1f gives fourteen
    // zeros and then 1f.
    for (size_t i = 0; i < 16; ++i) hex[i] = digits[(token >> (4 * (15 - i))) & 15];
    return std::string(manifest_prefix) + "-" + utc_text(unix_seconds, "%Y%m%dT%H%M%SZ") + "-" + hex +
           manifest_suffix;
}

std::string manifest_header_line(int64_t unix_seconds) {
    const json header = {{"reconvert_manifest", manifest_format},
                         {"tool_version", CONVERTER_VERSION},
                         {"started", utc_text(unix_seconds, "%Y-%m-%dT%H:%M:%SZ")}};
    return header.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string manifest_line(const ManifestEntry& entry) {
    const json line = {{"source", entry.source},
                       {"backup", entry.backup},
                       {"original_sha256", sha256_hex(entry.original_sha256)},
                       {"original_size", entry.original_size},
                       {"converted_sha256", sha256_hex(entry.converted_sha256)},
                       {"converted_size", entry.converted_size}};
    // The paths are UTF-8 (the library takes no other name); a stray byte would become U+FFFD, never an exception.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

ManifestContents parse_manifest(std::string_view text) {
    ManifestContents contents;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        ++number;
        // The rest is dropped even if it would parse, since without its line feed nothing shows
        // that it was written whole.
        if (end == std::string_view::npos) {
            contents.cut_short = true;
            break;
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (std::string problem = read_line(line, contents.entries); !problem.empty())
            contents.problems.push_back("line " + std::to_string(number) + ": " + problem);
    }
    return contents;
}

bool is_safe_backup_path(std::string_view backup) {
    if (backup.empty() || backup.front() == '/' || backup.front() == '\\') return false;
    if (backup.size() > 1 && backup[1] == ':') return false;  // a Windows drive
    // Runs once more when start equals the size, so that a trailing separator shows: "a/" ends in
    // an empty name and is refused. Both slashes separate names on every platform, so "a\..\b" is
    // refused too.
    for (size_t start = 0; start <= backup.size();) {
        size_t end = backup.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = backup.size();
        const std::string_view name = backup.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace converter::cli
