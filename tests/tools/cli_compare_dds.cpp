// Loads two DDS files with the library and compares every pixel of every surface, decoded with the library's block
// decoders, as float RGB. Prints one line:
//   shape-equal 1 surfaces N pixels M max-difference D differing K
// and exits 0 when both files load (whatever the difference), 1 otherwise. Used to prove that a transcode keeps the
// source's colours. Alpha is not compared: the BC1 result has none.
#include "dds/dds.h"
#include "ops/walk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::u16string widen(const char* utf8) {
    // Test paths are ASCII or UTF-8; a simple decoder is enough here.
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
        unsigned cp = *p++;
        int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (more) cp &= 0x3Fu >> more;
        for (; more > 0 && *p; --more) cp = (cp << 6) | (*p++ & 0x3Fu);
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace converter;
    if (argc != 3) {
        std::fprintf(stderr, "usage: cli_compare_dds A.dds B.dds\n");
        return 2;
    }
    SurfaceSet a;
    SurfaceSet b;
    const HRESULT ha = load_dds_file(widen(argv[1]).c_str(), a);
    const HRESULT hb = load_dds_file(widen(argv[2]).c_str(), b);
    if (ha != S_OK || hb != S_OK || a.surfaces == nullptr || b.surfaces == nullptr) {
        std::fprintf(stderr, "cli_compare_dds: load failed: 0x%08X 0x%08X\n", unsigned(ha), unsigned(hb));
        return 1;
    }
    const bool same_shape = a.info.width == b.info.width && a.info.height == b.info.height &&
                            a.info.depth == b.info.depth && a.info.mip_levels == b.info.mip_levels &&
                            a.info.array_size == b.info.array_size && a.surface_count == b.surface_count;
    const BlockCodec ca = block_codec(a.info.format);
    const BlockCodec cb = block_codec(b.info.format);
    if (!same_shape || ca.decode == nullptr || cb.decode == nullptr) {
        std::printf("shape-equal 0 surfaces 0 pixels 0 max-difference 0 differing 0\n");
        return 0;
    }
    double worst = 0;
    unsigned long long pixels = 0;
    unsigned long long differing = 0;
    alignas(16) Float4 pa[16];
    alignas(16) Float4 pb[16];
    for (uint64_t s = 0; s < a.surface_count; ++s) {
        const Surface& sa = a.surfaces[s];
        const Surface& sb = b.surfaces[s];
        for (uint64_t y = 0; y < sa.height; y += 4)
            for (uint64_t x = 0; x < sa.width; x += 4) {
                ca.decode(pa, sa.pixels + (y / 4) * sa.row_pitch + (x / 4) * ca.block_bytes);
                cb.decode(pb, sb.pixels + (y / 4) * sb.row_pitch + (x / 4) * cb.block_bytes);
                for (uint64_t r = 0; r < 4 && y + r < sa.height; ++r)
                    for (uint64_t c = 0; c < 4 && x + c < sa.width; ++c) {
                        const Float4& p = pa[r * 4 + c];
                        const Float4& q = pb[r * 4 + c];
                        const double d = std::max({std::fabs(double(p.r) - q.r), std::fabs(double(p.g) - q.g),
                                                   std::fabs(double(p.b) - q.b)});
                        worst = std::max(worst, d);
                        differing += d > 0;
                        ++pixels;
                    }
            }
    }
    std::printf("shape-equal 1 surfaces %llu pixels %llu max-difference %.9g differing %llu\n",
                static_cast<unsigned long long>(a.surface_count), pixels, worst, differing);
    return 0;
}
