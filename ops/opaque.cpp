// The opaque-alpha test: does any pixel of any surface have an alpha below 0.99?
#include "ops/walk.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "rows/rows.h"

#include <algorithm>

namespace converter {
namespace {

// The float nearest to 0.99 (0x3F7D70A4). The comparison is ordered, so a NaN alpha passes.
constexpr float opaque_threshold = 0.99f;

bool fails(float alpha) { return alpha < opaque_threshold; }

}  // namespace

namespace {

// Block rows [first, end) of one block surface; the checks of is_block_surface_opaque come first.
bool block_rows_opaque(const Surface& surface, uint64_t first, uint64_t end) {
    if (surface.pixels == nullptr) return false;
    const BlockCodec codec = block_codec(surface.format);
    if (codec.decode == nullptr) return false;
    if (bool opaque = false; block_rows_opaque_fast(surface, opaque_threshold, first, end, opaque)) return opaque;

    alignas(16) Float4 block[16];
    for (uint64_t y = 4 * first; y < surface.height && y / 4 < end; y += 4) {
        const uint64_t rows = std::min<uint64_t>(4, surface.height - y);
        const uint8_t* block_row = surface.pixels + (y / 4) * surface.row_pitch;
        uint64_t offset = 0;
        for (uint64_t x = 0; x < surface.width && offset < surface.row_pitch; x += 4, offset += codec.block_bytes) {
            codec.decode(block, block_row + offset);
            // Pixels of an edge block outside the surface do not count.
            const uint64_t cols = std::min<uint64_t>(4, surface.width - x);
            for (uint64_t r = 0; r < rows; ++r)
                for (uint64_t c = 0; c < cols; ++c)
                    if (fails(block[r * 4 + c].a)) return false;
        }
    }
    return true;
}

bool opaque_split_rows(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    return block_rows_opaque(static_cast<const Surface*>(context)[surface], first, end);
}

// Pixel rows [first, end) of an uncompressed surface, a window of columns at a time when its pixels are whole bytes
// (a window on the stack), otherwise whole rows through `row` (as wide as the surface).
bool pixel_rows_opaque(const Surface& s, uint64_t first, uint64_t end, Float4* row) {
    constexpr uint64_t window = 256;
    alignas(16) Float4 part[window];
    const uint64_t pixel_bits = bits_per_pixel(s.format);
    const bool windows = pixel_bits != 0 && pixel_bits % 8 == 0;
    if (!windows && row == nullptr) return false;
    for (uint64_t y = first; y < s.height && y < end; ++y) {
        const uint8_t* line = s.pixels + y * s.row_pitch;
        for (uint64_t x = 0; x < s.width; x += windows ? window : s.width) {
            const uint64_t count = windows ? std::min(window, s.width - x) : s.width;
            const uint64_t skip = x * (pixel_bits / 8);
            Float4* out = windows ? part : row;
            if (skip > s.row_pitch || !unpack_row(out, count, line + skip, s.row_pitch - skip, s.format)) return false;
            for (uint64_t i = 0; i < count; ++i)
                if (fails(out[i].a)) return false;
        }
    }
    return true;
}

// Block rows [first, end) of an uncompressed surface, that is pixel rows [4 first, 4 end). False for alpha (or a
// row the unpacker refuses).
bool opaque_split_pixel_rows(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    return pixel_rows_opaque(static_cast<const Surface*>(context)[surface], 4 * first, 4 * end, nullptr);
}

}  // namespace

bool is_block_surface_opaque(const Surface& surface) { return block_rows_opaque(surface, 0, UINT64_MAX); }

bool is_alpha_all_opaque(const SurfaceSet& set, WalkThreads threads) {
    if (!has_alpha(set.info.format)) return true;
    if (is_compressed(set.info.format)) {
        // The answer is the same whichever surface or block fails first, so the blocks may be tested in any order.
        if (threads.count > 1 && set.surfaces != nullptr) {
            bool checked = true;
            for (uint64_t i = 0; i < set.surface_count && checked; ++i)
                checked = set.surfaces[i].pixels != nullptr && block_codec(set.surfaces[i].format).decode != nullptr;
            if (!checked) return false;
            const SplitWalk walked = split_block_rows(set.surfaces, set.surface_count, opaque_chunk_blocks, threads,
                                                      opaque_split_rows, const_cast<Surface*>(set.surfaces));
            if (walked != SplitWalk::single) return walked == SplitWalk::done;
        }
        for (uint64_t i = 0; i < set.surface_count; ++i)
            if (!is_block_surface_opaque(set.surfaces[i])) return false;
        return true;
    }

    // A surface wider than the largest level cannot occur in a built set; refuse it rather than overrun the row.
    for (uint64_t i = 0; i < set.surface_count; ++i)
        if (set.surfaces == nullptr || set.surfaces[i].pixels == nullptr || set.surfaces[i].width > set.info.width)
            return false;
    if (set.info.width > UINT64_MAX / sizeof(Float4)) return false;
    // Rows in any order give the same answer, as for blocks. Surfaces of pixels smaller than a byte need a row
    // buffer each and stay on one thread.
    bool whole_bytes = true;
    for (uint64_t i = 0; i < set.surface_count && whole_bytes; ++i) {
        const uint64_t pixel_bits = bits_per_pixel(set.surfaces[i].format);
        whole_bytes = pixel_bits != 0 && pixel_bits % 8 == 0;
    }
    if (threads.count > 1 && whole_bytes) {
        const SplitWalk walked = split_block_rows(set.surfaces, set.surface_count, opaque_rows_chunk_blocks, threads,
                                                  opaque_split_pixel_rows, const_cast<Surface*>(set.surfaces));
        if (walked != SplitWalk::single) return walked == SplitWalk::done;
    }
    // One row buffer, as wide as the largest level, serves every row of every surface.
    const uint64_t width = set.info.width;
    Float4* row = static_cast<Float4*>(aligned_allocate(width * sizeof(Float4)));
    if (row == nullptr) return false;
    bool opaque = true;
    for (uint64_t i = 0; i < set.surface_count && opaque; ++i)
        opaque = pixel_rows_opaque(set.surfaces[i], 0, set.surfaces[i].height, row);
    aligned_free(row);
    return opaque;
}

}  // namespace converter
