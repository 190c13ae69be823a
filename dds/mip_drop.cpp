// Dropping the largest mip levels: the verdict from the chain's sizes, the rewritten front, and the runs of stored
// bytes that follow it.
#include "dds/mip_drop.h"
#include "texture/bytes.h"

#include <cstring>

namespace converter {
namespace {

// A side at mip level `level`: halved per level, rounding down, never below 1 (the same as halving step by step).
uint64_t side_at(uint64_t side, uint64_t level) {
    // Shifting a 64-bit value by 64 or more is undefined, and the side would have reached 1 long
    // before.
    if (level >= 64) return 1;
    // A side of 5 gives 2 at level 1, then 1 at level 2 and at every later level.
    const uint64_t v = side >> level;
    return v > 1 ? v : 1;
}

// The sides of one mip level in pixels; a side the dimension does not use is 1.
struct LevelSize {
    uint64_t width, height, depth;
};

LevelSize level_size(const TextureInfo& info, uint64_t level) {
    // Setting unused sides to 1 keeps a stray height or depth in the info from counting in
    // longest_side.
    return {side_at(info.width, level), info.dimension == texture_1d ? 1 : side_at(info.height, level),
            info.dimension == texture_3d ? side_at(info.depth, level) : 1};
}

uint64_t longest_side(const LevelSize& s) {
    uint64_t m = s.width > s.height ? s.width : s.height;
    return m > s.depth ? m : s.depth;
}

// Formats that store pixels in horizontal pairs sharing their chroma, so a new top level must have
// an even width.
bool is_packed_422(PixelFormat f) {
    return f == DXGI_FORMAT_R8G8_B8G8_UNORM || f == DXGI_FORMAT_G8R8_G8B8_UNORM || f == DXGI_FORMAT_YUY2 ||
           f == DXGI_FORMAT_Y210 || f == DXGI_FORMAT_Y216;
}

// The header fields for sides and pitch are 32 bits wide, while the sizes here are computed in 64.
bool fits_32(uint64_t v) { return v <= 0xFFFFFFFFu; }

// How many levels go, and why; levels is 0 for every verdict that leaves the file alone.
MipDropVerdict decide(const TextureInfo& info, uint64_t max_side, uint32_t align_width, uint32_t align_height,
                      uint64_t& levels) {
    levels = 0;
    // The limit is tested first, so a small texture is within_limit even when its format could not
    // be handled.
    if (longest_side(level_size(info, 0)) <= max_side) return MipDropVerdict::within_limit;
    if (is_planar(info.format) || bits_per_pixel(info.format) == 0) return MipDropVerdict::not_supported;
    if (info.mip_levels <= 1) return MipDropVerdict::no_mips;

    // 0 can stand for "none found" because level 0 has just been shown to exceed the limit. For
    // 4096 x 1024 and a limit of 1024 the target is 2.
    uint64_t target = 0;  // the first level within the limit
    for (uint64_t m = 1; m < info.mip_levels && target == 0; ++m)
        if (longest_side(level_size(info, m)) <= max_side) target = m;
    if (target == 0) return MipDropVerdict::chain_too_short;

    // Every level on the way is tested, not just the target, since a later one can be aligned
    // again. A block-compressed 72 x 72 chain goes 36, 18, 9, 4: with a limit of 4 the target is
    // level 4, but 18 is not a multiple of 4, so one level goes and the verdict is dropped_partly.
    // The new top, 36, is then still above the limit.
    for (uint64_t m = 1; m <= target; ++m) {
        const LevelSize s = level_size(info, m);
        // The height of a 1D texture is fixed at 1 and could never be a multiple of 4, so it is
        // not tested.
        const bool aligned = s.width % align_width == 0 && (info.dimension == texture_1d || s.height % align_height == 0);
        if (!aligned) {
            levels = m - 1;
            return levels == 0 ? MipDropVerdict::misaligned : MipDropVerdict::dropped_partly;
        }
    }
    levels = target;
    return MipDropVerdict::dropped;
}

// The new dwPitchOrLinearSize (see plan_mip_drop), or false when a pitch does not fit.
bool new_pitch_field(const DdsFileLayout& layout, const LevelSize& top, uint32_t header_flags, uint32_t old_value,
                     uint32_t& value) {
    const TextureInfo& info = layout.info;
    // The old pitches serve only to recognise what the header held; the new ones may be stored, so
    // just those must fit in 32 bits.
    uint64_t old_row = 0, old_slice = 0, row = 0, slice = 0;
    if (!compute_pitch_checked(info.format, info.width, info.height, layout.stored_flags, old_row, old_slice) ||
        !compute_pitch_checked(info.format, top.width, top.height, layout.stored_flags, row, slice) ||
        !fits_32(row) || !fits_32(slice))
        return false;
    const bool pitch = (header_flags & DDSD_PITCH) != 0;
    const bool linear = (header_flags & DDSD_LINEARSIZE) != 0;
    // A single flag says which pitch the field holds. With neither or both set, the old value is
    // compared with the old row and slice pitch, and one that matches neither is kept. For a
    // 256-wide row of 32-bit pixels, an old value of 1024 becomes 512 after one level.
    value = old_value;
    if (pitch && !linear)
        value = static_cast<uint32_t>(row);
    else if (linear && !pitch)
        value = static_cast<uint32_t>(slice);
    else if (old_value == old_row)
        value = static_cast<uint32_t>(row);
    else if (old_value == old_slice)
        value = static_cast<uint32_t>(slice);
    return true;
}

// Compares the shape the rewritten front describes with the intended one, field by field.
bool same_shape(const TextureInfo& a, const TextureInfo& b) {
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.array_size == b.array_size &&
           a.mip_levels == b.mip_levels && a.misc_flags == b.misc_flags && a.misc_flags2 == b.misc_flags2 &&
           a.format == b.format && a.dimension == b.dimension;
}

}  // namespace

HRESULT plan_mip_drop(const uint8_t* front, uint64_t front_bytes, uint64_t file_size, uint64_t max_side,
                      MipDropPlan& plan) {
    // The plan is cleared at once and filled only from a finished result, so a failing call leaves
    // an empty plan, not a half-built one.
    plan = MipDropPlan{};
    if (front == nullptr || max_side == 0) return E_INVALIDARG;
    // Bytes past this bound are ignored, so a caller may pass more of the file than its front.
    if (front_bytes > mip_drop_front_bytes) front_bytes = mip_drop_front_bytes;

    DdsFileLayout layout;
    if (HRESULT hr = describe_dds_file(front, front_bytes, file_size, layout); hr != S_OK) return hr;
    const TextureInfo& info = layout.info;

    MipDropPlan result;
    result.before = info;
    result.after = info;
    result.source_size = file_size;
    result.trailing_bytes = layout.trailing_size;
    result.new_size = file_size;
    // The fields are offset, stride, length and count. This single run covering the whole file is
    // the answer for every verdict that drops nothing.
    result.ranges[0] = {0, file_size, file_size, 1};
    // The new top level must consist of whole 4 x 4 blocks, or of whole pixel pairs for the packed
    // formats.
    if (is_compressed(info.format)) {
        result.align_width = 4;
        result.align_height = 4;
    } else if (is_packed_422(info.format)) {
        result.align_width = 2;
    }

    uint64_t levels = 0;
    result.verdict = decide(info, max_side, result.align_width, result.align_height, levels);
    // Dropping nothing is still S_OK; the reason is in the verdict.
    if (levels == 0) {
        plan = result;
        return S_OK;
    }

    const LevelSize top = level_size(info, levels);
    TextureInfo& after = result.after;
    after.width = top.width;
    after.height = top.height;
    after.depth = top.depth;
    // At least one level remains, because decide picks a target below mip_levels.
    after.mip_levels = info.mip_levels - levels;
    result.levels_dropped = levels;

    // Bytes of one item's chain (the whole chain of a volume), and of its dropped levels. Both are at most the data
    // size the layout checked, so nothing here can overflow.
    const bool volume = info.dimension == texture_3d;
    // Each array item stores its full chain before the next item starts, so the cut is worked out
    // for one item and repeated. An 8 x 8 RGBA8 chain of 4 levels has 256 + 64 + 16 + 4 = 340
    // bytes; dropping one level keeps 84.
    TextureInfo chain = info;
    chain.array_size = 1;
    TextureInfo dropped = chain;
    dropped.mip_levels = levels;
    uint64_t count = 0, chain_bytes = 0, dropped_bytes = 0;
    if (!compute_set_size(chain, layout.stored_flags, count, chain_bytes) ||
        !compute_set_size(dropped, layout.stored_flags, count, dropped_bytes) || dropped_bytes > chain_bytes)
        return E_FAIL;
    const uint64_t items = volume ? 1 : info.array_size;
    const uint64_t kept = chain_bytes - dropped_bytes;
    uint64_t kept_total = 0, new_size = 0;
    if (__builtin_mul_overflow(kept, items, &kept_total) ||
        __builtin_add_overflow(layout.data_offset, kept_total, &new_size))
        return E_FAIL;

    // The palette lies between front and pixels and is copied unchanged. Without one, the slot
    // must be emptied, as it still holds the run of the whole file.
    if (layout.palette_size != 0) result.ranges[0] = {layout.front_size, 0, layout.palette_size, 1};
    else result.ranges[0] = MipDropRange{};
    // Skips the dropped levels of each item and steps by a full chain. Six items of the 340-byte
    // chain give six runs of 84 bytes, 340 apart. Bytes after the pixel data are in no run and so
    // are left out.
    result.ranges[1] = {layout.data_offset + dropped_bytes, chain_bytes, kept, items};
    result.new_size = new_size;

    // The new front: the old one with the fields of the new top level.
    result.front_size = static_cast<uint32_t>(layout.front_size);
    std::memcpy(result.front, front, layout.front_size);
    uint8_t* h = result.front;
    // Offsets count from the start of the file, with the four-byte magic before the header. The
    // old flags and pitch are read before any field is overwritten.
    const uint32_t header_flags = load_u32(h + 8);
    uint32_t pitch_field = 0;
    if (!fits_32(top.width) || !fits_32(top.height) || !fits_32(top.depth) ||
        !new_pitch_field(layout, top, header_flags, load_u32(h + 20), pitch_field))
        return E_FAIL;
    store_u32(h + 16, static_cast<uint32_t>(top.width));
    // A 1D texture keeps whatever height its header stored.
    if (info.dimension != texture_1d) store_u32(h + 12, static_cast<uint32_t>(top.height));
    if (volume) store_u32(h + 24, static_cast<uint32_t>(top.depth));
    store_u32(h + 20, pitch_field);
    store_u32(h + 28, static_cast<uint32_t>(after.mip_levels));
    if (after.mip_levels == 1) {
        uint32_t caps = load_u32(h + 108) & ~DDSCAPS_MIPMAP;
        // DDSCAPS_COMPLEX also marks files with several surfaces, so it goes only when one is
        // left: an array of six keeps it, a volume now one slice deep loses it.
        const uint64_t surfaces = volume ? top.depth : info.array_size;
        if (surfaces == 1) caps &= ~DDSCAPS_COMPLEX;
        store_u32(h + 108, caps);
    }

    // The new front must describe exactly the new file, as the loader will read it.
    DdsFileLayout check;
    // Palette and front keep their lengths, so the data offset must not move, and nothing may
    // trail the kept levels.
    if (describe_dds_file(result.front, result.front_size, new_size, check) != S_OK ||
        !same_shape(check.info, after) || check.conversion != layout.conversion ||
        check.stored_flags != layout.stored_flags || check.data_offset != layout.data_offset ||
        check.data_size != kept_total || check.trailing_size != 0)
        return E_FAIL;

    plan = result;
    return S_OK;
}

HRESULT apply_mip_drop(const MipDropPlan& plan, const uint8_t* source, uint64_t source_size, uint8_t* out,
                       uint64_t out_size) {
    // Ties the plan to the buffers: source and output must have exactly the sizes it was made for.
    if (source_size != plan.source_size || out_size != plan.new_size || plan.front_size > sizeof plan.front)
        return E_INVALIDARG;
    if ((source == nullptr && source_size != 0) || (out == nullptr && out_size != 0)) return E_POINTER;

    // Every run inside the source, and the pieces adding up to the new size, before anything is written.
    uint64_t total = plan.front_size;
    for (const MipDropRange& r : plan.ranges) {
        // An empty run would make count - 1 wrap round to a huge number.
        if (r.count == 0) continue;
        // Offsets only grow with the index, so checking the end of the last run covers the others.
        // With offset 404, stride 340, length 84 and count 6, the last run starts at 2104 and ends
        // at 2188.
        uint64_t last = 0, end = 0, bytes = 0;
        if (__builtin_mul_overflow(r.count - 1, r.stride, &last) || __builtin_add_overflow(last, r.offset, &last) ||
            __builtin_add_overflow(last, r.length, &end) || end > source_size ||
            __builtin_mul_overflow(r.count, r.length, &bytes) || __builtin_add_overflow(total, bytes, &total))
            return E_INVALIDARG;
    }
    // The copying below has no bounds checks of its own and relies on this equality to stay inside
    // out.
    if (total != out_size) return E_INVALIDARG;

    uint8_t* to = out;
    if (plan.front_size != 0) {
        std::memcpy(to, plan.front, plan.front_size);
        to += plan.front_size;
    }
    // Runs are written in array order without gaps, so the palette has to come before the pixels.
    for (const MipDropRange& r : plan.ranges) {
        for (uint64_t i = 0; i < r.count; ++i) {
            if (r.length != 0) std::memcpy(to, source + r.offset + i * r.stride, r.length);
            to += r.length;
        }
    }
    return S_OK;
}

const char* describe_mip_drop(MipDropVerdict verdict) {
    switch (verdict) {
    case MipDropVerdict::within_limit: return "is within the limit";
    case MipDropVerdict::dropped: return "larger mip levels dropped";
    case MipDropVerdict::dropped_partly:
        return "larger mip levels dropped, stopped before a level that is not a multiple of the block size";
    case MipDropVerdict::no_mips: return "has no smaller mip levels";
    case MipDropVerdict::chain_too_short: return "has no mip level small enough";
    case MipDropVerdict::misaligned: return "its next mip level is not a multiple of the block size";
    case MipDropVerdict::not_supported: return "its layout has no levels to drop";
    }
    // Reached only by a value outside the enumerators, so the caller still gets a string and not
    // null.
    return "unknown mip drop verdict";
}

}  // namespace converter
