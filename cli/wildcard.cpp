/*
 * Matches one name against a pattern of * and ?, and cuts a path before its last component.
 * wildcard_matches deals with the endings ".*" and "." itself, then hands the whole pattern or its
 * shortened stem to plain_match, which walks both strings in one loop. The functions work on views
 * and share no state, so they need no order of calls.
 */
#include "cli/wildcard.h"

#include "cli/text.h"

#include <cstddef>

namespace converter::cli {
namespace {

// Case folding of the scripts most texture names use (text.h); every character concerned is in the BMP.
char16_t fold(char16_t c) { return static_cast<char16_t>(fold_case(c)); }

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units of the character starting at `at`: 2 for a surrogate pair.
size_t character_length(std::u16string_view text, size_t at) {
    // An unpaired surrogate, also one at the very end, counts as one character.
    return at + 1 < text.size() && is_high_surrogate(text[at]) && is_low_surrogate(text[at + 1]) ? 2 : 1;
}

// * and ? alone, backtracking to the last * on a mismatch (linear in practice, never exponential).
bool plain_match(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'?') {
            ++p;
            n += character_length(name, n);
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
            ++p;
            ++n;
        } else if (star != std::u16string_view::npos) {
            // The last * takes one more character and matching restarts behind it: "*ab" on "aab"
            // fails at the second a, then succeeds from there.
            p = star + 1;
            resume += character_length(name, resume);
            n = resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

}  // namespace

bool has_wildcards(std::u16string_view text) {
    return text.find_first_of(u"*?") != std::u16string_view::npos;
}

bool wildcard_matches(std::u16string_view pattern, std::u16string_view name) {
    if (name.empty()) return false;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*") {
        if (plain_match(pattern, name)) return true;
        const std::u16string_view stem = pattern.substr(0, pattern.size() - 2);
        // Only a name without a dot may match the stem, so "*.b.*" does not take "a.b".
        return name.find(u'.') == std::u16string_view::npos && plain_match(stem, name);
    }
    if (!pattern.empty() && pattern.back() == u'.') {
        // All trailing dots go, so "notes.." acts like "notes.".
        size_t end = pattern.size();
        while (end > 0 && pattern[end - 1] == u'.') --end;
        if (end == 0) return false;
        return name.find(u'.') == std::u16string_view::npos && plain_match(pattern.substr(0, end), name);
    }
    return plain_match(pattern, name);
}

void split_last_component(std::u16string_view path, std::u16string_view& folder, std::u16string_view& last) {
    size_t cut = path.find_last_of(u"\\/");
    cut = cut == std::u16string_view::npos ? 0 : cut + 1;
    if (cut == 0 && path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
        cut = 2;  // "C:*.dds": the current folder of drive C
    // Both results point into the caller's text, which must outlive them.
    folder = path.substr(0, cut);
    last = path.substr(cut);
}

}  // namespace converter::cli
