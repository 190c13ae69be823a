// Compression to BC1: every surface is cut into 4x4 blocks, edge blocks are padded by replication, and each block is
// encoded as one 8-byte BC1 block.
#include "bc/bc1_encoders.h"
#include "bc/bc3_encoder.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "ops/walk.h"
#include "rows/rows.h"

#include <algorithm>

namespace converter {
namespace {

// Block rows [first, end) of one surface, each 4x4 block gathered (edge blocks padded by replication), adjusted to
// the target format and handed to `encode` with where its `block_bytes` go. The source's pixel size is checked by
// the callers.
template <typename Encode>
HRESULT encode_block_rows(const Surface& source, const Surface& target, uint64_t first, uint64_t end,
                          uint64_t block_bytes, PixelFormat target_format, Encode&& encode) {
    const uint64_t pixel_bytes = (bits_per_pixel(source.format) + 7) / 8;
    alignas(16) Float4 block[16] = {};  // defined even where a short source row leaves pixels unwritten
    for (uint64_t y = 4 * first; y < source.height && y / 4 < end; y += 4) {
        const uint64_t rows = std::min<uint64_t>(4, source.height - y);
        const uint64_t row_offset = y * source.row_pitch;  // of the block row's first pixel row in the source
        uint8_t* block_row = target.pixels + (y / 4) * target.row_pitch;
        uint64_t offset = 0;  // of the current block within its target block row
        for (uint64_t x = 0; x < source.width && offset < target.row_pitch; x += 4, offset += block_bytes) {
            const uint64_t cols = std::min<uint64_t>(4, source.width - x);
            // Every row read is limited to what is left of the source surface, so a short last row is never
            // read past its end.
            const uint64_t start = row_offset + x * pixel_bytes;
            const uint64_t left = source.slice_pitch > start ? source.slice_pitch - start : 0;
            for (uint64_t r = 0; r < rows; ++r) {
                const uint64_t skip = r * source.row_pitch;
                const uint64_t size = left > skip ? std::min(source.row_pitch, left - skip) : 0;
                if (!unpack_source_row(block + r * 4, cols, source.pixels + start + skip, size, source.format))
                    return E_FAIL;
            }
            pad_edge_block(block, cols, rows);
            convert_row(block, target_format, source.format);
            encode(block_row + offset, block);
        }
    }
    return S_OK;
}

// The checks of both compressions: pixels on both sides, a source of whole bytes per pixel.
HRESULT check_rows(const Surface& source, const Surface& target) {
    if (source.pixels == nullptr || target.pixels == nullptr) return E_POINTER;
    const uint64_t bpp = bits_per_pixel(source.format);
    if (bpp == 0) return E_FAIL;
    if (bpp < 8) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    return S_OK;
}

// Block rows [first, end) of one surface to BC1; the checks of compress_surface come first.
HRESULT compress_rows(const Surface& source, const Surface& target, uint64_t first, uint64_t end, Bc1Encoder encoder) {
    if (const HRESULT hr = check_rows(source, target); hr != S_OK) return hr;
    if (compress_fast_applies(source, target)) return compress_rows_fast(source, target, first, end, encoder);
    return encode_block_rows(source, target, first, end, 8, DXGI_FORMAT_BC1_UNORM, bc1_block_encoder(encoder));
}

// Blocks of a BC3 run gathered at a time from 8-bit rows: 4 rows of bc3_run_blocks x 16 bytes on the stack.
constexpr uint64_t bc3_run_blocks = 64;

// Whether the block rows of `source` can be handed to the BC3 run encoder as 8-bit RGBA (BGRA swapped on the way):
// the two 32-bit layouts whose bytes are the encoder's without conversion, stored whole, a target of whole blocks.
bool bc3_runs_apply(const Surface& source, const Surface& target) {
    if (source.format != DXGI_FORMAT_R8G8B8A8_UNORM && source.format != DXGI_FORMAT_B8G8R8A8_UNORM) return false;
    if (source.width > UINT64_MAX / 4 || source.row_pitch < source.width * 4 ||
        source.slice_pitch / source.row_pitch < source.height)
        return false;
    const uint64_t across = (source.width + 3) / 4;
    return across <= UINT64_MAX / 16 && target.row_pitch >= across * 16 &&
           target.slice_pitch / target.row_pitch >= (source.height + 3) / 4;
}

// Block rows [first, end) of one surface to BC3 in runs: the whole blocks of each full block row gathered as 8-bit
// RGBA and encoded a run at a time (the bytes of encode_bc3_hq_block on the unpacked pixels), the rest through the
// general walk.
HRESULT compress_rows_bc3_runs(const Surface& source, const Surface& target, uint64_t first, uint64_t end) {
    const bool bgra = source.format == DXGI_FORMAT_B8G8R8A8_UNORM;
    const BlockKernels* kernels = best_block_kernels();  // null in scalar-only builds: the same bytes
    const uint64_t down = (source.height + 3) / 4, inner = source.width / 4;
    alignas(16) uint8_t run[4 * bc3_run_blocks * 16];
    for (uint64_t row = first; row < end && row < down; ++row) {
        if (4 * row + 4 > source.height || inner * 4 != source.width) {
            // A short block row, or one with a partial edge block: padded by the general walk.
            if (const HRESULT hr = encode_block_rows(source, target, row, row + 1, 16, DXGI_FORMAT_BC3_UNORM,
                                                     encode_bc3_hq_block);
                hr != S_OK)
                return hr;
            continue;
        }
        const uint8_t* rows = source.pixels + 4 * row * source.row_pitch;
        uint8_t* blocks = target.pixels + row * target.row_pitch;
        for (uint64_t b = 0; b < inner; b += bc3_run_blocks) {
            const uint64_t count = std::min(bc3_run_blocks, inner - b);
            if (!bgra) {
                encode_bc3_hq_run(blocks + 16 * b, rows + 16 * b, source.row_pitch, count, kernels);
                continue;
            }
            for (uint64_t r = 0; r < 4; ++r) {
                const uint8_t* from = rows + r * source.row_pitch + 16 * b;
                uint8_t* to = run + r * bc3_run_blocks * 16;
                for (uint64_t i = 0; i < 4 * count; ++i) {
                    to[4 * i] = from[4 * i + 2];
                    to[4 * i + 1] = from[4 * i + 1];
                    to[4 * i + 2] = from[4 * i];
                    to[4 * i + 3] = from[4 * i + 3];
                }
            }
            encode_bc3_hq_run(blocks + 16 * b, run, bc3_run_blocks * 16, count, kernels);
        }
    }
    return S_OK;
}

// Block rows [first, end) of one surface to BC3: the colour half by the high-quality encoder in four-colour mode,
// the alpha half by the exact alpha encoder.
HRESULT compress_rows_bc3(const Surface& source, const Surface& target, uint64_t first, uint64_t end) {
    if (const HRESULT hr = check_rows(source, target); hr != S_OK) return hr;
    if (bc3_runs_apply(source, target)) return compress_rows_bc3_runs(source, target, first, end);
    return encode_block_rows(source, target, first, end, 16, DXGI_FORMAT_BC3_UNORM, encode_bc3_hq_block);
}

bool compress_bc3_split_rows(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    const auto* surfaces = static_cast<const Surface* const*>(context);
    return compress_rows_bc3(surfaces[0][surface], surfaces[1][surface], first, end) == S_OK;
}

struct CompressSplit {
    const Surface* sources;
    const Surface* targets;
    Bc1Encoder encoder;
};

bool compress_split_rows(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    const auto& c = *static_cast<const CompressSplit*>(context);
    return compress_rows(c.sources[surface], c.targets[surface], first, end, c.encoder) == S_OK;
}

}  // namespace

HRESULT compress_surface(const Surface& source, const Surface& target, Bc1Encoder encoder) {
    return compress_rows(source, target, 0, UINT64_MAX, encoder);
}

HRESULT compress_texture(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                         SurfaceSet& result, WalkThreads threads, Bc1Encoder encoder) {
    if (surface_count == 0) return E_INVALIDARG;
    if (is_compressed(info.format)) return E_INVALIDARG;
    if (is_typeless(info.format) || is_planar(info.format) || is_palettized(info.format))
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (const HRESULT hr = initialise_result(info, DXGI_FORMAT_BC1_UNORM, surface_count, result); hr != S_OK) return hr;
    // On several threads only when no surface fails a check; should a row fail, the one-thread walk below runs
    // again from the start and gives the failure it meets first.
    bool checked = threads.count > 1;
    for (uint64_t i = 0; i < surface_count && checked; ++i) {
        const Surface& source = surfaces[i];
        const Surface& dest = result.surfaces[i];
        checked = source.width == dest.width && source.height == dest.height && source.pixels != nullptr &&
                  dest.pixels != nullptr && bits_per_pixel(source.format) >= 8;
    }
    if (checked) {
        CompressSplit split{surfaces, result.surfaces, encoder};
        if (split_block_rows(surfaces, surface_count, compress_chunk_blocks, threads, compress_split_rows, &split) ==
            SplitWalk::done)
            return S_OK;
    }
    for (uint64_t i = 0; i < surface_count; ++i) {
        const Surface& source = surfaces[i];
        const Surface& dest = result.surfaces[i];
        if (source.width != dest.width || source.height != dest.height) {
            result.release();
            return E_FAIL;
        }
        const HRESULT surface_hr = compress_surface(source, dest, encoder);
        if (surface_hr != S_OK) {
            result.release();
            return surface_hr;
        }
    }
    return S_OK;
}

HRESULT compress_texture_bc3(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                             SurfaceSet& result, WalkThreads threads) {
    if (surface_count == 0) return E_INVALIDARG;
    if (is_compressed(info.format)) return E_INVALIDARG;
    if (is_typeless(info.format) || is_planar(info.format) || is_palettized(info.format))
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (const HRESULT hr = initialise_result(info, DXGI_FORMAT_BC3_UNORM, surface_count, result); hr != S_OK) return hr;
    bool checked = threads.count > 1;
    for (uint64_t i = 0; i < surface_count && checked; ++i)
        checked = surfaces[i].width == result.surfaces[i].width && surfaces[i].height == result.surfaces[i].height &&
                  surfaces[i].pixels != nullptr && result.surfaces[i].pixels != nullptr &&
                  bits_per_pixel(surfaces[i].format) >= 8;
    if (checked) {
        const Surface* pair[2] = {surfaces, result.surfaces};
        if (split_block_rows(surfaces, surface_count, compress_chunk_blocks, threads, compress_bc3_split_rows, pair) ==
            SplitWalk::done)
            return S_OK;
    }
    for (uint64_t i = 0; i < surface_count; ++i) {
        if (surfaces[i].width != result.surfaces[i].width || surfaces[i].height != result.surfaces[i].height) {
            result.release();
            return E_FAIL;
        }
        if (const HRESULT hr = compress_rows_bc3(surfaces[i], result.surfaces[i], 0, UINT64_MAX); hr != S_OK) {
            result.release();
            return hr;
        }
    }
    return S_OK;
}

}  // namespace converter
