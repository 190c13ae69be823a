/*
 * Exercises how a texture description becomes a set of surface records over one shared pixel
 * buffer. Most tests build a description with a small helper, adjust its dimension, depth or
 * flags, pass it to initialise, and compare the counts, sizes and offsets with figures worked out
 * by hand. A shared check then walks the records in storage order and confirms that they cover the
 * buffer without gaps. Other tests drive the lower-level size and layout functions directly, drop
 * top mip levels into a second set, or move and release sets. Refusal tests start from a valid
 * set, so that damage done by a rejected call shows.
 */
#include "texture/surface_set.h"

#include "support/texture_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace converter {
namespace {

// A mip count of 0 is passed on as it is and asks for the full chain, which initialise resolves.
// Tests for other dimensions start from this 2D description and overwrite fields afterwards.
TextureInfo make_2d(PixelFormat format, uint64_t w, uint64_t h, uint64_t mips, uint64_t items = 1) {
    return test::info_2d(format, w, h, mips, items);
}

// Turns the pixel pointers into byte distances from the start of the buffer, so that a layout can
// be compared with a literal list wherever the allocation lands.
std::vector<uint64_t> offsets(const SurfaceSet& set) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < set.surface_count; ++i)
        v.push_back(static_cast<uint64_t>(set.surfaces[i].pixels - set.buffer));
    return v;
}

// Built sets tile their buffer exactly, in storage order, with the set's format on every record.
void expect_tiles_buffer(const SurfaceSet& set) {
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_GE(set.surface_count, 1u);
    ASSERT_NE(set.surfaces, nullptr);
    ASSERT_NE(set.buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(set.buffer) % 16, 0u);
    uint64_t offset = 0;
    for (uint64_t i = 0; i < set.surface_count; ++i) {
        const Surface& s = set.surfaces[i];
        EXPECT_EQ(s.format, set.info.format);
        EXPECT_EQ(s.pixels, set.buffer + offset) << "surface " << i;
        uint64_t row = 0, slice = 0;
        // The expected pitches are recomputed from each record's own width and height. This proves
        // that the set agrees with compute_pitch, not that the absolute sizes are right; the
        // literal sizes and offsets in the tests pin those down.
        compute_pitch(s.format, s.width, s.height, pitch_none, row, slice);
        EXPECT_EQ(s.row_pitch, row);
        EXPECT_EQ(s.slice_pitch, slice);
        offset += s.slice_pitch;
    }
    // Together with the pointer check in the loop, this rules out unused bytes after the last
    // surface.
    EXPECT_EQ(offset, set.buffer_size);
}

TEST(MipLevels, FullChainAndLimits) {
    struct Case {
        uint64_t w, h, d, requested;
        bool accepted;
        uint64_t resolved;
    };
    // A request of 0 resolves to the full chain, whose length follows the largest of the three
    // extents, halved down to 1. 256x64 gives 256, 128, ... 1, which is 9 levels, so 10 is
    // refused. 5x3 gives 5x3, 2x1, 1x1, so 3 passes and 4 does not. 1x1x16 has 5 levels because of
    // its depth alone, and the largest 64-bit width has 64. The resolved value of a refused row is
    // not compared.
    const Case cases[] = {
        {256, 64, 1, 0, true, 9}, {256, 64, 1, 9, true, 9}, {256, 64, 1, 10, false, 10},
        {5, 3, 1, 3, true, 3},    {5, 3, 1, 4, false, 4},   {1, 1, 1, 0, true, 1},
        {1, 1, 1, 1, true, 1},    {1, 1, 1, 2, false, 2},   {4, 4, 4, 0, true, 3},
        {1, 1, 16, 0, true, 5},   {UINT64_MAX, 1, 1, 0, true, 64},
    };
    for (const Case& c : cases) {
        uint64_t mips = c.requested;
        EXPECT_EQ(resolve_mip_levels(c.w, c.h, c.d, mips), c.accepted) << c.w << "x" << c.h << "x" << c.d;
        if (c.accepted) {
            EXPECT_EQ(mips, c.resolved);
        }
    }
}

