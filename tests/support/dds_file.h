// Test support: builds DDS files and blocks byte by byte, independently of the library's own writer, and reads and
// writes whole files in the current folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace converter::test {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Fields of a DDS front; a FourCC of "DX10" adds the 20-byte extension.
struct DdsFront {
    uint32_t flags = 0x1007;  // caps, height, width, pixel format
    uint32_t width = 4, height = 4, depth = 0, mips = 1;
    uint32_t pf_flags = 0x4;  // DDPF_FOURCC
    uint32_t pf_fourcc = fourcc("DXT1");
    uint32_t pf_bits = 0, r_mask = 0, g_mask = 0, b_mask = 0, a_mask = 0;
    uint32_t caps2 = 0;
    // Extension
    uint32_t dxgi_format = 0, dimension = 3, misc = 0, array_size = 1, misc2 = 0;
};

// A legacy front described by its pixel-format flags, FourCC, bit count and channel masks.
inline DdsFront legacy_front(uint32_t pf_flags, uint32_t four_cc, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                             uint32_t a) {
    DdsFront f;
    f.pf_flags = pf_flags;
    f.pf_fourcc = four_cc;
    f.pf_bits = bits;
    f.r_mask = r;
    f.g_mask = g;
    f.b_mask = b;
    f.a_mask = a;
    return f;
}

inline Bytes dds_front(const DdsFront& f) {
    Bytes b(128, 0);
    put32(b, 0, 0x20534444u);
    put32(b, 4, 124);
    put32(b, 8, f.flags | (f.mips > 1 ? 0x20000u : 0u));
    put32(b, 12, f.height);
    put32(b, 16, f.width);
    put32(b, 24, f.depth);
    put32(b, 28, f.mips);
    put32(b, 76, 32);
    put32(b, 80, f.pf_flags);
    put32(b, 84, f.pf_fourcc);
    put32(b, 88, f.pf_bits);
    put32(b, 92, f.r_mask);
    put32(b, 96, f.g_mask);
    put32(b, 100, f.b_mask);
    put32(b, 104, f.a_mask);
    put32(b, 108, 0x1000);
    put32(b, 112, f.caps2);
    if ((f.pf_flags & 0x4) && f.pf_fourcc == fourcc("DX10")) {
        put32(b, 128, f.dxgi_format);
        put32(b, 132, f.dimension);
        put32(b, 136, f.misc);
        put32(b, 140, f.array_size);
        put32(b, 144, f.misc2);
    }
    return b;
}

// By resize and copy: GCC 12 warns falsely (-Warray-bounds) about vector's range insert once it is inlined.
inline void append(Bytes& to, const Bytes& from) {
    const size_t at = to.size();
    to.resize(at + from.size());
    if (!from.empty()) std::memcpy(to.data() + at, from.data(), from.size());
}

// 8-byte colour block: endpoints (5:6:5) and 16 two-bit indices, pixel i at bits 2i.
inline Bytes color_block(uint16_t c0, uint16_t c1, const uint8_t (&index)[16]) {
    uint32_t word = 0;
    for (int i = 0; i < 16; ++i) word |= uint32_t(index[i] & 3) << (2 * i);
    Bytes b(8);
    b[0] = uint8_t(c0);
    b[1] = uint8_t(c0 >> 8);
    b[2] = uint8_t(c1);
    b[3] = uint8_t(c1 >> 8);
    put32(b, 4, word);
    return b;
}
inline Bytes color_block(uint16_t c0, uint16_t c1, uint8_t all_index = 0) {
    uint8_t idx[16];
    std::memset(idx, all_index, sizeof idx);
    return color_block(c0, c1, idx);
}

// 16-byte BC2 block: sixteen 4-bit alphas, then a colour block.
inline Bytes bc2_block(const uint8_t (&alpha)[16], const Bytes& color) {
    Bytes b(8, 0);
    for (int i = 0; i < 16; ++i) b[i / 2] |= uint8_t((alpha[i] & 15) << (4 * (i % 2)));
    append(b, color);
    return b;
}
inline Bytes bc2_block_uniform(uint8_t alpha, const Bytes& color) {
    uint8_t a[16];
    std::memset(a, alpha, sizeof a);
    return bc2_block(a, color);
}

// 16-byte BC3 block: endpoints a0, a1, sixteen 3-bit codes, then a colour block.
inline Bytes bc3_block(uint8_t a0, uint8_t a1, const uint8_t (&code)[16], const Bytes& color) {
    Bytes b(8, 0);
    b[0] = a0;
    b[1] = a1;
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(code[i] & 7) << (3 * i);
    for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(bits >> (8 * i));
    append(b, color);
    return b;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline Bytes read_file(const std::string& path) {
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// The UTF-16 form of an ASCII test file name, for the library's char16_t paths.
inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace converter::test
