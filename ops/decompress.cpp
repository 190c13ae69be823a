// Decompression: every block of every surface is decoded, brought into the 8-bit RGBA range and stored row by row.
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "ops/walk.h"
#include "rows/rows.h"

#include <algorithm>

namespace converter {

namespace {

// Block rows [first, end) of one surface; the checks of decompress_surface come first.
HRESULT decompress_rows(const Surface& source, const Surface& target, uint64_t first, uint64_t end) {
    if (source.pixels == nullptr || target.pixels == nullptr) return E_POINTER;
    const PixelFormat typed = typed_block_format(source.format);
    const BlockCodec codec = block_codec(typed);
    if (codec.decode == nullptr) return E_FAIL;
    if (decompress_fast_applies(source, target)) return decompress_rows_fast(source, target, first, end);

    alignas(16) Float4 block[16];
    for (uint64_t y = 4 * first; y < source.height && y / 4 < end; y += 4) {
        const uint64_t rows = std::min<uint64_t>(4, source.height - y);
        const uint8_t* block_row = source.pixels + (y / 4) * source.row_pitch;
        uint8_t* target_row = target.pixels + y * target.row_pitch;
        uint64_t offset = 0;  // of the current block within its block row
        for (uint64_t x = 0; x < source.width && offset < source.row_pitch; x += 4, offset += codec.block_bytes) {
            codec.decode(block, block_row + offset);
            convert_row(block, target.format, typed);
            const uint64_t cols = std::min<uint64_t>(4, source.width - x);
            // Only the pixels inside the surface are stored; the rest of an edge block is dropped.
            const uint64_t room = target.row_pitch > x * 4 ? target.row_pitch - x * 4 : 0;
            for (uint64_t r = 0; r < rows; ++r)
                if (!pack_row(target_row + r * target.row_pitch + x * 4, room, target.format, block + r * 4, cols))
                    return E_FAIL;
        }
    }
    return S_OK;
}

struct DecompressSplit {
    const Surface* sources;
    const Surface* targets;
};

bool decompress_split_rows(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    const auto& c = *static_cast<const DecompressSplit*>(context);
    return decompress_rows(c.sources[surface], c.targets[surface], first, end) == S_OK;
}

}  // namespace

HRESULT decompress_surface(const Surface& source, const Surface& target) {
    return decompress_rows(source, target, 0, UINT64_MAX);
}

HRESULT decompress_texture(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                           SurfaceSet& result, WalkThreads threads) {
    if (surface_count == 0) return E_INVALIDARG;
    if (!is_compressed(info.format)) return E_INVALIDARG;
    if (const HRESULT hr = initialise_result(info, DXGI_FORMAT_R8G8B8A8_UNORM, surface_count, result); hr != S_OK) return hr;
    // On several threads only when no surface fails a check; should a block fail, the one-thread walk below runs
    // again from the start and gives the failure it meets first.
    bool checked = threads.count > 1;
    for (uint64_t i = 0; i < surface_count && checked; ++i) {
        const Surface& source = surfaces[i];
        const Surface& dest = result.surfaces[i];
        checked = is_compressed(source.format) && source.width == dest.width && source.height == dest.height &&
                  source.pixels != nullptr && dest.pixels != nullptr &&
                  block_codec(typed_block_format(source.format)).decode != nullptr;
    }
    if (checked) {
        DecompressSplit split{surfaces, result.surfaces};
        if (split_block_rows(surfaces, surface_count, decompress_chunk_blocks, threads, decompress_split_rows,
                             &split) == SplitWalk::done)
            return S_OK;
    }
    for (uint64_t i = 0; i < surface_count; ++i) {
        const Surface& source = surfaces[i];
        const Surface& dest = result.surfaces[i];
        if (!is_compressed(source.format) || source.width != dest.width || source.height != dest.height) {
            result.release();
            return E_FAIL;
        }
        const HRESULT surface_hr = decompress_surface(source, dest);
        if (surface_hr != S_OK) {
            result.release();
            return surface_hr;
        }
    }
    return S_OK;
}

}  // namespace converter
