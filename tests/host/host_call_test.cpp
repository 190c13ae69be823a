// Loads the built shared library at run time, the way a host program does, and calls its exports.
#include "reconvert.h"
#include "support/dds_file.h"
#include "support/process_threads.h"

#include <gtest/gtest.h>

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// The host written in C (c_caller.c).
extern "C" {
size_t c_record_layout(int which);
int32_t c_call_with_options(reconvert_with_options_fn call, const char16_t* path, uint32_t flags, uint32_t max_size,
                            reconvert_report* report);
}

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
    void* symbol(const char* name) const {
        return handle ? reinterpret_cast<void*>(GetProcAddress(handle, name)) : nullptr;
    }
#else
    void* handle = nullptr;
    Library() { handle = dlopen(CONVERTER_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
    ~Library() {
        if (handle) dlclose(handle);
    }
    void* symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }
#endif
    reconvert_dxt3_fn function() const { return reinterpret_cast<reconvert_dxt3_fn>(symbol("reconvert_dxt3")); }
    reconvert_with_options_fn with_options() const {
        return reinterpret_cast<reconvert_with_options_fn>(symbol("reconvert_with_options"));
    }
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

// An opaque 8 x 8 DXT3 texture whose four blocks hold the same colours.
converter::test::Bytes small_dxt3(uint16_t c0, uint16_t c1, uint8_t index) {
    using namespace converter::test;
    DdsFront front;
    front.width = front.height = 8;
    front.pf_fourcc = fourcc("DXT3");
    Bytes file = dds_front(front);
    for (int b = 0; b < 4; ++b) append(file, bc2_block_uniform(15, color_block(c0, c1, index)));
    return file;
}

TEST(HostCall, ConvertsAFileWithANonAsciiName) {
    using namespace converter::test;
    const Bytes file = small_dxt3(0xF800, 0x07E0, 2);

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
    const std::u16string folder = name != nullptr ? converter::test::u16(name) : std::u16string();
    std::free(name);
    return folder;
#endif
}

// Textures far deeper than the 260 units of a plain Windows path, given by their plain full paths.
// Six folders of 57 characters below the working folder (more than a plain path may hold), made if missing; empty
// when one cannot be made.
std::u16string deep_folder(const std::string& prefix, char16_t separator) {
    std::u16string folder = current_folder();
    for (int level = 0; level < 6 && !folder.empty(); ++level) {
        folder += separator;
        folder += converter::test::u16(prefix + std::to_string(level) + "-" + std::string(50, char('a' + level)));
        if (!make_folder(folder)) folder.clear();
    }
    return folder;
}

TEST(HostCall, ConvertsTexturesDeeperThanThePlainPathLimit) {
    using namespace converter::test;
    const Bytes file = small_dxt3(0x001F, 0xFFE0, 1);

#if defined(_WIN32)
    const char16_t separator = u'\\';
#else
    const char16_t separator = u'/';
#endif
    const std::u16string folder = deep_folder("host-deep-", separator);
    ASSERT_FALSE(folder.empty());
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

// Files for the options export: a name and its bytes, written in the working folder and read back.
struct HostFile {
    std::string name;
    HostFile(std::string n, const converter::test::Bytes& bytes) : name(std::move(n)) {
        EXPECT_TRUE(converter::test::write_file(name, bytes));
    }
    ~HostFile() { std::remove(name.c_str()); }
    std::u16string path() const { return converter::test::u16(name); }
    converter::test::Bytes bytes() const { return converter::test::read_file(name); }
};

// A 4x4 texture of one block in the given legacy FourCC, or in the DX10 header with the given DXGI format.
converter::test::Bytes one_block_file(const char* fourcc, uint32_t dxgi, const converter::test::Bytes& block) {
    using namespace converter::test;
    DdsFront front;
    std::memcpy(&front.pf_fourcc, fourcc, 4);
    front.dxgi_format = dxgi;
    Bytes file = dds_front(front);
    append(file, block);
    return file;
}

TEST(HostCall, OptionsRecordsHaveOneLayoutInCAndCpp) {
    const size_t layout[] = {sizeof(reconvert_options),
                             offsetof(reconvert_options, flags),
                             offsetof(reconvert_options, encoder),
                             offsetof(reconvert_options, threads),
                             offsetof(reconvert_options, report),
                             sizeof(reconvert_report),
                             offsetof(reconvert_report, detail),
                             offsetof(reconvert_report, target_format),
                             offsetof(reconvert_report, array_size),
                             offsetof(reconvert_report, exact),
                             offsetof(reconvert_report, misc_flags),
                             offsetof(reconvert_options, max_size),
                             offsetof(reconvert_report, size_limit),
                             offsetof(reconvert_report, size_after),
                             offsetof(reconvert_options, output_path),
                             offsetof(reconvert_options, min_psnr_db),
                             offsetof(reconvert_report, rgb_psnr_db)};
    for (int i = 0; i < static_cast<int>(sizeof layout / sizeof layout[0]); ++i)
        EXPECT_EQ(c_record_layout(i), layout[i]) << "entry " << i;
    // The layout every host relies on (64-bit): the first member is the size, the report pointer is 8-aligned.
    EXPECT_EQ(sizeof(reconvert_options), 48u);
    EXPECT_EQ(offsetof(reconvert_options, min_psnr_db), 40u);
    EXPECT_EQ(offsetof(reconvert_options, max_size), 24u);
    EXPECT_EQ(offsetof(reconvert_options, output_path), 32u);
    EXPECT_EQ(sizeof(reconvert_report), 84u);
    EXPECT_EQ(offsetof(reconvert_report, size_limit), 52u);
    EXPECT_EQ(offsetof(reconvert_report, rgb_psnr_db), 80u);
}

// A host in C calls the options export found in the loaded library: the policy, exact transcoding, sRGB kept,
// the report, and with RECONVERT_REENCODE the very bytes of reconvert_dxt3.
TEST(HostCall, OptionsExportFromAHostWrittenInC) {
    using namespace converter::test;
    Library library;
    reconvert_dxt3_fn dxt3 = library.function();
    reconvert_with_options_fn with_options = library.with_options();
    ASSERT_NE(dxt3, nullptr);
    ASSERT_NE(with_options, nullptr);

    const Bytes bc5_block = {0x10, 0xF0, 0, 0, 0, 0, 0, 0, 0xF0, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // c0 < c1: the transcode swaps the endpoints and remaps the indices.
    const Bytes colour = color_block(0x07E0, 0xF81F, 2);
    // The colour block behind an alpha block.
    const auto with_colour = [&](Bytes alpha_block) {
        for (uint8_t b : colour) alpha_block.push_back(b);
        return alpha_block;
    };
    const Bytes dxt3_block = with_colour(Bytes(8, 0xFF));  // every 4-bit alpha 15
    const Bytes swapped = {0x1F, 0xF8, 0xE0, 0x07, 0xFF, 0xFF, 0xFF, 0xFF};  // every index 2 becomes 3

    struct Case {
        const char* what;
        Bytes file;
        uint32_t flags;
        int32_t status;
        uint32_t detail, target, exact;
        Bytes blocks;  // the BC1 data written, empty when the file is left alone
    };
    const Case cases[] = {
        {"BC5, by default", one_block_file("ATI2", 0, bc5_block), 0, RECONVERT_STATUS_SKIPPED_POLICY,
         RECONVERT_DETAIL_POLICY_BC5, 0, 0, {}},
        {"BC4, by default", one_block_file("ATI1", 0, Bytes(bc5_block.begin(), bc5_block.begin() + 8)), 0,
         RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC4, 0, 0, {}},
        {"BC1 with a transparent texel, by default", one_block_file("DXT1", 0, color_block(0x001F, 0xF800, 3)), 0,
         RECONVERT_STATUS_ALREADY_BC1, RECONVERT_DETAIL_ALREADY_BC1, 0, 0, {}},
        {"opaque DXT3, by default", one_block_file("DXT3", 0, dxt3_block), 0, 0, RECONVERT_DETAIL_CONVERTED, 71, 1,
         swapped},
        {"opaque sRGB BC3", one_block_file("DX10", 78, with_colour({255, 255, 0, 0, 0, 0, 0, 0})), 0, 0,
         RECONVERT_DETAIL_CONVERTED, 72, 1, swapped},
        {"opaque DXT3, dry run", one_block_file("DXT3", 0, dxt3_block), RECONVERT_DRY_RUN, 0,
         RECONVERT_DETAIL_WOULD_CONVERT, 71, 1, {}},
        {"real alpha", one_block_file("DXT3", 0, with_colour(Bytes(8, 0xEE))), 0, 0, RECONVERT_DETAIL_ALPHA, 0, 0,
         {}},
    };
    for (const Case& c : cases) {
        HostFile file("host-options.dds", c.file);
        reconvert_report report;
        EXPECT_EQ(c_call_with_options(with_options, file.path().c_str(), c.flags, 0, &report), c.status) << c.what;
        EXPECT_EQ(report.size, sizeof report) << c.what;
        EXPECT_EQ(report.detail, c.detail) << c.what;
        EXPECT_EQ(report.target_format, c.target) << c.what;
        EXPECT_EQ(report.exact, c.exact) << c.what;
        EXPECT_EQ(report.width, 4u) << c.what;
        const Bytes after = file.bytes();
        if (c.blocks.empty()) {
            EXPECT_EQ(after, c.file) << c.what << ": left byte for byte";
            continue;
        }
        const size_t header = c.target == 72 ? 148 : 128;
        ASSERT_EQ(after.size(), header + 8) << c.what;
        EXPECT_EQ(get32(after, 84), fourcc(c.target == 72 ? "DX10" : "DXT1")) << c.what;
        EXPECT_EQ(Bytes(after.begin() + header, after.end()), c.blocks) << c.what;
    }

    // Null options, and RECONVERT_REENCODE with every format included: reconvert_dxt3's statuses and bytes.
    for (const Bytes& source : {one_block_file("ATI2", 0, bc5_block), one_block_file("DXT3", 0, dxt3_block),
                                one_block_file("DXT1", 0, color_block(0xF800, 0x001F, 1))}) {
        HostFile expected("host-expected.dds", source);
        HostFile none("host-none.dds", source);
        HostFile reencoded("host-reencoded.dds", source);
        const int32_t status = dxt3(expected.path().c_str());
        EXPECT_EQ(with_options(none.path().c_str(), nullptr), status);
        reconvert_report report;
        EXPECT_EQ(c_call_with_options(with_options, reencoded.path().c_str(),
                                      RECONVERT_REENCODE | RECONVERT_INCLUDE_BC1 | RECONVERT_INCLUDE_BC4 |
                                          RECONVERT_INCLUDE_BC5 | RECONVERT_INCLUDE_BC6H,
                                      0, &report),
                  status);
        EXPECT_NE(expected.bytes(), source);
        EXPECT_EQ(none.bytes(), expected.bytes());
        EXPECT_EQ(reencoded.bytes(), expected.bytes());
        EXPECT_EQ(report.exact, 0u);
    }
    EXPECT_EQ(with_options(nullptr, nullptr), RECONVERT_STATUS_LOAD_FAILED);
}

// The size limit from a host in C: a BC7 texture (left alone by the format policy otherwise) loses its largest levels
// byte for byte; an opaque DXT3 loses them and becomes BC1 in the same write; one without mips is left (status 7);
// a record of the older size (without max_size) has no limit.
TEST(HostCall, TheSizeLimitFromAHostWrittenInC) {
    using namespace converter::test;
    Library library;
    reconvert_with_options_fn with_options = library.with_options();
    ASSERT_NE(with_options, nullptr);
    const auto chain = [](const char* four_cc, uint32_t dxgi, uint32_t side, uint32_t levels) {
        DdsFront front;
        std::memcpy(&front.pf_fourcc, four_cc, 4);
        front.dxgi_format = dxgi;
        front.width = front.height = side;
        front.mips = levels;
        Bytes file = dds_front(front);
        for (uint32_t m = 0; m < levels; ++m) {
            const uint32_t s = std::max(1u, side >> m), blocks = std::max(1u, s / 4) * std::max(1u, s / 4);
            for (uint32_t b = 0; b < blocks; ++b) {
                Bytes block = dxgi == 98 ? Bytes(16, uint8_t(m * 16 + b)) : bc2_block_uniform(15, color_block(uint16_t(0x8000 + b), 0x0841, 1));
                if (dxgi == 98) block[0] = 0x40;  // BC7 mode 6
                append(file, block);
            }
        }
        return file;
    };
    const Bytes bc7 = chain("DX10", 98, 32, 6);
    {
        HostFile file("host-limit.dds", bc7);
        reconvert_report report;
        EXPECT_EQ(c_call_with_options(with_options, file.path().c_str(), 0, 8, &report), 0);
        EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_RESIZED));
        EXPECT_EQ(report.size_limit, uint32_t(RECONVERT_LIMIT_DROPPED));
        EXPECT_EQ(report.levels_dropped, 2u);
        EXPECT_EQ(report.width_after, 8u);
        EXPECT_EQ(report.height_after, 8u);
        EXPECT_EQ(report.mip_levels_after, 4u);
        EXPECT_EQ(report.target_format, 98u);
        const Bytes after = file.bytes();
        ASSERT_EQ(after.size(), report.size_after);
        // The kept levels are the source's bytes from level 2 on: 32x32 and 16x16 are 64 + 16 blocks.
        EXPECT_EQ(Bytes(after.begin() + 148, after.end()), Bytes(bc7.begin() + 148 + 80 * 16, bc7.end()));
    }
    {
        HostFile file("host-limit.dds", chain("DXT3", 0, 16, 5));
        reconvert_report report;
        EXPECT_EQ(c_call_with_options(with_options, file.path().c_str(), 0, 4, &report), 0);
        EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED));
        EXPECT_EQ(report.levels_dropped, 2u);
        EXPECT_EQ(report.target_format, 71u);
        const Bytes after = file.bytes();
        EXPECT_EQ(get32(after, 84), fourcc("DXT1"));
        EXPECT_EQ(get32(after, 16), 4u);
        EXPECT_EQ(after.size(), 128u + 8 * 3);  // 4x4, 2x2 and 1x1: one block each
    }
    {
        const Bytes flat = chain("DX10", 98, 32, 1);
        HostFile file("host-limit.dds", flat);
        reconvert_report report;
        EXPECT_EQ(c_call_with_options(with_options, file.path().c_str(), 0, 8, &report),
                  RECONVERT_STATUS_SIZE_NOT_REACHED);
        EXPECT_EQ(report.size_limit, uint32_t(RECONVERT_LIMIT_NO_MIPS));
        EXPECT_EQ(file.bytes(), flat);
    }
    {
        // A record of the size before max_size: no limit, the DXT3 texture is converted whole.
        HostFile file("host-limit.dds", chain("DXT3", 0, 16, 5));
        reconvert_report report{};
        report.size = sizeof report;
        reconvert_options options{};
        options.size = offsetof(reconvert_options, max_size);
        options.max_size = 4;  // beyond the record's size: not read
        options.report = &report;
        EXPECT_EQ(with_options(file.path().c_str(), &options), 0);
        EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED));
        EXPECT_EQ(report.levels_dropped, 0u);
        EXPECT_EQ(report.width_after, 16u);
        EXPECT_EQ(report.mip_levels_after, 5u);
    }
}

