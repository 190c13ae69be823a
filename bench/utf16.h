// UTF-8 command-line and file-system paths to the UTF-16 paths that reconvert_dxt3 and the loader take.
#pragma once

#include <string>

namespace converter::bench {

// False for bytes that are not well-formed UTF-8.
inline bool utf8_to_utf16(const std::string& in, std::u16string& out) {
    // On failure out keeps the units decoded before the bad sequence, so it is meaningful only
    // when the result is true.
    out.clear();
    for (size_t i = 0; i < in.size();) {
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 gets 0.
        const size_t length = lead < 0x80          ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > in.size()) return false;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(in[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
        static constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return true;
}

}  // namespace converter::bench
