/*
 * Checks the mip drop, which shortens a DDS file by leaving out its largest levels until the
 * longest side meets a limit. Small builders shape a DdsFront, make_file turns it into a file with
 * pseudo-random surfaces, and Model works out separately where each surface lies. A plan is made
 * from the front bytes and the file length alone, then applied to the full source into a buffer of
 * plan.new_size bytes. The results are compared with bytes picked out through the Model, and with
 * drop_top_levels run on the loaded source. Input that the loader refuses must make the planner
 * return the same code.
 */
#include "dds/dds.h"
#include "dds/mip_drop.h"

#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace converter {
namespace {

using test::Bytes;
using test::DdsFront;
using test::fourcc;
using test::get32;
using test::put32;

// make_file stores these caps at byte 108 when a file has more than one level; the first test
// later checks which of the bits survive a drop.
constexpr uint32_t caps_with_mips = DDSCAPS_COMPLEX | DDSCAPS_MIPMAP | DDSCAPS_TEXTURE;

// Must run inside a test, because current_test_info() is null elsewhere. Capitals are replaced
// too, so "BC1 legacy" gives "__1_legacy"; two cases could end up with the same name, which does
// no harm because load_bytes removes its file before the next one is written.
std::string file_name(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("mipdrop_") + info->name() + "_";
    for (char c : what) name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    return name + ".dds";
}

// The loader takes a path, so the bytes go through a real file in the working directory. The file
// is removed whether or not loading succeeded, and the loader's result is returned unjudged
// because some callers expect a failure.
HRESULT load_bytes(const Bytes& file, const std::string& name, SurfaceSet& set) {
    EXPECT_TRUE(test::write_file(name, file));
    const HRESULT hr = load_dds_file(test::u16(name).c_str(), set);
    std::remove(name.c_str());
    return hr;
}

// A linear congruential generator whose seed wraps modulo 2^32. The top byte is used because the
// low bits of such a generator repeat after short periods. The same n and seed give the same
// bytes, so a failing case can be reproduced.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

DdsFront masks(uint32_t pf_flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return test::legacy_front(pf_flags, 0, bits, r, g, b, a);
}

// The array reference accepts just four characters plus the terminator, so a code of the wrong
// length does not compile.
DdsFront legacy(const char (&code)[5]) {
    DdsFront f;
    f.pf_fourcc = fourcc(code);
    return f;
}

// The format goes into dxgi_format, and the DX10 code is what makes the model count array items
// and take the dimension into account.
DdsFront dx10(PixelFormat format, uint32_t dimension = texture_2d) {
    DdsFront f;
    f.pf_fourcc = fourcc("DX10");
    f.dxgi_format = format;
    f.dimension = dimension;
    return f;
}

// Takes the front by value and returns it, so the builders can be nested in the case tables. A
// depth of 0 means "not a volume": DDSD_DEPTH stays unset, and that flag is what the model and the
// tests go by.
DdsFront sized(DdsFront f, uint32_t width, uint32_t height, uint32_t depth, uint32_t mips) {
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.mips = mips;
    if (depth > 0) f.flags |= DDSD_DEPTH;
    return f;
}

// The stored layout, modelled here on its own: `block` 4 counts 4x4 blocks of `unit` bytes, 1 pixels of `unit` bytes.
struct Stored {
    uint32_t block;
    uint32_t unit;
    // When set, 1024 palette bytes lie between the front and the first surface.
    bool palette = false;
};

// Halves with rounding down and stops at 1, so a side of 30 goes 30, 15, 7, 3, 1. The shift needs
// level below 64.
uint64_t at_level(uint64_t side, uint64_t level) { return std::max<uint64_t>(1, side >> level); }
// Partial blocks count as whole ones: a width of 50 takes 13 blocks, which is 104 bytes at 8 bytes
// a block.
uint64_t row_bytes(const Stored& s, uint64_t w) {
    return (s.block == 4 ? std::max<uint64_t>(1, (w + 3) / 4) : w) * s.unit;
}
// One slice only; model() multiplies by the depth for volumes. A 50x50 surface with 8-byte blocks
// takes 13 rows of 104 bytes, 1352 in all.
uint64_t slice_bytes(const Stored& s, uint64_t w, uint64_t h) {
    return row_bytes(s, w) * (s.block == 4 ? std::max<uint64_t>(1, (h + 3) / 4) : h);
}

// Where each stored surface of a file lies: offsets[item][level] and the level's bytes (all slices of a volume level).
struct Model {
    // Independent mip chains in the file: array elements times cube faces, and 1 for a volume.
    uint64_t items = 1;
    std::vector<std::vector<uint64_t>> offset;
    // Indexed by level alone, since all items share the same sizes.
    std::vector<uint64_t> bytes;
    // File offset just past the last surface, with the front and palette counted but not trailing
    // bytes.
    uint64_t end = 0;
};

// Lays out one item's whole chain before the next item begins. A BC1 cube map of 8x8 with two
// levels has 32 + 8 bytes per face: from offset 128, face 0 lies at 128 and 160, face 1 starts at
// 168, and the end is 128 + 6 * 40 = 368.
Model model(const DdsFront& f, const Stored& s, uint64_t data_offset) {
    const bool volume = (f.flags & DDSD_DEPTH) != 0;
    // A legacy front marks a cube map in caps2, a DX10 front in its misc field, so both are looked
    // at.
    const bool cube = (f.caps2 & DDSCAPS2_CUBEMAP) != 0 || (f.misc & dds_misc_texture_cube) != 0;
    Model m;
    // For DX10 cube maps array_size counts whole cubes, so an array of 2 cubes has 12 items.
    m.items = volume ? 1 : uint64_t(f.pf_fourcc == fourcc("DX10") ? f.array_size : 1) * (cube ? 6 : 1);
    // A 1-D texture is one row high whatever its height field says.
    const uint64_t height = f.pf_fourcc == fourcc("DX10") && f.dimension == texture_1d ? 1 : f.height;
    // A volume's depth halves along with the other sides. For 16x8x8 RGBA8 the levels hold 4096,
    // 512, 64, 8 and 4 bytes, with depths 8, 4, 2, 1 and 1.
    for (uint64_t l = 0; l < f.mips; ++l)
        m.bytes.push_back(slice_bytes(s, at_level(f.width, l), at_level(height, l)) *
                          (volume ? at_level(f.depth, l) : 1));
    uint64_t at = data_offset;
    m.offset.resize(m.items);
    for (uint64_t i = 0; i < m.items; ++i)
        for (uint64_t l = 0; l < f.mips; ++l) {
            m.offset[i].push_back(at);
            at += m.bytes[l];
        }
    m.end = at;
    return m;
}

// How byte 20 of the front is filled: with the row pitch but no flag saying so, with the row pitch
// and DDSD_PITCH, or with the bytes of the top slice and DDSD_LINEARSIZE.
enum class PitchField { none_stale_row, pitch, linear_size };

// A file with random surfaces; the front asks for its pitch field as a writer would fill it.
Bytes make_file(DdsFront f, const Stored& s, PitchField field, size_t trailing, Model& m) {
    // At this point the file is the front alone, 128 bytes or 148 with the DX10 part, so its size
    // is where the palette or the first surface begins.
    Bytes file = test::dds_front(f);
    const uint64_t data_offset = file.size() + (s.palette ? dds_palette_size : 0);
    m = model(f, s, data_offset);
    // The flags already in the front are kept and only the pitch flag is added, so DDSD_DEPTH from
    // sized() survives.
    uint32_t flags = get32(file, 8);
    const uint64_t height = f.pf_fourcc == fourcc("DX10") && f.dimension == texture_1d ? 1 : f.height;
    if (field == PitchField::pitch) {
        flags |= DDSD_PITCH;
        put32(file, 20, uint32_t(row_bytes(s, f.width)));
    } else if (field == PitchField::linear_size) {
        flags |= DDSD_LINEARSIZE;
        put32(file, 20, uint32_t(slice_bytes(s, f.width, height)));
    } else {
        put32(file, 20, uint32_t(row_bytes(s, f.width)));  // no flag, but the value of the row pitch
    }
    put32(file, 8, flags);
    // This assignment replaces the caps, so it comes before the cube map line below, which only
    // adds a bit and also covers a cube map with a single level.
    if (f.mips > 1) put32(file, 108, caps_with_mips);
    if (f.caps2 & DDSCAPS2_CUBEMAP) put32(file, 108, get32(file, 108) | DDSCAPS_COMPLEX);
    // file still holds just the front here, so the difference up to m.end includes the palette,
    // and the noise fills that as well as the surfaces. The trailing bytes follow directly after
    // the last surface.
    test::append(file, noise(m.end - file.size() + trailing, f.width * 31 + f.mips));
    return file;
}

// One layout with the limit applied to it and the outcome expected, worked out by hand rather than
// taken from the planner.
struct DropCase {
    const char* what;
    DdsFront front;
    Stored stored;
    PitchField field;
    // The limit handed to plan_mip_drop; it applies to the longest side, not to each side
    // separately.
    uint64_t max_side;
    MipDropVerdict verdict;
    uint64_t levels;
    uint32_t width, height, depth;  // expected top level after
    // Extra bytes after the last surface. The plan has to report them, and a dropped file has to
    // leave them out.
    size_t trailing = 0;
};

// All six faces are marked as present, which matches the factor of 6 in model().
DdsFront cube(DdsFront f) {
    f.caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALL_FACES;
    return f;
}
// A misc of 0x4 makes the elements cube maps, and size then counts cubes rather than faces.
DdsFront array(DdsFront f, uint32_t size, uint32_t misc = 0) {
    f.array_size = size;
    f.misc = misc;
    return f;
}
// Sets the caps only. The volume is recognised by DDSD_DEPTH, so the front must also go through
// sized() with a depth above 0.
DdsFront volume_caps(DdsFront f) {
    f.caps2 = DDSCAPS2_VOLUME;
    return f;
}

// Bytes per 4x4 block: 8 for BC1, 16 for BC3, BC5 and BC7.
const Stored bc8{4, 8}, bc16{4, 16};

// Every layout: the dropped file loads, keeps each remaining surface's stored bytes as they were in the source, is as
// long as its header describes, and has the header fields of its new top level.
TEST(MipDrop, EveryLayoutKeepsTheStoredBytesOfItsSmallerLevels) {
    // The expected level is the first whose longest side is within the limit: 256, 128, 64 under a
    // limit of 100 drops two levels. Block-compressed tops must also stay multiples of 4, so 200,
    // 100, 50 under a limit of 32 stops at 100, drops one level and is reported as dropped_partly.
    const DropCase cases[] = {
        {"BC1 legacy", sized(legacy("DXT1"), 256, 128, 0, 9), bc8, PitchField::linear_size, 64,
         MipDropVerdict::dropped, 2, 64, 32, 1},
        {"BC3 legacy, real alpha", sized(legacy("DXT5"), 128, 128, 0, 8), bc16, PitchField::linear_size, 32,
         MipDropVerdict::dropped, 2, 32, 32, 1},
        {"BC3 sRGB DX10", sized(dx10(DXGI_FORMAT_BC3_UNORM_SRGB), 64, 64, 0, 7), bc16, PitchField::linear_size, 16,
         MipDropVerdict::dropped, 2, 16, 16, 1},
        {"BC5 ATI2", sized(legacy("ATI2"), 128, 64, 0, 8), bc16, PitchField::linear_size, 64,
         MipDropVerdict::dropped, 1, 64, 32, 1},
        {"BC7 DX10 with trailing bytes", sized(dx10(DXGI_FORMAT_BC7_UNORM), 256, 256, 0, 9), bc16,
         PitchField::linear_size, 100, MipDropVerdict::dropped, 2, 64, 64, 1, 37},
        {"BC1 down to one level", sized(legacy("DXT1"), 8, 8, 0, 2), bc8, PitchField::linear_size, 4,
         MipDropVerdict::dropped, 1, 4, 4, 1},
        {"BC1 stopped before 50x50", sized(legacy("DXT1"), 200, 200, 0, 8), bc8, PitchField::linear_size, 32,
         MipDropVerdict::dropped_partly, 1, 100, 100, 1},
        {"RGBA8 DX10, stale pitch without flag", sized(dx10(DXGI_FORMAT_R8G8B8A8_UNORM), 64, 32, 0, 7), {1, 4},
         PitchField::none_stale_row, 16, MipDropVerdict::dropped, 2, 16, 8, 1},
        {"A8R8G8B8 legacy", sized(masks(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 40,
                                  24, 0, 3),
         {1, 4}, PitchField::pitch, 20, MipDropVerdict::dropped, 1, 20, 12, 1},
        {"R8G8B8 legacy 24-bit", sized(masks(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0), 30, 18, 0, 4), {1, 3},
         PitchField::pitch, 10, MipDropVerdict::dropped, 2, 7, 4, 1},
        {"R5G6B5 legacy 16-bit", sized(masks(DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0), 32, 32, 0, 6), {1, 2},
         PitchField::linear_size, 8, MipDropVerdict::dropped, 2, 8, 8, 1},
        {"A8R3G3B2 legacy 16-bit widened", sized(masks(DDPF_RGB, 16, 0xE0, 0x1C, 0x3, 0xFF00), 16, 8, 0, 5), {1, 2},
         PitchField::pitch, 4, MipDropVerdict::dropped, 2, 4, 2, 1},
        {"P8 palettized", sized(masks(DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0), 16, 16, 0, 5), {1, 1, true},
         PitchField::pitch, 4, MipDropVerdict::dropped, 2, 4, 4, 1},
        {"BC1 legacy cube map", cube(sized(legacy("DXT1"), 32, 32, 0, 6)), bc8, PitchField::linear_size, 8,
         MipDropVerdict::dropped, 2, 8, 8, 1},
        {"BC1 cube map down to one level", cube(sized(legacy("DXT1"), 8, 8, 0, 2)), bc8, PitchField::linear_size, 4,
         MipDropVerdict::dropped, 1, 4, 4, 1},
        {"BC7 DX10 array of 3", array(sized(dx10(DXGI_FORMAT_BC7_UNORM), 64, 32, 0, 7), 3), bc16,
         PitchField::linear_size, 32, MipDropVerdict::dropped, 1, 32, 16, 1},
        {"RGBA8 DX10 array of 2 cubes", array(sized(dx10(DXGI_FORMAT_R8G8B8A8_UNORM), 16, 16, 0, 5), 2, 0x4),
         {1, 4}, PitchField::pitch, 8, MipDropVerdict::dropped, 1, 8, 8, 1},
        {"RGBA8 legacy volume",
         volume_caps(sized(masks(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 16, 8, 8, 5)),
         {1, 4}, PitchField::linear_size, 4, MipDropVerdict::dropped, 2, 4, 2, 2},
        {"RGBA8 volume down to one slice",
         volume_caps(sized(masks(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 4, 4, 2, 2)),
         {1, 4}, PitchField::pitch, 2, MipDropVerdict::dropped, 1, 2, 2, 1},
        {"BC1 DX10 volume", sized(dx10(DXGI_FORMAT_BC1_UNORM, texture_3d), 16, 16, 4, 5), bc8,
         PitchField::linear_size, 8, MipDropVerdict::dropped, 1, 8, 8, 2},
        {"RGBA8 DX10 1-D", sized(dx10(DXGI_FORMAT_R8G8B8A8_UNORM, texture_1d), 256, 1, 0, 9), {1, 4},
         PitchField::pitch, 64, MipDropVerdict::dropped, 2, 64, 1, 1},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        const DdsFront& f = c.front;
        Model m;
        const Bytes source = make_file(f, c.stored, c.field, c.trailing, m);
        const bool volume = (f.flags & DDSD_DEPTH) != 0;
        const bool one_d = f.pf_fourcc == fourcc("DX10") && f.dimension == texture_1d;

        MipDropPlan plan;
        // The planner sees no more than mip_drop_front_bytes of the file, together with its full
        // length, so a plan must not depend on pixels.
        ASSERT_EQ(plan_mip_drop(source.data(), std::min<size_t>(source.size(), mip_drop_front_bytes), source.size(),
                                c.max_side, plan),
                  S_OK);
        EXPECT_EQ(plan.verdict, c.verdict);
        // Fatal, because the expected bytes and header fields below are built from c.levels and
        // would only add misleading failures.
        ASSERT_EQ(plan.levels_dropped, c.levels);
        EXPECT_EQ(plan.before.width, f.width);
        EXPECT_EQ(plan.before.mip_levels, f.mips);
        EXPECT_EQ(plan.after.width, c.width);
        EXPECT_EQ(plan.after.height, c.height);
        EXPECT_EQ(plan.after.depth, c.depth);
        EXPECT_EQ(plan.after.mip_levels, f.mips - c.levels);
        EXPECT_EQ(plan.trailing_bytes, c.trailing);

        // The new file: the front, the palette, then each item's kept levels, and nothing after them.
        const uint64_t front_size = f.pf_fourcc == fourcc("DX10") ? 148 : 128;
        // The source's front merely fills the space here. Its fields change in a drop, so the byte
        // comparison starts after front_size and the header is checked field by field further
        // down.
        Bytes expected(source.begin(), source.begin() + front_size);
        if (c.stored.palette)
            expected.insert(expected.end(), source.begin() + front_size, source.begin() + front_size + 1024);
        // Each item loses its own top levels, so the kept bytes of a cube map or array come from
        // several separate places. A 32x32 BC1 cube map losing two levels keeps 32 + 8 + 8 + 8 =
        // 56 bytes per face, which makes a file of 128 + 6 * 56 = 464 bytes.
        for (uint64_t i = 0; i < m.items; ++i)
            for (uint64_t l = c.levels; l < f.mips; ++l)
                expected.insert(expected.end(), source.begin() + m.offset[i][l],
                                source.begin() + m.offset[i][l] + m.bytes[l]);
        // Must hold before the comparison below, which walks expected for as long as result lasts.
        ASSERT_EQ(plan.new_size, expected.size());
        Bytes result(plan.new_size);
        ASSERT_EQ(apply_mip_drop(plan, source.data(), source.size(), result.data(), result.size()), S_OK);
        EXPECT_TRUE(std::equal(result.begin() + front_size, result.end(), expected.begin() + front_size))
            << "the stored bytes are not those of the kept levels";

        // Header fields: the new top level's, every other byte of the front as it was.
        const uint32_t flags = get32(source, 8);
        const uint32_t row = uint32_t(row_bytes(c.stored, c.width));
        // One slice even for a volume: a new top level of 4x2x2 in RGBA8 gives 32, not 64.
        const uint32_t slice = uint32_t(slice_bytes(c.stored, c.width, c.height));
        EXPECT_EQ(get32(result, 16), c.width);
        // The height field of a 1-D texture is not a size to be halved, so it must stay as found.
        EXPECT_EQ(get32(result, 12), one_d ? get32(source, 12) : c.height);
        EXPECT_EQ(get32(result, 24), volume ? c.depth : get32(source, 24));
        EXPECT_EQ(get32(result, 28), f.mips - c.levels);
        // The field is updated even where no flag vouches for it: for 64 pixels of RGBA8 reduced
        // to 16, the unflagged 256 must become 64. The next check makes sure that no pitch flag is
        // added along the way.
        EXPECT_EQ(get32(result, 20), c.field == PitchField::linear_size ? slice : row);
        EXPECT_EQ(get32(result, 8), flags);
        const uint32_t caps = get32(source, 108);
        // DDSCAPS_COMPLEX marks a file of more than one surface. It goes only when a single
        // surface is left, as with a 4x4x2 volume cut to 2x2x1; a cube map cut to one level keeps
        // it and loses DDSCAPS_MIPMAP alone.
        const bool single_surface = m.items == 1 && (!volume || c.depth == 1);
        const uint32_t expected_caps = f.mips - c.levels > 1 ? caps
                                       : single_surface      ? caps & ~(DDSCAPS_MIPMAP | DDSCAPS_COMPLEX)
                                                             : caps & ~DDSCAPS_MIPMAP;
        EXPECT_EQ(get32(result, 108), expected_caps);
        for (size_t at : {0, 4, 32, 76, 80, 84, 88, 92, 96, 100, 104, 112, 116, 120, 124}) {
            SCOPED_TRACE(at);
            EXPECT_EQ(get32(result, at), get32(source, at));
        }
        // The DX10 part holds format, dimension, misc flags and array size, none of which a drop
        // changes.
        if (front_size == 148) {
            EXPECT_TRUE(std::equal(result.begin() + 128, result.begin() + 148, source.begin() + 128));
        }

        // Read back: the shape of the new top level, and every surface the source's level it came from, as loaded.
        SurfaceSet before, after, dropped;
        ASSERT_EQ(load_bytes(source, file_name(std::string(c.what) + "_source"), before), S_OK);
        ASSERT_EQ(load_bytes(result, file_name(c.what), after), S_OK);
        EXPECT_EQ(after.info.width, c.width);
        EXPECT_EQ(after.info.height, c.height);
        EXPECT_EQ(after.info.depth, c.depth);
        EXPECT_EQ(after.info.mip_levels, f.mips - c.levels);
        EXPECT_EQ(after.info.array_size, before.info.array_size);
        EXPECT_EQ(after.info.format, before.info.format);
        EXPECT_EQ(after.info.dimension, before.info.dimension);
        EXPECT_EQ(after.info.misc_flags, before.info.misc_flags);
        // A second route to the same result: dropping levels from the loaded source must give the
        // same buffer as loading the dropped file.
        ASSERT_EQ(drop_top_levels(before, c.levels, dropped), S_OK);
        ASSERT_EQ(dropped.surface_count, after.surface_count);
        // Fatal, since the comparison below reads dropped.buffer for the length of after.buffer.
        ASSERT_EQ(dropped.buffer_size, after.buffer_size);
        EXPECT_TRUE(std::equal(after.buffer, after.buffer + after.buffer_size, dropped.buffer))
            << "drop_top_levels and the dropped file disagree";
        for (uint64_t i = 0; i < after.surface_count; ++i) {
            EXPECT_EQ(dropped.surfaces[i].width, after.surfaces[i].width);
            EXPECT_EQ(dropped.surfaces[i].height, after.surfaces[i].height);
        }
        // The first kept surface is the source's, whatever the layout (item 0, level `levels`, slice 0).
        uint64_t first = c.levels;
        // Volume surfaces are counted by slice, so the slices of all dropped levels are skipped:
        // with a depth of 8 and two levels dropped, the first kept one is 8 + 4 = 12. Elsewhere
        // the surfaces of item 0 are its levels, and the index is the level itself.
        if (volume) {
            first = 0;
            for (uint64_t l = 0; l < c.levels; ++l) first += at_level(f.depth, l);
        }
        const Surface& from = before.surfaces[first];
        // With equal pitches, one length serves for reading both surfaces.
        ASSERT_EQ(from.slice_pitch, after.surfaces[0].slice_pitch);
        EXPECT_TRUE(std::equal(from.pixels, from.pixels + from.slice_pitch, after.surfaces[0].pixels));
    }
}

// Textures the limit cannot reach, or need not, are left as they are: the plan is the source unchanged.
TEST(MipDrop, TexturesTheLimitCannotReachAreLeftWithTheirReason) {
    struct Case {
        const char* what;
        DdsFront front;
        Stored stored;
        uint64_t max_side;
        MipDropVerdict verdict;
        uint64_t levels;
        uint64_t width, height, depth;
        uint64_t data = 0;  // bytes of the surfaces where the model does not cover the format
    };
    // In the short chain, 512 and 256 are the only levels and neither meets 128, so nothing is
    // dropped. Uncompressed sides have no multiple-of-4 rule, so 100, 50, 25 reaches a limit of
    // 32. In the last case width and height already fit, but a depth of 16 needs two steps to
    // reach 4. Where data is given, the stored layout is not used.
    const Case cases[] = {
        {"within the limit", sized(legacy("DXT1"), 256, 256, 0, 9), bc8, 256, MipDropVerdict::within_limit, 0, 256,
         256, 1},
        {"no mips", sized(legacy("DXT1"), 512, 512, 0, 1), bc8, 256, MipDropVerdict::no_mips, 0, 512, 512, 1},
        {"chain too short", sized(legacy("DXT1"), 512, 512, 0, 2), bc8, 128, MipDropVerdict::chain_too_short, 0,
         512, 512, 1},
        // 200, 100, 50: 50 is not a multiple of 4, but no level reaches 16 anyway.
        {"chain too short before the alignment", sized(legacy("DXT1"), 200, 200, 0, 3), bc8, 16,
         MipDropVerdict::chain_too_short, 0, 200, 200, 1},
        // 100 -> 50: the first level to drop to is already not a multiple of 4.
        {"misaligned", sized(legacy("DXT1"), 100, 100, 0, 7), bc8, 32, MipDropVerdict::misaligned, 0, 100, 100, 1},
        // 4000, 2000, 1000, 500, 250: 250 is not a multiple of 4, so 500 is as far as it goes.
        {"4000x4000 BC1 to 256", sized(legacy("DXT1"), 4000, 4000, 0, 12), bc8, 256, MipDropVerdict::dropped_partly,
         3, 500, 500, 1},
        {"not a multiple of 4 does not matter uncompressed", sized(dx10(DXGI_FORMAT_R8G8B8A8_UNORM), 100, 100, 0, 7),
         {1, 4}, 32, MipDropVerdict::dropped, 2, 25, 25, 1},
        // Pairs of pixels in 4 bytes: 12x4, 6x2, 3x1 hold 96, 24 and 8 bytes.
        {"YUY2 keeps an even width", sized(legacy("YUY2"), 12, 4, 0, 3), {1, 2}, 4, MipDropVerdict::dropped_partly,
         1, 6, 2, 1, 96 + 24 + 8},
        // Rows of luma, then half as many rows of chroma: (w rounded up to even) x (h + (h + 1) / 2) bytes.
        {"planar NV12", sized(dx10(DXGI_FORMAT_NV12), 64, 64, 0, 7), {1, 1}, 32, MipDropVerdict::not_supported, 0,
         64, 64, 1, 64 * 96 + 32 * 48 + 16 * 24 + 8 * 12 + 4 * 6 + 2 * 3 + 2 * 2},
        {"a volume's depth counts", sized(dx10(DXGI_FORMAT_R8G8B8A8_UNORM, texture_3d), 4, 4, 16, 5), {1, 4}, 4,
         MipDropVerdict::dropped, 2, 1, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plan needs the front and the length only; the pixels here are never read.
        const Bytes front = test::dds_front(c.front);
        // The length is only stated, not allocated: the 4000x4000 case alone would need 8,000,000
        // bytes for its top level.
        const uint64_t length = c.data != 0 ? front.size() + c.data : model(c.front, c.stored, front.size()).end;
        MipDropPlan plan;
        ASSERT_EQ(plan_mip_drop(front.data(), front.size(), length, c.max_side, plan), S_OK);
        EXPECT_EQ(plan.verdict, c.verdict);
        EXPECT_EQ(plan.levels_dropped, c.levels);
        EXPECT_EQ(plan.after.width, c.width);
        EXPECT_EQ(plan.after.height, c.height);
        EXPECT_EQ(plan.after.depth, c.depth);
        EXPECT_STRNE(describe_mip_drop(plan.verdict), "");
        if (c.levels == 0) {
            // An unchanged file is described as a single run from offset 0 over the full length,
            // with no front of its own. Applying such a plan therefore carries the header across
            // with everything else.
            EXPECT_EQ(plan.front_size, 0u);
            EXPECT_EQ(plan.new_size, length);
            EXPECT_EQ(plan.ranges[0].offset, 0u);
            EXPECT_EQ(plan.ranges[0].length, length);
            EXPECT_EQ(plan.ranges[0].count, 1u);
            EXPECT_EQ(plan.ranges[1].count, 0u);
        } else {
            EXPECT_LT(plan.new_size, length);
        }
    }

    // Left alone means byte for byte, trailing bytes included.
    Model m;
    // 100 would have to go to 50, which is no multiple of 4, so nothing is dropped and the 5
    // trailing bytes stay. A real drop would leave them out.
    const Bytes source = make_file(sized(legacy("DXT1"), 100, 100, 0, 7), bc8, PitchField::linear_size, 5, m);
    MipDropPlan plan;
    ASSERT_EQ(plan_mip_drop(source.data(), source.size(), source.size(), 32, plan), S_OK);
    ASSERT_EQ(plan.verdict, MipDropVerdict::misaligned);
    Bytes copy(plan.new_size);
    ASSERT_EQ(apply_mip_drop(plan, source.data(), source.size(), copy.data(), copy.size()), S_OK);
    EXPECT_EQ(copy, source);
}

// A front the loader refuses gets the loader's own answer, and a plan that describes nothing.
TEST(MipDrop, MalformedFilesGetTheLoadersAnswer) {
    Model m;
    // Holds 128 + 184 = 312 bytes with nothing trailing, so each cut made from it below removes
    // bytes the header calls for.
    const Bytes bc1 = make_file(sized(legacy("DXT1"), 16, 16, 0, 5), bc8, PitchField::linear_size, 0, m);
    // The palette spans bytes 128 to 1151, so the cut at 600 falls inside it.
    const Bytes p8 = make_file(sized(masks(DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0), 4, 4, 0, 1), {1, 1, true},
                               PitchField::pitch, 0, m);
    Bytes bad_magic = bc1;
    bad_magic[0] = 'X';
    // A 4x4 texture has three levels: 4, 2 and 1. Bytes for all five claimed levels are appended,
    // so the count is at fault and not the length.
    Bytes too_many_mips = test::dds_front(sized(legacy("DXT1"), 4, 4, 0, 5));
    test::append(too_many_mips, Bytes(5 * 8, 0));
    // At 16 bytes a pixel this comes to nearly 2^68 bytes, beyond 64 bits, so a size computed
    // without an overflow check would wrap. Its first 140 bytes also serve as the DX10 front that
    // is cut short of 148.
    Bytes huge = test::dds_front(sized(dx10(DXGI_FORMAT_R32G32B32A32_FLOAT), 0xFFFFFFFF, 0xFFFFFFFF, 0, 1));
    test::append(huge, Bytes(64, 0));
    // The 8 bytes would hold one 4x4 BC1 surface, which leaves the item count of 0 as the reason
    // for refusal.
    Bytes no_items = test::dds_front(array(sized(dx10(DXGI_FORMAT_BC1_UNORM), 4, 4, 0, 1), 0));
    test::append(no_items, Bytes(8, 0));
    // A 1x1 texture has one level. The claimed count is the largest 32-bit value, so it must be
    // refused rather than walked level by level.
    Bytes mips_past_1x1 = test::dds_front(sized(dx10(DXGI_FORMAT_R8_UNORM), 1, 1, 0, 0xFFFFFFFF));
    test::append(mips_past_1x1, Bytes(64, 0));

    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"shorter than a front", Bytes(bc1.begin(), bc1.begin() + 100)},
        {"front only", Bytes(bc1.begin(), bc1.begin() + 128)},
        {"bad magic", bad_magic},
        {"one byte short", Bytes(bc1.begin(), bc1.end() - 1)},
        {"DX10 front cut short", Bytes(huge.begin(), huge.begin() + 140)},
        {"palette cut short", Bytes(p8.begin(), p8.begin() + 600)},
        {"more mips than 4x4 has", too_many_mips},
        {"4 billion squared pixels", huge},
        {"no array items", no_items},
        {"mips past 1x1", mips_past_1x1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceSet set;
        // The loader's code becomes the expected value, so this test keeps the two in step without
        // naming particular errors.
        const HRESULT loaded = load_bytes(c.file, file_name(c.what), set);
        ASSERT_NE(loaded, S_OK);
        MipDropPlan plan;
        // Set to a wrong value so that the checks below show the planner clearing the plan when it
        // fails.
        plan.new_size = 1;
        EXPECT_EQ(plan_mip_drop(c.file.data(), std::min<size_t>(c.file.size(), 148), c.file.size(), 8, plan), loaded);
        EXPECT_EQ(plan.new_size, 0u);
        EXPECT_EQ(plan.front_size, 0u);
        EXPECT_EQ(plan.ranges[0].count + plan.ranges[1].count, 0u);
    }

    // Every prefix of a DX10 front, each in an allocation of its own size so that a read past it is seen.
    const Bytes file = make_file(sized(dx10(DXGI_FORMAT_BC7_UNORM), 16, 16, 0, 5), bc16, PitchField::linear_size, 0, m);
    for (size_t n = 0; n < 148; ++n) {
        std::unique_ptr<uint8_t[]> prefix(new uint8_t[n + 1]);
        std::memcpy(prefix.get(), file.data(), n);
        MipDropPlan plan;
        // The stated length is that of the complete file, so only the front bytes handed over are
        // too few. Below 128 the basic header is incomplete; from 128 to 147 it is whole but
        // announces a DX10 part that is not all there, which gives a different code.
        EXPECT_EQ(plan_mip_drop(prefix.get(), n, file.size(), 4, plan),
                  n < 128 ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : E_FAIL)
            << n;
    }
    MipDropPlan plan;
    // A null pointer is a bad argument, unlike the zero-length prefix above, which has a valid
    // pointer and counts as bad data.
    EXPECT_EQ(plan_mip_drop(nullptr, 0, file.size(), 4, plan), E_INVALIDARG);
    // No level has a side below 1, so a limit of 0 is refused as an argument instead of being
    // reported as a chain that is too short.
    EXPECT_EQ(plan_mip_drop(file.data(), 148, file.size(), 0, plan), E_INVALIDARG);
    // 2^32 is the first length that does not fit in 32 bits; it is refused although the front
    // itself is good.
    EXPECT_EQ(plan_mip_drop(file.data(), 148, uint64_t(1) << 32, 4, plan), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));

    // A plan is applied only to the file it was made for, into a buffer of its new size.
    ASSERT_EQ(plan_mip_drop(file.data(), 148, file.size(), 4, plan), S_OK);
    // 16, 8, 4: the third level meets the limit, leaving 3 * 16 = 48 bytes of surfaces after the
    // 148-byte front, 196 in all.
    ASSERT_EQ(plan.levels_dropped, 2u);
    // One byte larger than needed, so the call that claims new_size + 1 states a capacity the
    // buffer really has.
    Bytes out(plan.new_size + 1);
    EXPECT_EQ(apply_mip_drop(plan, file.data(), file.size() - 1, out.data(), plan.new_size), E_INVALIDARG);
    EXPECT_EQ(apply_mip_drop(plan, file.data(), file.size(), out.data(), plan.new_size + 1), E_INVALIDARG);
    EXPECT_EQ(apply_mip_drop(plan, nullptr, file.size(), out.data(), plan.new_size), E_POINTER);
    // The kept levels run to the last byte of the source, offsets 468 to 515 of 516, so a shift by
    // one is enough to leave it.
    MipDropPlan outside = plan;
    outside.ranges[1].offset += 1;  // the run would end past the source
    EXPECT_EQ(apply_mip_drop(outside, file.data(), file.size(), out.data(), plan.new_size), E_INVALIDARG);
    // The untouched plan still works, which shows that the refusals above came from the altered
    // arguments.
    EXPECT_EQ(apply_mip_drop(plan, file.data(), file.size(), out.data(), plan.new_size), S_OK);
}

}  // namespace
}  // namespace converter