TEST(SurfaceSet, RefusedDescriptionsLeaveTheSetAsItWas) {
    SurfaceSet set;
    // This one-surface, 4-wide set is the state that each refused call below has to preserve, down
    // to the buffer pointer.
    ASSERT_EQ(set.initialise(make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1)), S_OK);
    const uint8_t* old_buffer = set.buffer;

    // Each of these descriptions breaks one rule: 8 cube faces are not a multiple of 6, a 1D
    // texture has height 2, a volume has an array size of 2, the dimension code is unsupported,
    // and a 2D texture has depth 0.
    TextureInfo cube = make_2d(DXGI_FORMAT_BC1_UNORM, 8, 8, 1, 8);
    cube.misc_flags = misc_texture_cube;
    TextureInfo one_d = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 2, 1);
    one_d.dimension = texture_1d;
    TextureInfo volume = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 2);
    volume.dimension = texture_3d;
    volume.depth = 2;
    TextureInfo odd_dimension = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1);
    odd_dimension.dimension = 5;
    TextureInfo no_depth = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1);
    no_depth.depth = 0;

    // The error code matters as well as the refusal: format codes 0 and 191 are invalid arguments,
    // whereas P8 and dimension 5 are reported as not supported. The 5x3 entry asks for 4 levels
    // where only 3 exist.
    const std::pair<TextureInfo, HRESULT> refused[] = {
        {make_2d(0, 4, 4, 1), E_INVALIDARG},
        {make_2d(191, 4, 4, 1), E_INVALIDARG},
        {make_2d(DXGI_FORMAT_P8, 4, 4, 1), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
        {make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 0, 4, 1), E_INVALIDARG},
        {make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 0), E_INVALIDARG},
        {make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 5, 3, 4), E_INVALIDARG},
        {cube, E_INVALIDARG},
        {one_d, E_INVALIDARG},
        {volume, E_INVALIDARG},
        {odd_dimension, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
        {no_depth, E_INVALIDARG},
    };
    // The same set goes through every row, so a change made by one refused call would also show in
    // the rows after it.
    for (const auto& [info, expected] : refused) {
        EXPECT_EQ(set.initialise(info), expected) << "format " << info.format << " dim " << info.dimension;
        EXPECT_EQ(set.buffer, old_buffer);
        EXPECT_EQ(set.surface_count, 1u);
        EXPECT_EQ(set.info.width, 4u);
    }
}

TEST(SurfaceSet, SizesThatWouldPass64BitsAreRefusedBeforeAllocating) {
    SurfaceSet set;
    ASSERT_EQ(set.initialise(make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1)), S_OK);
    // width x height fits, times 16 bytes per pixel does not.
    TextureInfo wide = make_2d(DXGI_FORMAT_R32G32B32A32_FLOAT, uint64_t(1) << 31, uint64_t(1) << 31, 1);
    // One item fits, times the array size does not.
    TextureInfo many_items = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 1u << 16, 1u << 16, 1, uint64_t(1) << 31);
    // The surface count itself overflows.
    TextureInfo many_surfaces = make_2d(DXGI_FORMAT_BC1_UNORM, 1u << 20, 1, 21, UINT64_MAX / 4);
    // Width so large that the row rule wraps around.
    TextureInfo wrapping = make_2d(DXGI_FORMAT_BC1_UNORM, UINT64_MAX, 1, 1);
    // 2^20 x 2^20 pixels at 4 bytes make a slice of 2^42 bytes, which fits; 2^40 such slices need
    // 2^82 bytes, which does not.
    TextureInfo deep = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 1u << 20, 1u << 20, 1);
    deep.dimension = texture_3d;
    deep.depth = uint64_t(1) << 40;
    // In numbers, wide needs 2^62 pixels x 16 = 2^66 bytes and many_items 2^34 bytes x 2^31 =
    // 2^65. For many_surfaces, 21 levels are valid for a width of 2^20, but 21 times nearly 2^62
    // items passes 2^64.
    for (const TextureInfo& info : {wide, many_items, many_surfaces, wrapping, deep}) {
        EXPECT_EQ(set.initialise(info), E_INVALIDARG);
        EXPECT_EQ(set.surface_count, 1u);
        EXPECT_EQ(set.info.width, 4u);
    }
}

