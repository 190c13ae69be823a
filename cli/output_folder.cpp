/*
 * Keeps track of the files the tool wrote, in a map and in an append-only journal, so that a file
 * passes as its own only while size, modification time and file number still match.
 * load_output_journal fills the map without taking the mutex, so it has to run before workers
 * share the folder. written_for then answers from the map, and record_output updates map and
 * journal once an output is in place. tidy_output_folders comes last, again without the mutex,
 * since it reorders the list that make_output_folders fills.
 */
#include "cli/output_folder.h"

#include "cli/files.h"
#include "cli/text.h"
#include "platform/file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

bool identity_of_file(const fs::path& path, FileIdentity& identity) {
    std::u16string name;
    return library_path(path, name) && get_path_identity(name.c_str(), identity) == 0;
}

}  // namespace

void load_output_journal(OutputFolder& folder) {
    std::ifstream in(open_path(folder.root / output_journal), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        // With exceptions switched off, parse marks a broken line as discarded instead of
        // throwing.
        if (entry.is_discarded() || !entry.is_object() || !entry.contains("output") || !entry.contains("source"))
            continue;
        try {
            OutputFolder::Written w;
            w.source = entry.at("source").get<std::string>();
            w.size = entry.at("size").get<uint64_t>();
            w.modified = entry.at("modified").get<int64_t>();
            w.file = entry.at("file").get<uint64_t>();
            // Assigned last: if a key is missing or has the wrong type, the throw comes before the
            // map is touched.
            folder.written[entry.at("output").get<std::string>()] = std::move(w);
        } catch (const nlohmann::json::exception&) {
            // a line of another shape: passed over
        }
    }
}

bool written_for(OutputFolder& folder, const std::string& relative, const std::string& source,
                 const fs::path& target) {
    FileIdentity now;
    if (!identity_of_file(target, now)) return false;
    std::lock_guard<std::mutex> lock(folder.mutex);
    const auto found = folder.written.find(relative);
    return found != folder.written.end() && found->second.source == source && found->second.size == now.size &&
           found->second.modified == now.modified && found->second.file == now.file;
}

bool make_output_folders(OutputFolder& folder, const fs::path& target, std::string& error) {
    std::lock_guard<std::mutex> lock(folder.mutex);
    return make_folders(target.parent_path(), folder.created, error);
}

void record_output(OutputFolder& folder, const std::string& relative, const std::string& source,
                   const fs::path& target) {
    FileIdentity now;
    if (!identity_of_file(target, now)) return;
    const nlohmann::json entry = {{"output", relative}, {"source", source}, {"size", now.size},
                                  {"modified", now.modified}, {"file", now.file}};
    std::lock_guard<std::mutex> lock(folder.mutex);
    folder.written[relative] = OutputFolder::Written{source, now.size, now.modified, now.file};
    // One line per file, appended and flushed at once, so that a run stopped part way leaves every line it wrote.
    std::ofstream out(open_path(folder.root / output_journal), std::ios::binary | std::ios::app);
    // Bytes that are not valid UTF-8 become U+FFFD here; by default dump would throw on them.
    out << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
}

void tidy_output_folders(OutputFolder& folder) {
    // Longest path first: a/b/c goes before a/b, which may be empty only then.
    std::sort(folder.created.begin(), folder.created.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const fs::path& made : folder.created) remove_empty_folder(made);
}

}  // namespace converter::cli
