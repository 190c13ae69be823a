/*
 * Supplies the steps that whole-texture operations build on: reading rows as floats, choosing a
 * block decoder, padding partial blocks, building a result set and sharing block rows among
 * threads. For the threaded walk, split_block_rows numbers the blocks of all surfaces in one
 * sequence and gives the pool equal slices of it; run_split_chunk turns a slice back into row
 * ranges for the caller's callback. The chunks share one Split record, whose atomic flag carries a
 * callback's refusal to chunks not yet begun.
 */
#include "ops/walk.h"
#include "ops/pool/pool.h"
#include "rows/rows.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace converter {

bool unpack_source_row(Float4* dst, uint64_t count, const uint8_t* src, uint64_t size, PixelFormat format) {
    if (format == DXGI_FORMAT_B8G8R8X8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM_SRGB) {
        // The bytes of B8G8R8A8 (of the same encoding), whose fourth byte is unused: alpha 1.
        const PixelFormat bgra =
            format == DXGI_FORMAT_B8G8R8X8_UNORM ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
        if (!unpack_row(dst, count, src, size, bgra)) return false;
        for (uint64_t i = 0; i < count; ++i) dst[i].a = 1.0f;
        return true;
    }
    if (format != DXGI_FORMAT_B5G6R5_UNORM) return unpack_row(dst, count, src, size, format);
    // Halving the size avoids the overflow that doubling a huge count could cause. An odd last
    // byte is ignored: 7 bytes hold 3 pixels.
    if (src == nullptr || size / 2 < count) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t word = src[2 * i] | (uint32_t{src[2 * i + 1]} << 8);
        dst[i] = {static_cast<float>(word >> 11) * (1.0f / 31.0f),
                  static_cast<float>((word >> 5) & 0x3Fu) * (1.0f / 63.0f),
                  static_cast<float>(word & 0x1Fu) * (1.0f / 31.0f), 1.0f};
    }
    return true;
}

BlockCodec block_codec(PixelFormat format) {
    // UNORM and sRGB forms share a decoder, so the codec does not tell a caller which curve the
    // values use.
    switch (typed_block_format(format)) {
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB: return {decode_bc1_block, 8};
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB: return {decode_bc2_block, 16};
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB: return {decode_bc3_block, 16};
    case DXGI_FORMAT_BC4_UNORM: return {decode_bc4u_block, 8};
    case DXGI_FORMAT_BC4_SNORM: return {decode_bc4s_block, 8};
    case DXGI_FORMAT_BC5_UNORM: return {decode_bc5u_block, 16};
    case DXGI_FORMAT_BC5_SNORM: return {decode_bc5s_block, 16};
    case DXGI_FORMAT_BC6H_UF16: return {decode_bc6h_uf16_block, 16};
    case DXGI_FORMAT_BC6H_SF16: return {decode_bc6h_sf16_block, 16};
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB: return {decode_bc7_block, 16};
    default: return {nullptr, 0};
    }
}

// Columns are completed first, in the valid rows only, because the row pass then copies whole
// rows. Both passes must run upwards: with one valid column, column 3 copies column 1, which was
// itself filled just before. At least one column and one row must be valid, or the pass would copy
// from unset pixels.
void pad_edge_block(Float4* pixels, uint64_t cols, uint64_t rows) {
    if (cols < 4)
        for (uint64_t r = 0; r < rows; ++r)
            for (uint64_t k = cols; k < 4; ++k) pixels[r * 4 + k] = pixels[r * 4 + edge_source_index[k]];
    if (rows < 4)
        for (uint64_t k = rows; k < 4; ++k)
            for (uint64_t c = 0; c < 4; ++c) pixels[k * 4 + c] = pixels[edge_source_index[k] * 4 + c];
}

HRESULT initialise_result(const TextureInfo& info, PixelFormat format, uint64_t surface_count, SurfaceSet& result) {
    result.release();
    TextureInfo target = info;
    target.format = format;
    const HRESULT hr = result.initialise(target);
    if (hr != S_OK) return hr;
    // Callers index their own array and the set together, so differing counts would take one of
    // them out of range.
    if (result.surface_count != surface_count) {
        result.release();
        return E_FAIL;
    }
    if (result.surfaces == nullptr) {
        result.release();
        return E_POINTER;
    }
    return S_OK;
}