TEST(SurfaceSet, ArrayOfMipChainsIsLaidOutItemByItem) {
    SurfaceSet set;
    // One item takes 64 + 16 + 4 = 84 bytes for its 4x4, 2x2 and 1x1 levels, so the second item
    // starts at 84 and the total is 168.
    ASSERT_EQ(set.initialise(make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 3, 2)), S_OK);
    EXPECT_EQ(set.surface_count, 6u);
    EXPECT_EQ(set.buffer_size, 168u);
    EXPECT_EQ(offsets(set), (std::vector<uint64_t>{0, 64, 80, 84, 148, 164}));
    // Record 2 is the last level of item 0 and record 3 the first level of item 1, which tells
    // this order from one grouped by level.
    EXPECT_EQ(set.surfaces[2].width, 1u);
    EXPECT_EQ(set.surfaces[3].width, 4u);
    expect_tiles_buffer(set);
}

TEST(SurfaceSet, VolumeIsLaidOutLevelByLevelWithHalvingSlices) {
    TextureInfo info = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 0);
    info.dimension = texture_3d;
    info.depth = 4;
    SurfaceSet set;
    ASSERT_EQ(set.initialise(info), S_OK);
    // The levels hold 4, 2 and 1 slices of 64, 16 and 4 bytes: 7 surfaces and 256 + 32 + 4 = 292
    // bytes.
    EXPECT_EQ(set.info.mip_levels, 3u);
    EXPECT_EQ(set.surface_count, 7u);
    EXPECT_EQ(set.buffer_size, 292u);
    EXPECT_EQ(offsets(set), (std::vector<uint64_t>{0, 64, 128, 192, 256, 272, 288}));
    expect_tiles_buffer(set);
}

