// The extended-length form of a path, as plain string work (see platform/path.h).
#include "platform/path.h"

#include <cstring>
#include <new>

namespace converter {
namespace {

constexpr uint32_t error_not_enough_memory = 8;

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

size_t length_of(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// A view of part of a string.
struct Span {
    const char16_t* text = nullptr;
    size_t length = 0;
};

// "\\?\", "\\.\" and "\??\" exactly: the system takes what follows as it stands.
bool is_verbatim(const char16_t* p, size_t n) {
    if (n < 4 || p[3] != u'\\') return false;
    return (p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'?' || p[2] == u'.')) ||
           (p[0] == u'\\' && p[1] == u'?' && p[2] == u'?');
}

enum class Kind : uint8_t { device, unc, drive_absolute, drive_relative, rooted, relative };

Kind kind_of(Span p) {
    const char16_t* s = p.text;
    const size_t n = p.length;
    if (n >= 4 && is_separator(s[0]) && is_separator(s[1]) && (s[2] == u'?' || s[2] == u'.') && is_separator(s[3]))
        return Kind::device;
    if (n >= 2 && is_separator(s[0]) && is_separator(s[1])) return Kind::unc;
    if (n >= 2 && is_letter(s[0]) && s[1] == u':')
        return n >= 3 && is_separator(s[2]) ? Kind::drive_absolute : Kind::drive_relative;
    if (n >= 1 && is_separator(s[0])) return Kind::rooted;
    return Kind::relative;
}

// A base directory from the context, without an extended prefix of its own ("\\?\C:\w" -> "C:\w"; "\\?\UNC\s\x"
// -> "\\s\x", reported through `unc_prefix` because the two leading separators are not in the text).
Span plain_base(const char16_t* base, bool& unc_prefix) {
    unc_prefix = false;
    Span s{base, length_of(base)};
    if (s.length >= 8 && is_verbatim(s.text, s.length) && s.text[1] == u'\\' && s.text[2] == u'?' &&
        upper(s.text[4]) == u'U' && upper(s.text[5]) == u'N' && upper(s.text[6]) == u'C' && s.text[7] == u'\\') {
        unc_prefix = true;
        return Span{s.text + 7, s.length - 7};  // keeps the "\" before the server: "\" + "\server\share"
    }
    if (s.length >= 6 && is_verbatim(s.text, s.length) && is_letter(s.text[4]) && s.text[5] == u':')
        return Span{s.text + 4, s.length - 4};
    return s;
}

// Appends, turning / into \.
void put(char16_t* out, size_t& at, Span s) {
    for (size_t i = 0; i < s.length; ++i) out[at++] = s.text[i] == u'/' ? u'\\' : s.text[i];
}

// The length of the root of a full path in \ form: "C:" (the separator after it is not part of it) or
// "\\server\share". 0 when it has none.
size_t root_length(Span p) {
    const Kind kind = kind_of(p);
    if (kind == Kind::drive_absolute) return 2;
    if (kind != Kind::unc) return 0;
    size_t i = 2;
    while (i < p.length && p.text[i] != u'\\') ++i;  // server
    if (i == 2) return 0;
    if (i < p.length) ++i;
    while (i < p.length && p.text[i] != u'\\') ++i;  // share
    return i;
}

// Writes the extended form of a full path (\ separators only) into `out`, which has room for p.length + 10 units.
// Returns the length written, or 0 when the path has no root.
size_t resolve_full(Span p, char16_t* out) {
    const Kind kind = kind_of(p);
    const size_t root = root_length(p);
    if (root == 0) return 0;
    size_t o = 0;
    put(out, o, Span{u"\\\\?\\", 4});
    if (kind == Kind::unc) {
        put(out, o, Span{u"UNC\\", 4});
        put(out, o, Span{p.text + 2, root - 2});
    } else {
        out[o++] = upper(p.text[0]);
        out[o++] = u':';
    }
    const size_t root_end = o;

    size_t i = root;
    bool pushed_any = false;
    while (i < p.length) {
        while (i < p.length && p.text[i] == u'\\') ++i;
        const size_t start = i;
        while (i < p.length && p.text[i] != u'\\') ++i;
        size_t n = i - start;
        const char16_t* segment = p.text + start;
        if (n == 0) continue;
        if (n == 1 && segment[0] == u'.') continue;
        if (n == 2 && segment[0] == u'.' && segment[1] == u'.') {
            while (o > root_end && out[o - 1] != u'\\') --o;  // drop the last name and its separator
            if (o > root_end) --o;
            continue;
        }
        if (i == p.length) {
            while (n > 0 && (segment[n - 1] == u'.' || segment[n - 1] == u' ')) --n;
        } else if (segment[n - 1] == u'.' && (n < 2 || segment[n - 2] != u'.')) {
            --n;
        }
        if (n == 0) continue;
        out[o++] = u'\\';
        std::memcpy(out + o, segment, n * sizeof(char16_t));
        o += n;
        pushed_any = true;
    }
    const bool trailing = p.length > root && p.text[p.length - 1] == u'\\';
    if (kind == Kind::drive_absolute && o == root_end)
        out[o++] = u'\\';  // the root of a drive is "C:\", never "C:"
    else if (trailing && pushed_any && o > root_end && out[o - 1] != u'\\')
        out[o++] = u'\\';
    else if (trailing && kind == Kind::unc && o == root_end)
        out[o++] = u'\\';
    return o;
}

uint32_t finish(char16_t* text, size_t length, WidePath& out) {
    if (length > longest_path) {
        delete[] text;
        return path_error_too_long;
    }
    text[length] = 0;
    out.text = text;
    out.length = length;
    return 0;
}

}  // namespace

void release_path(WidePath& path) {
    delete[] path.text;
    path = WidePath{};
}

uint32_t extended_path_form(const char16_t* path, const PathContext& context, WidePath& out) {
    out = WidePath{};
    if (path == nullptr) return path_error_invalid_parameter;
    const Span input{path, length_of(path)};
    if (input.length == 0) return path_error_invalid_name;
    if (input.length > longest_path) return path_error_too_long;

    if (is_verbatim(input.text, input.length)) {
        char16_t* text = new (std::nothrow) char16_t[input.length + 1];
        if (text == nullptr) return error_not_enough_memory;
        std::memcpy(text, input.text, input.length * sizeof(char16_t));
        return finish(text, input.length, out);
    }

    // The path made full, in \ form: the base it is relative to (if any), a separator, the path.
    const Kind kind = kind_of(input);
    Span base;
    bool base_unc = false;
    Span rest = input;
    char16_t drive_root[4] = {u'A', u':', u'\\', 0};
    if (kind == Kind::relative || kind == Kind::rooted || kind == Kind::drive_relative) {
        if (context.current_directory == nullptr) return path_error_invalid_name;
        base = plain_base(context.current_directory, base_unc);
    }
    if (kind == Kind::drive_relative) {
        // The current directory when it is on that drive, else the drive's own one, else its root.
        const char16_t drive = upper(input.text[0]);
        const bool on_current = !base_unc && kind_of(base) == Kind::drive_absolute && upper(base.text[0]) == drive;
        if (!on_current) {
            const char16_t* own = context.drive_directories[drive - u'A'];
            if (own != nullptr) {
                base = plain_base(own, base_unc);
            } else {
                drive_root[0] = drive;
                base = Span{drive_root, 3};
                base_unc = false;
            }
        }
        rest = Span{input.text + 2, input.length - 2};
    }

    const size_t capacity = base.length + 1 + rest.length + 1 + 12;
    char16_t* joined = new (std::nothrow) char16_t[capacity];
    if (joined == nullptr) return error_not_enough_memory;
    size_t j = 0;
    if (base_unc) joined[j++] = u'\\';
    if (kind == Kind::rooted) {
        char16_t* scratch = joined + j;
        size_t k = 0;
        put(scratch, k, base);
        const size_t root = root_length(Span{joined, j + k});
        j = root;  // only the root of the current directory: "C:" or "\\server\share"
        if (root == 0) j = 0;
    } else {
        put(joined, j, base);
        if (base.length > 0 && rest.length > 0) joined[j++] = u'\\';
    }
    put(joined, j, rest);
    const Span full{joined, j};
    const Kind full_kind = kind_of(full);
    if (full_kind == Kind::device) return finish(joined, j, out);  // "//?/..." or "//./...": only the separators turned
    if (full_kind != Kind::unc && full_kind != Kind::drive_absolute) {
        delete[] joined;
        return path_error_invalid_name;
    }
    char16_t* text = new (std::nothrow) char16_t[full.length + 12];
    if (text == nullptr) {
        delete[] joined;
        return error_not_enough_memory;
    }
    const size_t length = resolve_full(full, text);
    delete[] joined;
    if (length == 0) {
        delete[] text;
        return path_error_invalid_name;
    }
    return finish(text, length, out);
}

}  // namespace converter
