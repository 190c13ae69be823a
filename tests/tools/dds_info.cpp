// Loads a DDS file with the library and prints what it found, for interop tests that compare it with what peer
// tools say about the same file, and saves it again with the library's writer so that peer tools can read that:
//   dds_info FILE [--dump RAW] [--save OUT]
// prints one line "hr=0x... format=N dimension=N width=N height=N depth=N array=N mips=N misc=N misc2=N surfaces=N
// bytes=N"; --dump writes the loaded pixel buffer (every surface in storage order) to RAW; --save writes the loaded
// texture (BC1 only) to OUT and prints "save hr=0x...".
// Exit status: 0 when everything asked for worked, 1 when loading or saving failed, 2 for bad arguments.
#include "dds/dds.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// UTF-8 command-line argument to the library's UTF-16 path (Linux host only; the interop tests run there).
std::u16string utf16(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= 0x3F >> extra;
        while (extra-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dump = nullptr;
    const char* save = nullptr;
    bool usage = argc < 2;
    for (int a = 2; a < argc && !usage; a += 2) {
        if (a + 1 >= argc)
            usage = true;
        else if (std::strcmp(argv[a], "--dump") == 0)
            dump = argv[a + 1];
        else if (std::strcmp(argv[a], "--save") == 0)
            save = argv[a + 1];
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: dds_info FILE [--dump RAW] [--save OUT]\n");
        return 2;
    }
    converter::SurfaceSet set;
    const converter::HRESULT hr = converter::load_dds_file(utf16(argv[1]).c_str(), set);
    const converter::TextureInfo& i = set.info;
    std::printf("hr=0x%08X format=%u dimension=%u width=%llu height=%llu depth=%llu array=%llu mips=%llu misc=%u "
                "misc2=%u surfaces=%llu bytes=%llu\n",
                static_cast<unsigned>(hr), i.format, i.dimension, (unsigned long long)i.width,
                (unsigned long long)i.height, (unsigned long long)i.depth, (unsigned long long)i.array_size,
                (unsigned long long)i.mip_levels, i.misc_flags, i.misc_flags2, (unsigned long long)set.surface_count,
                (unsigned long long)set.buffer_size);
    if (hr != converter::S_OK) return 1;
    if (dump != nullptr) {
        FILE* f = std::fopen(dump, "wb");
        if (f == nullptr || std::fwrite(set.buffer, 1, set.buffer_size, f) != set.buffer_size || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", dump);
            return 2;
        }
    }
    if (save != nullptr) {
        const converter::HRESULT saved =
            converter::save_dds_file(set.surfaces, set.surface_count, set.info, utf16(save).c_str());
        std::printf("save hr=0x%08X\n", static_cast<unsigned>(saved));
        if (saved != converter::S_OK) return 1;
    }
    return 0;
}