namespace {

uint64_t blocks_down(uint64_t pixels) { return pixels / 4 + (pixels % 4 != 0); }

struct Split {
    const Surface* surfaces;
    uint64_t surface_count;
    const uint64_t* first_block;  // of each surface in the walk's order; one more entry holds the total
    uint64_t chunk_blocks;
    BlockRows rows;
    void* context;
    std::atomic<bool> stopped{false};
};

// A chunk holds the block rows whose first block falls in [chunk * chunk_blocks, (chunk + 1) * chunk_blocks).
void run_split_chunk(void* context, uint64_t chunk) {
    Split& split = *static_cast<Split*>(context);
    if (split.stopped.load(std::memory_order_relaxed)) return;
    const uint64_t low = chunk * split.chunk_blocks, high = low + split.chunk_blocks;
    const uint64_t* begin = split.first_block;
    // Finds the last surface starting at or before `low`. With starts 0, 256, 320 and low = 256,
    // upper_bound stops at 320 and the step back gives surface 1. The first entry is 0, so the
    // step back cannot underflow.
    uint64_t i = static_cast<uint64_t>(std::upper_bound(begin, begin + split.surface_count + 1, low) - begin) - 1;
    for (; i < split.surface_count && split.first_block[i] < high; ++i) {
        const Surface& s = split.surfaces[i];
        const uint64_t across = blocks_down(s.width), down = blocks_down(s.height);
        if (across == 0 || down == 0) continue;
        const uint64_t base = split.first_block[i];
        // Both bounds round up, so one chunk's end is the next one's first and no row is lost or
        // repeated. With 10 blocks across and chunks of 16, chunk 0 takes rows 0-1 (starting at
        // blocks 0 and 10) and chunk 1 rows 2-3 (20 and 30).
        const uint64_t first = low > base ? (low - base + across - 1) / across : 0;
        const uint64_t end = std::min(down, (high - base + across - 1) / across);
        // A range can be empty: when a row is wider than a chunk, some chunks contain no row
        // start.
        if (first < end && !split.rows(split.context, i, first, end)) {
            split.stopped.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

}  // namespace

SplitWalk split_block_rows(const Surface* surfaces, uint64_t surface_count, uint64_t chunk_blocks,
                           const WalkThreads& threads, BlockRows rows, void* context) {
    if (threads.chunk_blocks != 0) chunk_blocks = threads.chunk_blocks;
    if (threads.count <= 1 || surface_count == 0 || chunk_blocks == 0) return SplitWalk::single;
    // Block counts of a built set are bounded by its buffer (every block takes at least 8 bytes of it), so the sums
    // stay far below 2^64.
    uint64_t total = 0;
    for (uint64_t i = 0; i < surface_count; ++i) total += blocks_down(surfaces[i].width) * blocks_down(surfaces[i].height);
    // The division rounds down: with chunks of 1024, 4095 blocks count as 3 and stay single, while
    // 4096 are split.
    if (total / chunk_blocks < split_min_chunks) return SplitWalk::single;
    uint64_t* first_block = new (std::nothrow) uint64_t[surface_count + 1];
    if (first_block == nullptr) return SplitWalk::single;
    first_block[0] = 0;
    for (uint64_t i = 0; i < surface_count; ++i)
        first_block[i + 1] = first_block[i] + blocks_down(surfaces[i].width) * blocks_down(surfaces[i].height);

    Split split{surfaces, surface_count, first_block, chunk_blocks, rows, context};
    // Rounded up so that a last, partial chunk is run too: 5463 blocks in chunks of 1024 make 6.
    // The table and the record are used by the chunks, so both must outlive this call.
    run_chunks(run_split_chunk, &split, (total + chunk_blocks - 1) / chunk_blocks, threads.count);
    delete[] first_block;
    return split.stopped.load(std::memory_order_relaxed) ? SplitWalk::stopped : SplitWalk::done;
}

}  // namespace converter
