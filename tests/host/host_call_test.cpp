// Loads the built shared library at run time, the way a host program does, and calls its export.
#include "reconvert.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Library {
#if defined(_WIN32)
    HMODULE handle = nullptr;
    Library() {
        // The test program and the DLL share one folder; load it by name, as a host beside it would.
        std::wstring name;
        for (const char* c = CONVERTER_LIBRARY_NAME; *c; ++c) name += static_cast<wchar_t>(*c);
        handle = LoadLibraryW(name.c_str());
    }
    ~Library() {
        if (handle) FreeLibrary(handle);
    }
    reconvert_dxt3_fn function() const {
        return handle ? reinterpret_cast<reconvert_dxt3_fn>(reinterpret_cast<void*>(GetProcAddress(handle, "reconvert_dxt3"))) : nullptr;
    }
#else
    void* handle = nullptr;
    Library() { handle = dlopen(CONVERTER_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
    ~Library() {
        if (handle) dlclose(handle);
    }
    reconvert_dxt3_fn function() const {
        return handle ? reinterpret_cast<reconvert_dxt3_fn>(dlsym(handle, "reconvert_dxt3")) : nullptr;
    }
#endif
};

TEST(HostCall, NullPathAnswersOne) {
    Library library;
    ASSERT_NE(library.handle, nullptr);
    reconvert_dxt3_fn reconvert = library.function();
    ASSERT_NE(reconvert, nullptr);
    EXPECT_EQ(reconvert(nullptr), 1);
}

TEST(HostCall, MissingFileAnswersOne) {
    Library library;
    reconvert_dxt3_fn reconvert = library.function();
    ASSERT_NE(reconvert, nullptr);
    EXPECT_EQ(reconvert(u"no-such-texture.dds"), 1);
}

// Opens a file by its UTF-16 name with the host system's own calls, as a host program would.
FILE* open_utf16(const std::u16string& name, const char* mode) {
#if defined(_WIN32)
    std::wstring wide(name.begin(), name.end());
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(wide.c_str(), wmode.c_str());
#else
    std::string utf8;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size()) c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return std::fopen(utf8.c_str(), mode);
#endif
}

TEST(HostCall, ConvertsAFileWithANonAsciiName) {
    using namespace converter::test;
    DdsFront front;
    front.width = front.height = 8;
    front.pf_fourcc = fourcc("DXT3");
    Bytes file = dds_front(front);
    for (int b = 0; b < 4; ++b) append(file, bc2_block_uniform(15, color_block(0xF800, 0x07E0, 2)));

    const std::u16string name = u"host-textur\u00e9-\u6f22\u5b57-\U0001F600.dds";
    FILE* f = open_utf16(name, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);

    Library library;
    reconvert_dxt3_fn reconvert = library.function();
    ASSERT_NE(reconvert, nullptr);
    EXPECT_EQ(reconvert(name.c_str()), 0);

    f = open_utf16(name, "rb");
    ASSERT_NE(f, nullptr);
    Bytes out(1024);
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    ASSERT_EQ(out.size(), 128u + 4 * 8);
    EXPECT_EQ(get32(out, 84), fourcc("DXT1"));
}

// The UTF-16 form of an ASCII string.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Makes a folder by its UTF-16 name with the host system's own call; true if it exists afterwards.
bool make_folder(const std::u16string& name) {
#if defined(_WIN32)
    std::wstring wide(name.begin(), name.end());
    return CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
#else
    std::string narrow(name.begin(), name.end());
    return mkdir(narrow.c_str(), 0777) == 0 || errno == EEXIST;
#endif
}

// The current folder, full, in UTF-16 (ASCII on the test machines).
std::u16string current_folder() {
#if defined(_WIN32)
    std::wstring buffer(GetCurrentDirectoryW(0, nullptr), L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return std::u16string(buffer.begin(), buffer.end());
#else
    char* name = getcwd(nullptr, 0);
    const std::u16string folder = name != nullptr ? u16(name) : std::u16string();
    std::free(name);
    return folder;
#endif
}

// Textures far deeper than the 260 units of a plain Windows path, given by their plain full paths.
TEST(HostCall, ConvertsTexturesDeeperThanThePlainPathLimit) {
    using namespace converter::test;
    DdsFront front;
    front.width = front.height = 8;
    front.pf_fourcc = fourcc("DXT3");
    Bytes file = dds_front(front);
    for (int b = 0; b < 4; ++b) append(file, bc2_block_uniform(15, color_block(0x001F, 0xFFE0, 1)));

#if defined(_WIN32)
    const char16_t separator = u'\\';
#else
    const char16_t separator = u'/';
#endif
    std::u16string folder = current_folder();
    ASSERT_FALSE(folder.empty());
    for (int level = 0; level < 6; ++level) {
        folder += separator;
        folder += u16("host-deep-" + std::to_string(level) + "-" + std::string(50, 'a' + level));
        ASSERT_TRUE(make_folder(folder));
    }
    // A texture deep in it, and one whose own name has 250 characters (the file system allows 255).
    const std::u16string names[] = {folder + separator + u"texture-in-a-deep-mod-folder.dds",
                                    folder + separator + std::u16string(246, u'n') + u".dds"};
    ASSERT_GT(names[0].size(), 347u);
    Library library;
    reconvert_dxt3_fn reconvert = library.function();
    ASSERT_NE(reconvert, nullptr);
    for (const std::u16string& name : names) {
        FILE* f = open_utf16(name, "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
        std::fclose(f);

        EXPECT_EQ(reconvert(name.c_str()), 0);
        f = open_utf16(name, "rb");
        ASSERT_NE(f, nullptr);
        Bytes out(1024);
        out.resize(std::fread(out.data(), 1, out.size(), f));
        std::fclose(f);
        ASSERT_EQ(out.size(), 128u + 4 * 8);
        EXPECT_EQ(get32(out, 84), fourcc("DXT1"));
    }
}

}  // namespace