// Dropping levels keeps each item's (or each volume level's) own pixels; a drop that would leave no level, or a
// source whose records disagree with its description, leaves an empty result.
TEST(SurfaceSet, DropTopLevelsKeepsTheSmallerLevelsOfEveryItem) {
    SurfaceSet array;
    ASSERT_EQ(array.initialise(make_2d(DXGI_FORMAT_BC1_UNORM, 16, 8, 4, 2)), S_OK);
    // The buffer holds 192 bytes, and multiplying by the odd number 7 keeps them all different
    // modulo 256, so a block copied from the wrong place cannot match.
    for (uint64_t i = 0; i < array.buffer_size; ++i) array.buffer[i] = static_cast<uint8_t>(i * 7 + 3);
    SurfaceSet kept;
    ASSERT_EQ(drop_top_levels(array, 2, kept), S_OK);
    EXPECT_EQ(kept.info.width, 4u);
    EXPECT_EQ(kept.info.height, 2u);
    EXPECT_EQ(kept.info.mip_levels, 2u);
    EXPECT_EQ(kept.info.array_size, 2u);
    ASSERT_EQ(kept.surface_count, 4u);
    expect_tiles_buffer(kept);
    for (uint64_t item = 0; item < 2; ++item)
        for (uint64_t m = 0; m < 2; ++m) {
            // Source items have 4 levels and kept items 2, so the first kept level of item 1 is
            // source record 1 * 4 + 2 = 6 and lands in record 2.
            const Surface& from = array.surfaces[item * 4 + 2 + m];
            const Surface& to = kept.surfaces[item * 2 + m];
            EXPECT_EQ(std::vector<uint8_t>(from.pixels, from.pixels + from.slice_pitch),
                      std::vector<uint8_t>(to.pixels, to.pixels + to.slice_pitch));
        }

    TextureInfo info = make_2d(DXGI_FORMAT_R8_UNORM, 8, 4, 3);
    info.dimension = texture_3d;
    info.depth = 8;  // 8x4x8, 4x2x4, 2x1x2
    SurfaceSet volume;
    ASSERT_EQ(volume.initialise(info), S_OK);
    for (uint64_t i = 0; i < volume.buffer_size; ++i) volume.buffer[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(drop_top_levels(volume, 1, kept), S_OK);
    EXPECT_EQ(kept.info.depth, 4u);
    ASSERT_EQ(kept.surface_count, 6u);
    // A volume is stored level by level, so dropping the top level cuts off a prefix: 8 slices of
    // 8 x 4 one-byte pixels, 256 bytes. The remaining 36 bytes must follow unchanged.
    EXPECT_EQ(std::vector<uint8_t>(kept.buffer, kept.buffer + kept.buffer_size),
              std::vector<uint8_t>(volume.buffer + 8 * 32, volume.buffer + volume.buffer_size));

    // All 3 levels would go, and the earlier result in kept is emptied, not left standing.
    EXPECT_EQ(drop_top_levels(volume, 3, kept), E_INVALIDARG);
    EXPECT_EQ(kept.surfaces, nullptr);
    // Here the source is also the destination. The call is refused and, unlike the other failures,
    // must not empty the result, since that would destroy the source.
    EXPECT_EQ(drop_top_levels(volume, 0, volume), E_INVALIDARG);
    EXPECT_EQ(volume.surface_count, 14u);
    // A description without any surfaces behind it is told apart, by E_POINTER, from records that
    // merely disagree with it.
    SurfaceSet empty;
    empty.info = info;
    EXPECT_EQ(drop_top_levels(empty, 1, kept), E_POINTER);
    // The description implies 8 + 4 + 2 = 14 slices, so a count of 13 is a mismatch. The real
    // count is restored afterwards.
    volume.surface_count = 13;
    EXPECT_EQ(drop_top_levels(volume, 1, kept), E_FAIL);
    EXPECT_EQ(kept.buffer, nullptr);
    volume.surface_count = 14;
}

TEST(SurfaceSet, ShapesAndFormatsOfTheDescriptionRules) {
    SurfaceSet set;
    // Block formats round up to whole 4x4 blocks, so even a single pixel occupies one 8-byte BC1
    // block.
    ASSERT_EQ(set.initialise(make_2d(DXGI_FORMAT_BC1_UNORM, 1, 1, 1)), S_OK);
    EXPECT_EQ(set.surface_count, 1u);
    EXPECT_EQ(set.surfaces[0].row_pitch, 8u);
    EXPECT_EQ(set.buffer_size, 8u);

    // An unassigned code builds a set of empty surfaces over a valid (zero-sized) buffer.
    ASSERT_EQ(set.initialise(make_2d(150, 8, 8, 0)), S_OK);
    EXPECT_EQ(set.buffer_size, 0u);
    EXPECT_NE(set.buffer, nullptr);
    for (uint64_t i = 0; i < set.surface_count; ++i) EXPECT_EQ(set.surfaces[i].slice_pitch, 0u);

    // Twelve items are two cubes of six faces, each with the 5 levels from 16x16 down to 1x1.
    TextureInfo cube = make_2d(DXGI_FORMAT_BC3_UNORM, 16, 16, 0, 12);
    cube.misc_flags = misc_texture_cube;
    ASSERT_EQ(set.initialise(cube), S_OK);
    EXPECT_EQ(set.surface_count, 12u * 5u);
    expect_tiles_buffer(set);

    // A width of 9 halves rounding down, 9, 4, 2, 1, giving 4 levels for each of the 3 items.
    TextureInfo line = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 9, 1, 0, 3);
    line.dimension = texture_1d;
    ASSERT_EQ(set.initialise(line), S_OK);
    EXPECT_EQ(set.surface_count, 3u * 4u);
    expect_tiles_buffer(set);
}

