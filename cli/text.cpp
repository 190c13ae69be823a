/*
 * Moves names between UTF-8, UTF-16 and a path's native text, and formats names, sizes and times
 * for output. Both directions work one code point at a time: a strict decoder feeds the UTF-16
 * writer and rejects bad bytes, while the way back substitutes U+FFFD and cannot fail. The path
 * helpers build on these on Windows; on POSIX the native bytes pass through, except when UTF-16 is
 * asked for. No function keeps state between calls.
 */
#include "cli/text.h"

#include <cstdio>

namespace converter::cli {
namespace {

// Decodes one UTF-8 sequence at `i`; false for anything that is not a shortest-form scalar value.
bool next_code_point(const std::string& in, size_t& i, uint32_t& cp) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise turn negative and
    // fail the comparisons below.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
    // are refused as overlong.
    uint32_t min;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (in.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
    return true;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool utf8_to_utf16(const std::string& in, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        uint32_t cp;
        if (!next_code_point(in, i, cp)) return false;
        // Code points past the BMP become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

std::string utf16_to_utf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // append_utf8 does not check for surrogates, so a lone one is replaced here to keep
            // the output valid UTF-8. Two different names can therefore show alike.
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::filesystem::path path_from_utf8(const std::string& utf8) {
#ifdef _WIN32
    std::u16string wide;
    if (!utf8_to_utf16(utf8, wide)) return std::filesystem::path(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
    return std::filesystem::path(utf8);  // POSIX names are bytes; they go to the system unchanged
#endif
}

std::string display_path(const std::filesystem::path& path) { return display_native(path.native()); }

std::string display_native(const std::filesystem::path::string_type& native) {
#ifdef _WIN32
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
#else
    return native;
#endif
}

bool library_path(const std::filesystem::path& path, std::u16string& out) {
#ifdef _WIN32
    const std::wstring& native = path.native();
    // Native text is already in 16-bit units here, so even an unpaired surrogate is carried over
    // unchanged.
    out.assign(native.begin(), native.end());
    return true;
#else
    return utf8_to_utf16(path.native(), out);
#endif
}

std::string listing_text(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto hex = [&out](unsigned char byte) {
#ifdef _WIN32
        out += '<';
        out += digits[byte >> 4];
        out += digits[byte & 15];
        out += '>';
#else
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
#endif
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // In UTF-8 a C1 control is C2 followed by 80 to 9F. C2 85 is escaped as two bytes, while
        // C2 A0, a no-break space, passes through.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            hex(c);
            hex(static_cast<unsigned char>(text[++i]));
        } else if (c < 0x20 || c == 0x7F) {
#ifdef _WIN32
            hex(c);
#else
            if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else
                hex(c);
#endif
        } else {
#ifndef _WIN32
            // This adds the extra backslash; the append below writes the character itself.
            if (c == '\\') out += '\\';
#endif
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::string_view part : parts) out.append(part);
    return out;
}

std::string human_size(uint64_t bytes) {
    char buffer[32];
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
        return buffer;
    }
    const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Stops at the last unit, so huge values keep growing in PiB. 1258291 bytes become 1228.8,
    // then 1.2 with the unit MiB.
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    return buffer;
}

std::string human_duration(double seconds) {
    char buffer[32];
    if (seconds < 0) seconds = 0;
    if (seconds < 60) {
        std::snprintf(buffer, sizeof buffer, "%.2f s", seconds);
        return buffer;
    }
    // Rounded once, before splitting, so that no field can show 60: 3599.6 becomes 3600 and prints
    // as 1:00:00.
    const unsigned long long whole = static_cast<unsigned long long>(seconds + 0.5);
    if (whole < 3600)
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu", whole / 60, whole % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    return buffer;
}

std::string hex32(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

char32_t fold_case(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c < 0x80) return c;
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs: upper at the even code point, except in 0x139-0x148 and 0x179-0x17E where it is the odd one.
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // These have no partner beside them, so they must leave before the parity test, which
        // would turn 0x131 into 0x130 and 0x17F into 0x17E.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (odd_upper ? (c % 2 == 0) : (c % 2 == 1)) return c - 1;
        return c;
    }
    // Final sigma, 0x3C2, stays as it is, because 0x3A2 is not an assigned letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    // These capitals lie at 0x400 to 0x40F, hence the larger step: 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

bool has_dds_extension(const std::filesystem::path& name) {
    // Comparing bytes is enough, since no byte of a multi-byte UTF-8 character is in the ASCII
    // range. A file named just ".dds" passes too.
    const std::string text = display_path(name.filename());
    if (text.size() < 4) return false;
    const char* tail = text.c_str() + text.size() - 4;
    const char lower[] = ".dds";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace converter::cli
