/*
 * Saves surface sets as DDS files and judges the result from the raw bytes, from loading the file
 * again and from what is left in the folder. The shape table drives both the plain and the sRGB
 * run, so one row carries the expectations of two tests. Where a limit, a mount or the user has to
 * change, the save runs in a forked child, which leaves the test process as it was and sends its
 * outcome back as a string. Those tests put a small original in place before the fault, except
 * that the small file system must be mounted before anything is written to it.
 */
#include "dds/dds.h"

#include "support/dds_file.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::get32;

// A BC1 set of the given shape whose every byte is different from its neighbours.
void make_bc1_set(SurfaceSet& set, uint32_t dimension, uint64_t width, uint64_t height, uint64_t depth,
                  uint64_t array_size, uint64_t mips, uint32_t misc = 0) {
    // The set comes back through a parameter because ASSERT_EQ can only be used in a function that
    // returns void.
    TextureInfo info;
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.array_size = array_size;
    info.mip_levels = mips;
    info.misc_flags = misc;
    info.format = DXGI_FORMAT_BC1_UNORM;
    info.dimension = dimension;
    ASSERT_EQ(set.initialise(info), S_OK);
    // 131 is odd, so the 256 values within a page of 256 bytes are all different, and adding i >>
    // 8 shifts each following page by one. Byte 0 is 0 and byte 256 is 1, so data misplaced by a
    // whole page is noticed too. The pattern repeats after 65536 bytes.
    for (uint64_t i = 0; i < set.buffer_size; ++i) set.buffer[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
}

// The save takes a UTF-16 path, so the narrow name is converted here. It also takes the records,
// their count and the info separately, which is why the failure test calls save_dds_file directly
// to pass ones that disagree.
HRESULT save(const SurfaceSet& set, const std::string& name) {
    return save_dds_file(set.surfaces, set.surface_count, set.info, test::u16(name).c_str());
}

// One texture shape with the header it must produce. The first group of fields feeds make_bc1_set
// and the reload check, the second is compared with the words of the file.
struct ShapeCase {
    const char* what;
    uint32_t dimension;
    uint64_t width, height, depth, array_size, mips;
    uint32_t misc;
    // Expected header
    uint32_t header_size, flags, caps, caps2, linear_size;
    // Rows with a 128-byte header leave these at 0 and the plain run does not compare them. The
    // sRGB run needs the extension for every row, so it works its values out from the shape
    // instead.
    uint32_t dx10_dimension, dx10_misc, dx10_array;  // extension only
    uint64_t file_size;                              // 0: not checked
};

// A BC1 block is 8 bytes for 4x4 pixels, and a smaller level still takes one whole block. The
// linear size covers one slice of the top level: 256x256 gives 64 * 64 * 8 = 32768, and the volume
// gives 16 * 16 * 8 = 2048 whatever its depth. In the file size a volume's depth halves with each
// level, hence 2048 * 16 + 512 * 8 and so on. One item or one cube fits the 128-byte header; more
// of either need 148 bytes, where cubes are counted whole, so 12 faces are written as 2.
const ShapeCase shape_cases[] = {
    {"2-D 256x256, 9 levels", texture_2d, 256, 256, 1, 1, 9, 0, 128, 0xA1007, 0x401008, 0, 32768, 0, 0, 0, 43832},
    {"2-D, 1 level", texture_2d, 16, 8, 1, 1, 1, 0, 128, 0xA1007, 0x1000, 0, 64, 0, 0, 0, 128 + 64},
    {"2-D 2x2", texture_2d, 2, 2, 1, 1, 1, 0, 128, 0xA1007, 0x1000, 0, 8, 0, 0, 0, 136},
    {"2-D 1x1", texture_2d, 1, 1, 1, 1, 1, 0, 128, 0xA1007, 0x1000, 0, 8, 0, 0, 0, 136},
    {"cube map, 1 level", texture_2d, 8, 8, 1, 6, 1, misc_texture_cube, 128, 0xA1007, 0x1008, 0xFE00, 32, 0, 0, 0,
     128 + 6 * 32},
    {"cube map, 3 levels", texture_2d, 16, 16, 1, 6, 3, misc_texture_cube, 128, 0xA1007, 0x401008, 0xFE00, 128, 0, 0,
     0, 128 + 6 * (128 + 32 + 8)},
    {"2-D array of 4", texture_2d, 8, 4, 1, 4, 2, 0, 148, 0xA1007, 0x401008, 0, 16, 3, 0, 4, 148 + 4 * (16 + 8)},
    {"two cube maps", texture_2d, 4, 4, 1, 12, 1, misc_texture_cube, 148, 0xA1007, 0x1008, 0xFE00, 8, 3, 4, 2,
     148 + 12 * 8},
    {"volume 64x64x16, 4 levels", texture_3d, 64, 64, 16, 1, 4, 0, 128, 0x8A1007, 0x401008, 0x200000, 2048, 0, 0, 0,
     128 + 2048 * 16 + 512 * 8 + 128 * 4 + 32 * 2},
    {"1-D, 1 item", texture_1d, 32, 1, 1, 1, 6, 0, 128, 0xA1007, 0x401008, 0, 64, 0, 0, 0,
     128 + 64 + 32 + 16 + 8 + 8 + 8},
    {"1-D array of 3", texture_1d, 8, 1, 1, 3, 1, 0, 148, 0xA1007, 0x1000, 0, 16, 2, 0, 3, 148 + 3 * 16},
};

// Loads the saved file back: the format and dimension given, the case's shape, and the set's bytes.
void expect_reloads_as_saved(const std::string& name, const SurfaceSet& set, const ShapeCase& c, PixelFormat format,
                             uint32_t dimension) {
    SurfaceSet back;
    // Fatal, because the checks below mean nothing if nothing was loaded.
    ASSERT_EQ(load_dds_file(test::u16(name).c_str(), back), S_OK) << c.what;
    EXPECT_EQ(back.info.format, format) << c.what;
    EXPECT_EQ(back.info.dimension, dimension) << c.what;
    EXPECT_EQ(back.info.width, c.width) << c.what;
    EXPECT_EQ(back.info.height, c.height) << c.what;
    EXPECT_EQ(back.info.depth, c.depth) << c.what;
    EXPECT_EQ(back.info.array_size, c.array_size) << c.what;
    EXPECT_EQ(back.info.mip_levels, c.mips) << c.what;
    EXPECT_EQ(back.info.misc_flags, c.misc) << c.what;
    // The sizes must agree before the bytes are compared: this form of std::equal takes its length
    // from the saved buffer alone and would read past the end of a shorter one.
    ASSERT_EQ(back.buffer_size, set.buffer_size) << c.what;
    EXPECT_TRUE(std::equal(set.buffer, set.buffer + set.buffer_size, back.buffer)) << c.what;
}

TEST(DdsSave, EveryBc1ShapeGetsItsHeaderAndReloadsUnchanged) {
    const std::string folder = test::fresh_test_folder("save_");
    for (const ShapeCase& c : shape_cases) {
        SurfaceSet set;
        make_bc1_set(set, c.dimension, c.width, c.height, c.depth, c.array_size, c.mips, c.misc);
        // Every row saves to the same name, so from the second row on the save replaces an
        // existing file. The second file is much shorter than the first, 192 bytes after 43832,
        // and the size check would notice a leftover tail.
        const std::string name = folder + "/shape.dds";
        ASSERT_EQ(save(set, name), S_OK) << c.what;

        const Bytes file = test::read_file(name);
        // Must stay ahead of the reads at fixed offsets and of the pixel comparison, which rely on
        // the file being this long.
        ASSERT_EQ(file.size(), c.header_size + set.buffer_size) << c.what;
        if (c.file_size) {
            EXPECT_EQ(file.size(), c.file_size) << c.what;
        }
        EXPECT_EQ(get32(file, 0), 0x20534444u) << c.what;
        // Offsets count from the start of the file, so the four bytes at 0 are included: 4 + 124
        // makes the 128 bytes of the short header.
        EXPECT_EQ(get32(file, 4), 124u) << c.what;
        EXPECT_EQ(get32(file, 8), c.flags) << c.what;
        EXPECT_EQ(get32(file, 12), c.dimension == texture_1d ? 1u : c.height) << c.what;
        EXPECT_EQ(get32(file, 16), c.width) << c.what;
        EXPECT_EQ(get32(file, 20), c.linear_size) << c.what;
        EXPECT_EQ(get32(file, 24), c.dimension == texture_3d ? c.depth : 1u) << c.what;
        EXPECT_EQ(get32(file, 28), c.mips) << c.what;
        EXPECT_EQ(get32(file, 76), 32u) << c.what;
        EXPECT_EQ(get32(file, 80), 0x4u) << c.what;
        // The FourCC tells a reader which header it has: DXT1 means that pixels start at 128, DX10
        // that the 20-byte extension comes first and pixels start at 148.
        EXPECT_EQ(get32(file, 84), test::fourcc(c.header_size == 148 ? "DX10" : "DXT1")) << c.what;
        EXPECT_EQ(get32(file, 108), c.caps) << c.what;
        EXPECT_EQ(get32(file, 112), c.caps2) << c.what;
        // Together with the single checks above, these three loops cover every 32-bit word of the
        // first 128 bytes, so a stray value in an unused field fails the test.
        for (size_t at = 32; at < 76; at += 4) EXPECT_EQ(get32(file, at), 0u) << c.what << " reserved " << at;
        for (size_t at = 88; at < 108; at += 4) EXPECT_EQ(get32(file, at), 0u) << c.what << " masks " << at;
        for (size_t at = 116; at < 128; at += 4) EXPECT_EQ(get32(file, at), 0u) << c.what << " caps3.. " << at;
        if (c.header_size == 148) {
            EXPECT_EQ(get32(file, 128), 71u) << c.what;
            EXPECT_EQ(get32(file, 132), c.dx10_dimension) << c.what;
            EXPECT_EQ(get32(file, 136), c.dx10_misc) << c.what;
            EXPECT_EQ(get32(file, 140), c.dx10_array) << c.what;
            EXPECT_EQ(get32(file, 144), 0u) << c.what;
        }
        // Storage order is buffer order, so the pixel data is the buffer as it stands.
        EXPECT_TRUE(std::equal(set.buffer, set.buffer + set.buffer_size, file.begin() + c.header_size)) << c.what;

        // A legacy header cannot say 1-D: a single 1-D texture comes back as a 2-D one of height 1.
        const bool plain_1d = c.dimension == texture_1d && c.header_size == 128;
        expect_reloads_as_saved(name, set, c, DXGI_FORMAT_BC1_UNORM, plain_1d ? uint32_t(texture_2d) : c.dimension);
    }
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

// The legacy FourCC has no sRGB form: an sRGB texture of any shape takes the extension, whose dxgiFormat then says
// BC1_UNORM_SRGB, and loads back as exactly that with its shape (a single 1-D texture even stays 1-D).
TEST(DdsSave, EverySrgbShapeTakesTheExtensionAndReloadsAsSrgb) {
    const std::string folder = test::fresh_test_folder("save_");
    for (const ShapeCase& c : shape_cases) {
        SurfaceSet set;
        make_bc1_set(set, c.dimension, c.width, c.height, c.depth, c.array_size, c.mips, c.misc);
        // The set was laid out as BC1_UNORM. The sRGB form has the same block size, so relabelling
        // is enough, but the format is held twice, in the info and in each surface record, and
        // both are changed to agree.
        set.info.format = DXGI_FORMAT_BC1_UNORM_SRGB;
        for (uint64_t i = 0; i < set.surface_count; ++i) set.surfaces[i].format = DXGI_FORMAT_BC1_UNORM_SRGB;
        const std::string name = folder + "/srgb.dds";
        ASSERT_EQ(save(set, name), S_OK) << c.what;

        const Bytes file = test::read_file(name);
        // The table's header_size and file_size do not apply here, since even a row listed with
        // 128 bytes gets the extension. Its flags, linear size and caps do still hold.
        ASSERT_EQ(file.size(), 148 + set.buffer_size) << c.what;
        EXPECT_EQ(get32(file, 8), c.flags) << c.what;
        EXPECT_EQ(get32(file, 20), c.linear_size) << c.what;
        EXPECT_EQ(get32(file, 84), test::fourcc("DX10")) << c.what;
        EXPECT_EQ(get32(file, 108), c.caps) << c.what;
        EXPECT_EQ(get32(file, 112), c.caps2) << c.what;
        const bool cube = (c.misc & misc_texture_cube) != 0;
        EXPECT_EQ(get32(file, 128), 72u) << c.what;
        EXPECT_EQ(get32(file, 132), c.dimension) << c.what;
        EXPECT_EQ(get32(file, 136), c.misc) << c.what;
        // The set counts faces and the file counts cubes: 6 faces are written as 1 and 12 as 2.
        // Other shapes write their item count unchanged.
        EXPECT_EQ(get32(file, 140), cube ? c.array_size / 6 : c.array_size) << c.what;
        EXPECT_EQ(get32(file, 144), 0u) << c.what;
        EXPECT_TRUE(std::equal(set.buffer, set.buffer + set.buffer_size, file.begin() + 148)) << c.what;

        expect_reloads_as_saved(name, set, c, DXGI_FORMAT_BC1_UNORM_SRGB, c.dimension);
    }
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

TEST(DdsSave, HeaderCarriesNoAlphaModeAndRefusesWhatItCannotDescribe) {
    uint8_t header[148];
    uint32_t size = 0;
    TextureInfo info;
    info.width = info.height = 4;
    info.depth = 1;
    // Two items force the extension. The last word, at 144, exists only in that form, and it is
    // the one examined below.
    info.array_size = 2;
    info.mip_levels = 1;
    info.misc_flags2 = 2;  // premultiplied
    info.format = DXGI_FORMAT_BC1_UNORM;
    info.dimension = texture_2d;
    ASSERT_EQ(encode_dds_header(info, header, size), S_OK);
    EXPECT_EQ(size, 148u);
    uint32_t misc2;
    // Copied out because the header is a plain byte array, which may not be read through a
    // uint32_t pointer.
    std::memcpy(&misc2, header + 144, 4);
    EXPECT_EQ(misc2, 0u);

    // The change is a plain function pointer, so the lambdas in the table cannot capture anything.
    // Each is applied to a fresh copy of the valid info, which keeps one case from affecting the
    // next.
    struct Case {
        const char* what;
        void (*change)(TextureInfo&);
        HRESULT expected;
    };
    // 1 << 32 is the first value that does not fit a 32-bit field, and cutting it down would leave
    // 0. In the pitch case width and height both fit, but they give 2^30 blocks each way, so the
    // slice is 2^30 * 2^30 * 8 = 2^63 bytes, too large for the linear size field. That is reported
    // as E_FAIL, while the oversized fields give E_INVALIDARG.
    const Case cases[] = {
        {"width above 32 bits", [](TextureInfo& i) { i.width = uint64_t(1) << 32; }, E_INVALIDARG},
        {"depth above 32 bits",
         [](TextureInfo& i) {
             i.dimension = texture_3d;
             // The base info has two items, and a volume with two items is refused for that alone.
             // One item leaves the depth as the only thing wrong.
             i.array_size = 1;
             i.depth = uint64_t(1) << 32;
         },
         E_INVALIDARG},
        {"mip count above 32 bits", [](TextureInfo& i) { i.mip_levels = uint64_t(1) << 32; }, E_INVALIDARG},
        {"array size above 32 bits", [](TextureInfo& i) { i.array_size = uint64_t(1) << 32; }, E_INVALIDARG},
        {"pitch above 32 bits", [](TextureInfo& i) { i.width = i.height = 0xFFFFFFFF; }, E_FAIL},
        {"unknown dimension", [](TextureInfo& i) { i.dimension = 5; }, E_FAIL},
        {"neither BC1 nor BC3", [](TextureInfo& i) { i.format = DXGI_FORMAT_BC2_UNORM; }, E_INVALIDARG},
        {"BC1 typeless (no colour encoding to write)", [](TextureInfo& i) { i.format = DXGI_FORMAT_BC1_TYPELESS; },
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        TextureInfo changed = info;
        c.change(changed);
        EXPECT_EQ(encode_dds_header(changed, header, size), c.expected) << c.what;
    }
}

// A failing save reports its fault and leaves whatever was at the path byte for byte, with no temporary behind.
TEST(DdsSave, FailedSaveKeepsTheOriginalAndLeavesNoTemporary) {
    const std::string folder = test::fresh_test_folder("save_");
    const std::string name = folder + "/original.dds";
    const Bytes original = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
    ASSERT_TRUE(test::write_file(name, original));

    SurfaceSet set;
    make_bc1_set(set, texture_2d, 64, 64, 1, 1, 7);
    struct Case {
        const char* what;
        std::vector<Surface> surfaces;
        TextureInfo info;
        HRESULT expected;
    };
    // The faults go into copies of the records, so the set itself stays valid for the save at the
    // end that has to succeed.
    std::vector<Surface> all(set.surfaces, set.surfaces + set.surface_count);
    std::vector<Surface> hole = all;
    hole[4].pixels = nullptr;  // several surfaces are written before this one
    std::vector<Surface> too_few(all.begin(), all.end() - 1);
    std::vector<Surface> wrong_size = all;
    // One BC1 block too many: level 2 is 16x16, so its slice grows from 128 to 136 bytes and no
    // longer matches what the info implies.
    wrong_size[2].slice_pitch += 8;
    // Only the description changes here. The surfaces passed with it are the full, valid list.
    TextureInfo volume_array = set.info;
    volume_array.dimension = texture_3d;
    volume_array.array_size = 2;
    const Case cases[] = {
        {"a surface without pixels", hole, set.info, E_POINTER},
        {"too few surfaces", too_few, set.info, E_FAIL},
        {"a surface record of the wrong size", wrong_size, set.info, E_FAIL},
        {"volume with two items", all, volume_array, E_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(save_dds_file(c.surfaces.data(), c.surfaces.size(), c.info, test::u16(name).c_str()), c.expected)
            << c.what;
        // Checked after each case, so that damage is reported under the case that caused it.
        EXPECT_EQ(test::read_file(name), original) << c.what;
        EXPECT_TRUE(test::temporaries_in(folder).empty()) << c.what;
    }
    EXPECT_EQ(save_dds_file(set.surfaces, set.surface_count, set.info, nullptr), E_INVALIDARG);

    // A folder at the path, and a folder that does not exist.
    fs::create_directories(folder + "/a_folder.dds");
    // The expected codes are Windows ones on every platform, so on POSIX the system's error has to
    // be translated before it is returned.
    EXPECT_EQ(save(set, folder + "/a_folder.dds"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(folder + "/a_folder.dds"));
    EXPECT_EQ(save(set, folder + "/missing/x.dds"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(test::temporaries_in(folder).empty());

    // And a save that works replaces the file.
    ASSERT_EQ(save(set, name), S_OK);
    EXPECT_EQ(test::read_file(name).size(), 128 + set.buffer_size);
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

TEST(DdsSave, NonAsciiPathRoundTrips) {
    const std::string folder = test::fresh_test_folder("save_");
    // Accents, CJK and an emoji (a surrogate pair in UTF-16).
    const std::u16string name = test::u16(folder) + u"/t\u00e9xture_\u6f22\u5b57_\U0001F600.dds";
    SurfaceSet set;
    make_bc1_set(set, texture_2d, 8, 8, 1, 1, 2);
    ASSERT_EQ(save_dds_file(set.surfaces, set.surface_count, set.info, name.c_str()), S_OK);
    // Looks the file up through std::filesystem's own conversion of the name, so a file saved
    // under a wrongly converted name would not be found.
    EXPECT_TRUE(fs::exists(fs::path(name)));
    SurfaceSet back;
    ASSERT_EQ(load_dds_file(name.c_str(), back), S_OK);
    ASSERT_EQ(back.buffer_size, set.buffer_size);
    EXPECT_TRUE(std::equal(set.buffer, set.buffer + set.buffer_size, back.buffer));
    // The path exists by now, so this save takes the replacing route, which the first one did not
    // need to.
    ASSERT_EQ(save_dds_file(back.surfaces, back.surface_count, back.info, name.c_str()), S_OK);  // over itself
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

// The temporary's name does not grow with the texture's: the longest name a folder entry may have (255 bytes on
// POSIX, 255 UTF-16 units on Windows) saves, beside its folder's other files or as a bare name in the current folder
// (the test's own, so that no other test's temporaries are seen there).
TEST(DdsSave, TheLongestNamesSaveBecauseTheTemporaryNameIsShortAndFixed) {
    const std::string folder = test::fresh_test_folder("save_");
    // The first two names are exactly 255 characters in their last component: 251 + 4 and 250 + 5.
    // The "../" in front is not part of that component. All three are relative to folder/a, which
    // is made the current folder below.
    struct Case {
        const char* what;
        std::string name;
    } const cases[] = {
        {"255 ASCII characters", std::string("../").append(251, 'n').append(".dds")},
        {"a bare name of 255 characters", std::string(250, 'b').append(".mods")},
        {"a name in a nested folder", "b/c/texture.dds"},
    };
    fs::create_directories(folder + "/a/b/c");
    // The current folder belongs to the whole process, so the old one is kept and put back after
    // the loop.
    const fs::path start = fs::current_path();
    fs::current_path(folder + "/a");
    SurfaceSet set;
    make_bc1_set(set, texture_2d, 16, 16, 1, 1, 3);
    for (const Case& c : cases) {
        // An old file is put there first, so each save has to replace a file with the long name
        // and not merely create it.
        ASSERT_TRUE(test::write_file(c.name, {'o', 'l', 'd'})) << c.what;
        ASSERT_EQ(save(set, c.name), S_OK) << c.what;
        const Bytes file = test::read_file(c.name);
        ASSERT_EQ(file.size(), 128 + set.buffer_size) << c.what;
        EXPECT_TRUE(std::equal(set.buffer, set.buffer + set.buffer_size, file.begin() + 128)) << c.what;
        // A bare name has an empty parent path, which cannot be listed, so "." stands in for it.
        // The other two names give ".." and "b/c".
        const std::string where = fs::path(c.name).parent_path().empty() ? "." : fs::path(c.name).parent_path().string();
        EXPECT_TRUE(test::temporaries_in(where).empty()) << c.what;
    }
    fs::current_path(start);

    // The form is recognised exactly: nothing else passes for a temporary.
    struct Name {
        // An accepted name is "~rcv", 16 lower-case hex digits and ".tmp", 24 characters in all.
        // The refused ones each break one part: upper case, 15 or 17 digits, a "g", another
        // ending, a character in front. The name without its tilde has an extra digit, so it is
        // still 24 long and has to fail on its prefix, not its length.
        const char* name;
        bool temporary;
    } const names[] = {
        {"~rcv0123456789abcdef.tmp", true},   {"~rcvffffffffffffffff.tmp", true},
        {"~rcv0123456789ABCDEF.tmp", false},  {"~rcv0123456789abcde.tmp", false},
        {"~rcv0123456789abcdef0.tmp", false}, {"~rcv0123456789abcdeg.tmp", false},
        {"~rcv0123456789abcdef.dds", false},  {"rcv0123456789abcdef0.tmp", false},
        {"x~rcv0123456789abcdef.tmp", false}, {"texture.dds", false},
        {"texture.dds.0123abcd.reconvert-tmp", false},
    };
    for (const Name& n : names) {
        // The check is made on narrow and on 16-bit characters, and both must give the same
        // answer. The length is passed in, as the functions are given no other end.
        EXPECT_EQ(is_temporary_name(n.name, std::strlen(n.name)), n.temporary) << n.name;
        const std::u16string wide = test::u16(n.name);
        EXPECT_EQ(is_temporary_name(wide.data(), wide.size()), n.temporary) << n.name;
    }
}

#if defined(_WIN32)

TEST(DdsSave, ReadOnlyFileIsNotReplaced) {
    const std::string folder = test::fresh_test_folder("save_");
    const std::string name = folder + "/locked.dds";
    const Bytes original = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(test::write_file(name, original));
    fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);  // the read-only attribute
    SurfaceSet set;
    make_bc1_set(set, texture_2d, 8, 8, 1, 1, 1);
    EXPECT_EQ(save(set, name), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(test::read_file(name), original);
    EXPECT_TRUE(test::temporaries_in(folder).empty());
    // Gives write permission back, so that no read-only file stays behind in the test folder.
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
}

#endif

#if !defined(_WIN32)

// Runs `body` in a child process and returns what it wrote to the pipe (or "crashed").
template <typename Body>
std::string in_child(Body body) {
    // Whatever the body changes, such as limits, mounts, user or the fixture's memory, ends with
    // the child. So does a gtest failure recorded there, which means that the returned string is
    // the only thing a test can judge.
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string answer = body();
        (void)!write(fds[1], answer.data(), answer.size());
        // Leaves without running exit handlers or flushing stdio buffers inherited from the
        // parent, and without going on into the rest of the test run.
        _exit(0);
    }
    // The parent's copy of the write end has to be closed first, or the read loop would never see
    // the end of the pipe. Reading comes before waitpid so that a child with a long answer cannot
    // block on a full pipe while the parent waits for it.
    close(fds[1]);
    std::string answer;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal did not exit normally. Any partial answer is dropped, so it
    // cannot pass for a result.
    if (!WIFEXITED(status)) return "crashed";
    return answer;
}

// Eight upper-case digits, so access denied reads as 80070005. Expected values go through the same
// function, which lets the tests compare whole strings.
std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// The original is a small BC1 file; the new texture is a larger one.
struct FaultFixture {
    std::string folder, name;
    Bytes original;
    SurfaceSet set;
};

void prepare(FaultFixture& f, const std::string& folder) {
    f.folder = folder;
    f.name = folder + "/texture.dds";
    // The original is written by the same save, before any fault is in place. It is 128 + 8 = 136
    // bytes, well under each limit the tests set.
    SurfaceSet small;
    make_bc1_set(small, texture_2d, 4, 4, 1, 1, 1);
    ASSERT_EQ(save(small, f.name), S_OK);
    f.original = test::read_file(f.name);
    make_bc1_set(f.set, texture_2d, 512, 512, 1, 1, 10);  // 174,888 bytes
}

// Whether the original is intact, and what temporaries are left.
std::string inspect(const FaultFixture& f) {
    // Leftover temporaries are added by name, so comparing with exactly " intact" also demands
    // that there are none.
    std::string answer = test::read_file(f.name) == f.original ? " intact" : " CHANGED";
    for (const std::string& t : test::temporaries_in(f.folder)) answer += " left:" + t;
    return answer;
}

// The save's result and what it left, as one string.
std::string save_and_inspect(const FaultFixture& f) { return hex(save(f.set, f.name)) + inspect(f); }

TEST(DdsSaveFaults, WriteFailingPartWayAtTheFileSizeLimit) {
    FaultFixture f;
    prepare(f, test::fresh_test_folder("save_"));
    const std::string answer = in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // so that write() reports EFBIG instead of killing the process
        // The new texture's top level alone is 131072 bytes, so writing runs into the limit part
        // way. The limit holds for the child only.
        rlimit limit{8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("skip: setrlimit");
        return save_and_inspect(f);
    });
    EXPECT_EQ(answer, hex(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)) + " intact");
}

TEST(DdsSaveFaults, FullFileSystem) {
    FaultFixture f;
    const std::string folder = test::fresh_test_folder("save_");
    f.folder = folder;
    // Both the original and the inspection belong inside the child, because the parent never sees
    // the tmpfs. The mounts are made private first, since a new namespace may still pass its
    // mounts on to the old one. 64k holds the small original but not the new texture.
    const std::string answer = in_child([&] {
        // A private mount namespace: the small file system is seen by this child only and vanishes with it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: cannot mount a small tmpfs here");
        prepare(f, folder);
        return save_and_inspect(f);
    });
    if (answer.rfind("skip", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, hex(HRESULT_FROM_WIN32(112)) + " intact");
}

TEST(DdsSaveFaults, ReadOnlyFileSystem) {
    FaultFixture f;
    prepare(f, test::fresh_test_folder("save_"));
    // The original is already there, as nothing can be created after the remount. Two mount calls
    // are needed because Linux ignores the read-only flag while making a bind mount and applies it
    // only on a remount.
    const std::string answer = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(f.folder.c_str(), f.folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, f.folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::string("skip: cannot make a read-only bind mount here");
        return save_and_inspect(f);
    });
    if (answer.rfind("skip", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, hex(HRESULT_FROM_WIN32(19)) + " intact");  // ERROR_WRITE_PROTECT
}

// Permission bits bind an unprivileged user only, so when the tests run as root the child drops to "nobody" to
// save; the result is inspected here, with the rights of the test.
std::string save_unprivileged(const FaultFixture& f) {
    return in_child([&] {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("skip: setuid");
        // Also fails when a parent folder cannot be searched. Without this check, that would show
        // up as the very access error the test expects, for the wrong reason.
        if (access(f.folder.c_str(), R_OK | X_OK) != 0)
            return std::string("skip: the test folder is out of an unprivileged user's reach");
        return hex(save(f.set, f.name));
    });
}

TEST(DdsSaveFaults, ReadOnlyFolderAndReadOnlyFile) {
    FaultFixture f;
    prepare(f, test::fresh_test_folder("save_"));
    ASSERT_EQ(chmod(f.folder.c_str(), 0555), 0);
    std::string answer = save_unprivileged(f);
    // Restored before the skip below can leave the test, so the folder does not stay read-only.
    chmod(f.folder.c_str(), 0755);
    if (answer.rfind("skip", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer + inspect(f), hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) + " intact");

    // A writable folder, but a file that may not be written: it is not replaced behind its owner's back.
    ASSERT_EQ(chmod(f.folder.c_str(), 0777), 0);
    // POSIX asks for write permission on the folder, not on the file, when a rename replaces it. A
    // rename alone would therefore succeed here, and the refusal has to come from looking at the
    // file itself.
    ASSERT_EQ(chmod(f.name.c_str(), 0444), 0);
    answer = save_unprivileged(f);
    chmod(f.folder.c_str(), 0755);
    EXPECT_EQ(answer + inspect(f), hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) + " intact");
}

TEST(DdsSaveFaults, ReplacedFileKeepsItsPermissionBits) {
    FaultFixture f;
    prepare(f, test::fresh_test_folder("save_"));
    // An unusual mode on purpose: a newly created file would commonly have 0644 or 0600, so 0604
    // shows that the bits were carried over from the old file.
    ASSERT_EQ(chmod(f.name.c_str(), 0604), 0);
    ASSERT_EQ(save(f.set, f.name), S_OK);
    struct stat st {};
    ASSERT_EQ(stat(f.name.c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(uint64_t(st.st_size), 128 + f.set.buffer_size);
}

#endif

}  // namespace
}  // namespace converter