TEST(SurfaceSet, LayoutRefusesShortArraysAndBuffers) {
    // This shape needs exactly 168 bytes and 6 records; the refusals below each change one thing
    // from the call that succeeds.
    const TextureInfo info = make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 3, 2);
    std::vector<uint8_t> buffer(168);
    std::vector<Surface> records(6);
    EXPECT_TRUE(lay_out_surfaces(buffer.data(), 168, info, pitch_none, records.data(), 6));
    EXPECT_FALSE(lay_out_surfaces(buffer.data(), 167, info, pitch_none, records.data(), 6));
    EXPECT_FALSE(lay_out_surfaces(buffer.data(), 168, info, pitch_none, records.data(), 5));
    EXPECT_FALSE(lay_out_surfaces(buffer.data(), 168, info, pitch_none, nullptr, 6));
    TextureInfo empty = info;
    // The layout function does not resolve a mip count of 0 to a full chain as initialise does; it
    // needs the resolved count.
    empty.mip_levels = 0;
    EXPECT_FALSE(lay_out_surfaces(buffer.data(), 168, empty, pitch_none, records.data(), 6));
    TextureInfo odd = info;
    odd.dimension = 7;
    EXPECT_FALSE(lay_out_surfaces(buffer.data(), 168, odd, pitch_none, records.data(), 6));
    // Forced bit counts describe narrower stored rows: 24-bit pixels of the same shape need 3/4 of the bytes.
    uint64_t count = 0, total = 0;
    // At 3 bytes per pixel an item takes 48 + 12 + 3 = 63 bytes, so two take 126. Size and layout
    // must be given the same pitch flag, or 126 bytes would be too few.
    EXPECT_TRUE(compute_set_size(info, force_24bpp, count, total));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(total, 126u);
    EXPECT_TRUE(lay_out_surfaces(buffer.data(), 126, info, force_24bpp, records.data(), 6));
    EXPECT_EQ(records[1].row_pitch, 6u);
}

TEST(SurfaceSet, MoveHandsOverOwnershipAndReleaseEmpties) {
    SurfaceSet a;
    ASSERT_EQ(a.initialise(make_2d(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 0)), S_OK);
    uint8_t* buffer = a.buffer;
    SurfaceSet b;
    // The target already owns memory of a different format and size, so the assignment has to
    // replace live contents.
    ASSERT_EQ(b.initialise(make_2d(DXGI_FORMAT_BC1_UNORM, 8, 8, 1)), S_OK);
    b = static_cast<SurfaceSet&&>(a);  // b's old contents are freed, a's are taken over
    // The same pointer shows that the buffer changed hands and was not copied.
    EXPECT_EQ(b.buffer, buffer);
    EXPECT_EQ(b.surface_count, 4u);
    EXPECT_EQ(a.buffer, nullptr);
    EXPECT_EQ(a.surfaces, nullptr);
    EXPECT_EQ(a.surface_count, 0u);
    EXPECT_EQ(a.buffer_size, 0u);
    EXPECT_EQ(a.info.width, 8u);  // a move does not clear the source's description
    a.release();                  // frees nothing twice (the sanitizer build checks)
    b.release();
    // Unlike a move, release also clears the description.
    EXPECT_EQ(b.info.format, 0u);
    EXPECT_EQ(b.surfaces, nullptr);
    // Moving from an already released set is allowed and yields another empty one.
    SurfaceSet c(static_cast<SurfaceSet&&>(b));
    EXPECT_EQ(c.surfaces, nullptr);
}

}  // namespace
}  // namespace converter
