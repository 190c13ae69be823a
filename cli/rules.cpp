#include "cli/rules.h"

#include "cli/options.h"
#include "cli/text.h"

namespace converter::cli {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A byte that does not start a valid UTF-8 sequence stands for itself as U+DC80 to U+DCFF (code points UTF-8 never
// yields), so it matches only the same byte and ? takes it as one character.
char32_t escaped_byte(unsigned char byte) { return 0xDC00 + byte; }

// UTF-8 text as folded code points.
std::u32string folded(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
        const auto continues = [&](size_t k) { return i + k < text.size() && (at(k) & 0xC0) == 0x80; };
        const unsigned char lead = at(0);
        size_t length = 1;
        char32_t c = lead;
        if (lead >= 0xC2 && lead <= 0xDF && continues(1)) {
            length = 2;
            c = (lead & 0x1Fu) << 6 | (at(1) & 0x3Fu);
        } else if (lead >= 0xE0 && lead <= 0xEF && continues(1) && continues(2) &&
                   (lead != 0xE0 || at(1) >= 0xA0) && (lead != 0xED || at(1) < 0xA0)) {  // not overlong, no surrogate
            length = 3;
            c = (lead & 0x0Fu) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3Fu);
        } else if (lead >= 0xF0 && lead <= 0xF4 && continues(1) && continues(2) && continues(3) &&
                   (lead != 0xF0 || at(1) >= 0x90) && (lead != 0xF4 || at(1) < 0x90)) {  // not overlong, to U+10FFFF
            length = 4;
            c = (lead & 0x07u) << 18 | (at(1) & 0x3Fu) << 12 | (at(2) & 0x3Fu) << 6 | (at(3) & 0x3Fu);
        } else if (lead >= 0x80) {
            c = escaped_byte(lead);
        }
        out.push_back(fold_case(c));
        i += length;
    }
    return out;
}

// The parts of a path or pattern between separators, folded; empty parts and "." are dropped.
std::vector<std::u32string> parts_of(std::string_view text) {
    std::vector<std::u32string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_separator(text[i])) continue;
        const std::string_view part = text.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(folded(part));
        start = i + 1;
    }
    return parts;
}

const std::u32string any_parts = U"**";

// A pattern made ready: its parts (a "**" part stands for any number of parts) and whether it names folders.
struct Glob {
    std::vector<std::u32string> parts;
    bool folders = false;
};

Glob compile(std::string_view pattern) {
    Glob glob;
    while (!pattern.empty() && is_separator(pattern.back())) {
        glob.folders = true;
        pattern.remove_suffix(1);
    }
    const bool anchored = pattern.find_first_of("/\\") != std::string_view::npos;
    glob.parts = parts_of(pattern);
    if (!anchored && !glob.parts.empty()) glob.parts.insert(glob.parts.begin(), any_parts);  // the last part anywhere
    return glob;
}

// One part against one part: * for any run, ? for one character. On a mismatch the last * takes one character more
// and matching resumes after it; an earlier * never needs to, so the work is at most the product of the lengths.
bool part_matches(std::u32string_view pattern, std::u32string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::u32string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    return p == pattern.size();
}

// The pattern's parts against the first `count` parts of the path, the same way one level up: ** is the star, and
// every other part matches exactly one part.
bool parts_match(const std::vector<std::u32string>& pattern, const std::vector<std::u32string>& path, size_t count) {
    size_t p = 0, n = 0;
    size_t star = pattern.size(), resume = 0;
    while (n < count) {
        if (p < pattern.size() && pattern[p] == any_parts) {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && part_matches(pattern[p], path[n])) {
            ++p;
            ++n;
        } else if (star != pattern.size()) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == any_parts) ++p;
    return p == pattern.size();
}

}  // namespace

bool names_folders(std::string_view pattern) { return !pattern.empty() && is_separator(pattern.back()); }

bool is_usable_pattern(std::string_view pattern) { return !compile(pattern).parts.empty(); }

bool names_a_full_path(std::string_view pattern, const std::vector<std::string>& paths) {
#ifdef _WIN32
    const bool drive = pattern.size() >= 2 && pattern[1] == ':' &&
                       ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'));
    const bool share = pattern.size() >= 2 && is_separator(pattern[0]) && is_separator(pattern[1]);
    if (drive || share) return true;
#endif
    if (pattern.empty() || !is_separator(pattern[0])) return false;
    const std::vector<std::u32string> parts = parts_of(pattern);
    if (parts.size() < 2) return false;
    for (const std::string& given : paths) {
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(path_from_utf8(given), error);
        if (error) continue;
        const std::vector<std::u32string> own = parts_of(display_path(full.relative_path()));
        if (!own.empty() && own.front() == parts.front()) return true;
    }
    return false;
}

bool pattern_applies(std::string_view pattern, std::string_view relative, bool is_folder) {
    const Glob glob = compile(pattern);
    const std::vector<std::u32string> path = parts_of(relative);
    if (glob.parts.empty() || path.empty()) return false;
    if (!glob.folders) return !is_folder && parts_match(glob.parts, path, path.size());
    // A folder pattern: the folder itself, or any folder the path lies in.
    const size_t last = is_folder ? path.size() : path.size() - 1;
    for (size_t count = 1; count <= last; ++count)
        if (parts_match(glob.parts, path, count)) return true;
    return false;
}

const std::string* first_applying(const std::vector<std::string>& patterns, const std::filesystem::path& relative,
                                  bool is_folder) {
    if (patterns.empty()) return nullptr;
    const std::string text = display_path(relative);  // UTF-8 on Windows, the name's own bytes on POSIX
    for (const std::string& pattern : patterns)
        if (pattern_applies(pattern, text, is_folder)) return &pattern;
    return nullptr;
}

uint32_t size_limit_for(const Options& options, const std::filesystem::path& relative) {
    if (!options.max_size_rules.empty()) {
        const std::string text = display_path(relative);
        for (const SizeRule& rule : options.max_size_rules)
            if (pattern_applies(rule.pattern, text, false)) return rule.limit;
    }
    return options.max_size_default;
}

const std::string* exclusion_for(const Options& options, const std::filesystem::path& relative, bool is_folder) {
    return first_applying(options.exclude, relative, is_folder);
}

}  // namespace converter::cli
