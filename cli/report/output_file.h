// The files the tool writes besides textures, its reports (--json, --report): checked before any texture is touched,
// and written whole or not at all, so a run never ends with a report that is empty or cut short.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace converter::cli {

// Makes the missing folders above `path` and checks that the report can be written there: the path is not a folder,
// an existing file is writable, and a file can be made beside it (a probe, removed again). False with the reason in
// words, the folders made for it removed again; else the folders made are added to `made`, innermost first, so
// that a run that stops before its work can remove them (remove_made_folders).
bool prepare_output_file(const std::filesystem::path& path, std::vector<std::filesystem::path>& made,
                         std::string& error);
// Removes the folders of prepare_output_file again, those still empty.
void remove_made_folders(const std::vector<std::filesystem::path>& made);

// Writes `text` to a temporary beside `path` (the name with ".reconvert-<process id>.tmp" added) and renames it over
// `path`, so an earlier report stays whole until the new one is complete; on failure the temporary is removed. A
// path that is a link or not a regular file (a device, a pipe) is written to directly.
bool write_output_file(const std::filesystem::path& path, std::string_view text, std::string& error);
// The same with the text made piece by piece: `produce` is called once with a writer that takes each piece.
bool write_output_file(const std::filesystem::path& path,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce,
                       std::string& error);

}  // namespace converter::cli