// An output path from a host: the result goes there and the source is only read (bytes and time kept); a file
// already there is left (status 4, "the file exists") unless RECONVERT_REPLACE_OUTPUT; a deep output path works.
TEST(HostCall, AnOutputPathLeavesTheSourceAsItIs) {
    using namespace converter::test;
    Library library;
    reconvert_with_options_fn with_options = library.with_options();
    ASSERT_NE(with_options, nullptr);
    const Bytes source_bytes = one_block_file("DXT3", 0, [] {
        Bytes b(8, 0xFF);
        for (uint8_t v : color_block(0x07E0, 0xF81F, 2)) b.push_back(v);
        return b;
    }());
    HostFile expected("host-output-expected.dds", source_bytes);
    reconvert_options defaults{};
    defaults.size = sizeof defaults;
    EXPECT_EQ(with_options(expected.path().c_str(), &defaults), 0);  // what an in-place run writes

    HostFile source("host-output-source.dds", source_bytes);
    const auto modified = std::filesystem::last_write_time(source.name);
    // The output deeper than the plain path limit, made and read with the host system's own calls.
#if defined(_WIN32)
    const char16_t separator = u'\\';
#else
    const char16_t separator = u'/';
#endif
    const std::u16string folder = deep_folder("host-output-", separator);
    ASSERT_FALSE(folder.empty());
    const std::u16string out16 = folder + separator + u"out.dds";
    const auto read_out = [&]() {
        Bytes data(4096);
        FILE* f = open_utf16(out16, "rb");
        data.resize(f == nullptr ? 0 : std::fread(data.data(), 1, data.size(), f));
        if (f != nullptr) std::fclose(f);
        return data;
    };
    const auto call = [&](uint32_t flags, reconvert_report& report) {
        report = reconvert_report{};
        report.size = sizeof report;
        reconvert_options options{};
        options.size = sizeof options;
        options.flags = flags;
        options.report = &report;
        options.output_path = out16.c_str();
        return with_options(source.path().c_str(), &options);
    };
    reconvert_report report;
    // Replacing: the deep folder may hold the output of an earlier run of this test.
    EXPECT_EQ(call(RECONVERT_REPLACE_OUTPUT, report), 0);
    EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED));
    EXPECT_EQ(read_out(), expected.bytes());
    EXPECT_EQ(source.bytes(), source_bytes);
    EXPECT_EQ(std::filesystem::last_write_time(source.name), modified);
    // Already there: left unless asked.
    FILE* f = open_utf16(out16, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("abc", 1, 3, f);
    std::fclose(f);
    EXPECT_EQ(call(0, report), RECONVERT_STATUS_SAVE_FAILED);
    EXPECT_EQ(uint32_t(report.hresult), 0x80070050u);
    EXPECT_EQ(read_out(), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(call(RECONVERT_REPLACE_OUTPUT, report), 0);
    EXPECT_EQ(read_out(), expected.bytes());
    EXPECT_EQ(source.bytes(), source_bytes);

    // The source itself as the output, replacing allowed: refused, and the source stays as it was.
    reconvert_options options{};
    options.size = sizeof options;
    options.flags = RECONVERT_REPLACE_OUTPUT;
    report = reconvert_report{};
    report.size = sizeof report;
    options.report = &report;
    const std::u16string itself = source.path();
    options.output_path = itself.c_str();
    EXPECT_EQ(with_options(itself.c_str(), &options), RECONVERT_STATUS_SAVE_FAILED);
    EXPECT_EQ(uint32_t(report.hresult), 0x80070005u);
    EXPECT_EQ(source.bytes(), source_bytes);
    EXPECT_EQ(std::filesystem::last_write_time(source.name), modified);
}

// A texture large enough for the job to share its blocks with the library's worker threads.
converter::test::Bytes large_texture() {
    using namespace converter::test;
    DdsFront front;
    front.width = front.height = 512;
    front.mips = 10;
    front.pf_fourcc = fourcc("DXT3");
    Bytes file = dds_front(front);
    uint32_t blocks = 0;
    for (uint32_t m = 0; m < 10; ++m) blocks += ((std::max(1u, 512u >> m) + 3) / 4) * ((std::max(1u, 512u >> m) + 3) / 4);
    for (uint32_t b = 0; b < blocks; ++b)
        append(file, bc2_block_uniform(15, color_block(uint16_t(0xF800 | (b & 0x7FF)), 0x001F, uint8_t(b & 3))));
    return file;
}

// Loading, calling and unloading over and over while the library's workers are still parked from the last call:
// nothing hangs or crashes, every call converts. Then the workers are seen to end by themselves, and on Windows the
// library to leave the process only with them (a worker that outlived its module would crash the process when it
// wakes), and it loads and converts again afterwards.
TEST(HostCall, LoadCallUnloadInALoopWithTheWorkersAlive) {
    using namespace converter::test;
    const Bytes file = large_texture();
    const int threads_before = threads_in_process();
    ASSERT_GT(threads_before, 0);
    for (int round = 0; round < 25; ++round) {
        ASSERT_TRUE(write_file("host-loop.dds", file));
        Library library;
        ASSERT_NE(library.handle, nullptr) << "round " << round;
        reconvert_dxt3_fn reconvert = library.function();
        ASSERT_NE(reconvert, nullptr);
        ASSERT_EQ(reconvert(u"host-loop.dds"), 0) << "round " << round;
        ASSERT_EQ(get32(read_file("host-loop.dds"), 84), fourcc("DXT1")) << "round " << round;
        if (round == 0) {
            EXPECT_GT(threads_in_process(), threads_before) << "the call started no worker";
        }
    }
    // Not a timing test: a generous bound on workers that end after a short idle time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto settled = [&] {
#if defined(_WIN32)
        std::wstring name;
        for (const char* c = CONVERTER_LIBRARY_NAME; *c; ++c) name += static_cast<wchar_t>(*c);
        if (GetModuleHandleW(name.c_str()) != nullptr) return false;
#endif
        return threads_in_process() <= threads_before;
    };
    while (!settled() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(settled()) << threads_in_process() << " threads, " << threads_before << " before";
    // Past the workers' idle time once more with the library unloaded: any thread left in it would crash now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_LE(threads_in_process(), threads_before);

    ASSERT_TRUE(write_file("host-loop.dds", file));
    {
        Library library;
        reconvert_dxt3_fn reconvert = library.function();
        ASSERT_NE(reconvert, nullptr);
        EXPECT_EQ(reconvert(u"host-loop.dds"), 0);
    }
    std::remove("host-loop.dds");
}

}  // namespace
