// Faster texture walks over the vector kernels; see ops/fast_walks.h. Every shortcut here reproduces a plain walk
// exactly: whole rows of inner blocks go through the kernels, edge blocks through the same per-block steps as the
// plain walk (decoder, convert_row, pack_row; unpack_row, padding, convert_row, the block encoder).
#include "ops/fast_walks.h"
#include "ops/walk.h"

#include "bc/bc1_encoders.h"
#include "bc/bc7_rgba8.h"
#include "bc/block_alpha.h"
#include "bc/decoders.h"
#include "bc/simd.h"
#include "rows/rows.h"

#include <algorithm>
#include <cstring>

namespace converter {
namespace {

using RunDecoder = void (*)(uint8_t*, size_t, const uint8_t*, size_t);
using AlphaBelow = uint32_t (*)(const uint8_t*, float);

constexpr size_t rgba_bytes = 4;
constexpr size_t bc1_bytes = 8;

// The run decoder for sources whose decoded pixels reach 8-bit RGBA unchanged (UNORM: convert_row does nothing).
RunDecoder run_decoder(const BlockKernels& k, PixelFormat typed) {
    switch (typed) {
    case DXGI_FORMAT_BC1_UNORM: return k.decode_bc1_run;
    case DXGI_FORMAT_BC2_UNORM: return k.decode_bc2_run;
    case DXGI_FORMAT_BC3_UNORM: return k.decode_bc3_run;
    case DXGI_FORMAT_BC7_UNORM: return decode_bc7_rgba8_run;
    default: return nullptr;
    }
}

uint64_t blocks_across(uint64_t pixels) { return pixels / 4 + (pixels % 4 != 0); }

// A surface of blocks stored as a loaded set stores it: whole block rows of `block_bytes` per block, one after the
// other. The plain walks then read every block exactly once and never a short row.
bool block_layout_is_plain(const Surface& s, uint64_t block_bytes) {
    if (s.pixels == nullptr || s.width == 0 || s.height == 0) return false;
    const uint64_t across = blocks_across(s.width), down = blocks_across(s.height);
    return across <= UINT64_MAX / block_bytes && s.row_pitch == across * block_bytes && s.row_pitch != 0 &&
           s.slice_pitch / s.row_pitch >= down;
}

bool rgba_layout_is_plain(const Surface& s) {
    if (s.pixels == nullptr || s.width == 0 || s.height == 0 || s.width > UINT64_MAX / rgba_bytes) return false;
    return s.row_pitch >= s.width * rgba_bytes && s.slice_pitch / s.row_pitch >= s.height;
}


// Pads a block of 32-bit pixels held in a strip (row r at block + r * pitch) whose cols x rows corner is real.
void pad_strip_block(uint8_t* block, size_t pitch, uint64_t cols, uint64_t rows) {
    if (cols < 4)
        for (uint64_t r = 0; r < rows; ++r)
            for (uint64_t k = cols; k < 4; ++k)
                std::memcpy(block + r * pitch + 4 * k, block + r * pitch + 4 * edge_source_index[k], 4);
    if (rows < 4)
        for (uint64_t k = rows; k < 4; ++k) std::memcpy(block + k * pitch, block + edge_source_index[k] * pitch, 16);
}

// The plain decompression of one block into 16 RGBA8 pixels at `out` (row r at out + r * pitch), `room` bytes
// being writable in each row from there. False where pack_row refuses.
bool decode_block_plain(const BlockCodec& codec, PixelFormat typed, const uint8_t* block, uint8_t* out, size_t pitch,
                        uint64_t room, uint64_t cols, uint64_t rows) {
    alignas(16) Float4 px[16];
    codec.decode(px, block);
    convert_row(px, DXGI_FORMAT_R8G8B8A8_UNORM, typed);
    for (uint64_t r = 0; r < rows; ++r)
        if (!pack_row(out + r * pitch, room, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, cols)) return false;
    return true;
}

}  // namespace

bool decompress_fast_applies(const Surface& source, const Surface& target) {
    const BlockKernels* k = best_block_kernels();
    if (k == nullptr || target.format != DXGI_FORMAT_R8G8B8A8_UNORM) return false;
    const PixelFormat typed = typed_block_format(source.format);
    if (run_decoder(*k, typed) == nullptr || !block_layout_is_plain(source, block_codec(typed).block_bytes) ||
        !rgba_layout_is_plain(target))
        return false;
    return target.width == source.width && target.height == source.height;
}

HRESULT decompress_rows_fast(const Surface& source, const Surface& target, uint64_t first, uint64_t end) {
    const PixelFormat typed = typed_block_format(source.format);
    const RunDecoder run = run_decoder(*best_block_kernels(), typed);
    const BlockCodec codec = block_codec(typed);
    const uint64_t across = blocks_across(source.width);
    const uint64_t inner = source.width / 4;  // blocks whose four columns all lie inside
    const uint64_t stop = std::min(end, blocks_across(source.height));
    for (uint64_t row = first; row < stop; ++row) {
        const uint64_t y = 4 * row;
        const uint64_t rows = std::min<uint64_t>(4, source.height - y);
        const uint8_t* block_row = source.pixels + row * source.row_pitch;
        uint8_t* target_row = target.pixels + y * target.row_pitch;
        const uint64_t fast = rows == 4 ? inner : 0;
        run(target_row, target.row_pitch, block_row, fast);
        for (uint64_t b = fast; b < across; ++b) {
            const uint64_t x = 4 * b;
            if (!decode_block_plain(codec, typed, block_row + b * codec.block_bytes, target_row + x * rgba_bytes,
                                    target.row_pitch, target.row_pitch - x * rgba_bytes,
                                    std::min<uint64_t>(4, source.width - x), rows))
                return E_FAIL;
        }
    }
    return S_OK;
}

bool decompress_surface_fast(const Surface& source, const Surface& target, HRESULT& result) {
    if (!decompress_fast_applies(source, target)) return false;
    result = decompress_rows_fast(source, target, 0, UINT64_MAX);
    return true;
}

bool compress_fast_applies(const Surface& source, const Surface& target) {
    if (best_block_kernels() == nullptr || source.format != DXGI_FORMAT_R8G8B8A8_UNORM) return false;
    if (!rgba_layout_is_plain(source) || !block_layout_is_plain(target, bc1_bytes)) return false;
    return target.width == source.width && target.height == source.height;
}

HRESULT compress_rows_fast(const Surface& source, const Surface& target, uint64_t first, uint64_t end,
                           Bc1Encoder encoder) {
    const BlockKernels* k = best_block_kernels();
    const Bc1RunEncoder encode_run = bc1_run_encoder(*k, encoder);
    const Bc1BlockEncoder encode = bc1_block_encoder(encoder);
    const uint64_t across = blocks_across(source.width);
    const uint64_t inner = source.width / 4;
    const uint64_t stop = std::min(end, blocks_across(source.height));
    alignas(16) Float4 px[16];
    for (uint64_t row = first; row < stop; ++row) {
        const uint64_t y = 4 * row;
        const uint64_t rows = std::min<uint64_t>(4, source.height - y);
        const uint8_t* source_row = source.pixels + y * source.row_pitch;
        uint8_t* block_row = target.pixels + row * target.row_pitch;
        const uint64_t fast = rows == 4 ? inner : 0;
        encode_run(block_row, source_row, source.row_pitch, fast);
        // Edge blocks as the plain walk does them: every row read whole (the layout check guarantees it), then
        // padded and encoded.
        for (uint64_t b = fast; b < across; ++b) {
            const uint64_t x = 4 * b, cols = std::min<uint64_t>(4, source.width - x);
            for (uint64_t r = 0; r < rows; ++r)
                if (!unpack_row(px + 4 * r, cols, source_row + r * source.row_pitch + x * rgba_bytes,
                                (cols * rgba_bytes), source.format))
                    return E_FAIL;
            pad_edge_block(px, cols, rows);
            convert_row(px, DXGI_FORMAT_BC1_UNORM, source.format);
            encode(block_row + b * bc1_bytes, px);
        }
    }
    return S_OK;
}

bool compress_surface_fast(const Surface& source, const Surface& target, HRESULT& result) {
    if (!compress_fast_applies(source, target)) return false;
    result = compress_rows_fast(source, target, 0, UINT64_MAX);
    return true;
}

bool block_rows_opaque_fast(const Surface& surface, float threshold, uint64_t first, uint64_t end, bool& opaque) {
    if (best_block_kernels() == nullptr) return false;
    AlphaBelow alpha_below = nullptr;
    size_t block_bytes = 16;
    switch (typed_block_format(surface.format)) {
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB: alpha_below = bc1_alpha_below, block_bytes = 8; break;
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB: alpha_below = bc2_alpha_below; break;
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB: alpha_below = bc3_alpha_below; break;
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB: alpha_below = bc7_alpha_below; break;
    default: return false;
    }
    if (surface.pixels == nullptr) return false;

    // BC2 blocks whose sixteen alphas are all 15 decode to alpha 1.0; opaque BC2 textures hold nothing else, so a
    // block row of them is passed on one AND of its alpha words.
    const bool bc2 = alpha_below == bc2_alpha_below && !(1.0f < threshold);

    // The plain walk's blocks, each tested on the pixels that lie inside the surface.
    const uint64_t stop = std::min(end, blocks_across(surface.height));
    for (uint64_t row = first; row < stop; ++row) {
        const uint64_t y = 4 * row;
        const uint64_t rows = std::min<uint64_t>(4, surface.height - y);
        const uint8_t* block_row = surface.pixels + row * surface.row_pitch;
        if (bc2) {
            uint64_t all = ~uint64_t{0};
            for (uint64_t x = 0, offset = 0; x < surface.width && offset < surface.row_pitch; x += 4, offset += 16) {
                uint64_t alphas;
                std::memcpy(&alphas, block_row + offset, 8);
                all &= alphas;
            }
            if (all == ~uint64_t{0}) continue;
        }
        uint64_t offset = 0;
        for (uint64_t x = 0; x < surface.width && offset < surface.row_pitch; x += 4, offset += block_bytes) {
            const uint64_t cols = std::min<uint64_t>(4, surface.width - x);
            const uint32_t row_mask = (1u << cols) - 1;
            uint32_t inside = 0;
            for (uint64_t r = 0; r < rows; ++r) inside |= row_mask << (4 * r);
            if (alpha_below(block_row + offset, threshold) & inside) {
                opaque = false;
                return true;
            }
        }
    }
    opaque = true;
    return true;
}

bool block_surface_opaque_fast(const Surface& surface, float threshold, bool& opaque) {
    return block_rows_opaque_fast(surface, threshold, 0, UINT64_MAX, opaque);
}

bool reencode_applies(const SurfaceSet& source) {
    if (best_block_kernels() == nullptr || source.surfaces == nullptr || source.surface_count == 0) return false;
    if (!is_compressed(source.info.format)) return false;
    for (uint64_t i = 0; i < source.surface_count; ++i) {
        const Surface& s = source.surfaces[i];
        const BlockCodec codec = block_codec(typed_block_format(s.format));
        if (codec.decode == nullptr || !block_layout_is_plain(s, codec.block_bytes)) return false;
    }
    return true;
}

namespace {

// Whether the fused walk covers one surface and its BC1 target; the walk fails with E_FAIL (as decompression would)
// on a surface it does not.
bool reencode_surface_applies(const Surface& s, const Surface& t) {
    const BlockCodec codec = block_codec(typed_block_format(s.format));
    return is_compressed(s.format) && s.width == t.width && s.height == t.height && codec.decode != nullptr &&
           block_layout_is_plain(s, codec.block_bytes) && block_layout_is_plain(t, bc1_bytes);
}

// Block rows [first, end) of one surface that reencode_surface_applies to; false where decoding fails.
bool reencode_rows(const BlockKernels& k, Bc1Encoder encoder, const Surface& s, const Surface& t, uint64_t first,
                   uint64_t end) {
    // Strips of up to 64 blocks: 4 KiB of pixels that stay in the first-level cache between decoding and encoding.
    constexpr size_t strip_blocks = 64;
    constexpr size_t strip_pitch = 16 * strip_blocks;
    alignas(16) uint8_t strip[4 * strip_pitch];
    const PixelFormat typed = typed_block_format(s.format);
    const BlockCodec codec = block_codec(typed);
    const RunDecoder run = run_decoder(k, typed);
    // With the library's encoder, BC1 to BC3 inner blocks go straight from their colour blocks to BC1 (alpha plays
    // no part in encoding).
    const bool color_run = encoder == Bc1Encoder::library && (typed == DXGI_FORMAT_BC1_UNORM ||
                                                              typed == DXGI_FORMAT_BC2_UNORM ||
                                                              typed == DXGI_FORMAT_BC3_UNORM);
    const Bc1RunEncoder encode_run = bc1_run_encoder(k, encoder);
    const size_t color_offset = typed == DXGI_FORMAT_BC1_UNORM ? 0 : 8;
    const bool three_color = typed == DXGI_FORMAT_BC1_UNORM;
    const uint64_t across = blocks_across(s.width);
    const uint64_t stop = std::min(end, blocks_across(s.height));
    for (uint64_t row = first; row < stop; ++row) {
        const uint64_t rows = std::min<uint64_t>(4, s.height - 4 * row);
        const uint8_t* block_row = s.pixels + row * s.row_pitch;
        uint8_t* out_row = t.pixels + row * t.row_pitch;
        uint64_t start = 0;
        if (color_run && rows == 4) {
            start = s.width / 4;
            k.reencode_color_run(out_row, block_row, codec.block_bytes, color_offset, three_color, start);
        }
        for (uint64_t first_block = start; first_block < across; first_block += strip_blocks) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(strip_blocks, across - first_block));
            const uint8_t* blocks = block_row + first_block * codec.block_bytes;
            if (run != nullptr) {
                run(strip, strip_pitch, blocks, n);
            } else {
                for (size_t b = 0; b < n; ++b)
                    if (!decode_block_plain(codec, typed, blocks + b * codec.block_bytes, strip + 16 * b, strip_pitch,
                                            16, 4, 4))
                        return false;
            }
            // Only the last block of a row and the blocks of a short last row reach outside the surface.
            const uint64_t last_cols = std::min<uint64_t>(4, s.width - 4 * (first_block + n - 1));
            if (rows < 4)
                for (size_t b = 0; b + 1 < n; ++b) pad_strip_block(strip + 16 * b, strip_pitch, 4, rows);
            if (rows < 4 || last_cols < 4) pad_strip_block(strip + 16 * (n - 1), strip_pitch, last_cols, rows);
            encode_run(out_row + first_block * bc1_bytes, strip, strip_pitch, n);
        }
    }
    return true;
}

struct ReencodeSplit {
    const BlockKernels* kernels;
    Bc1Encoder encoder;
    const Surface* source;
    const Surface* target;
};

bool reencode_split_rows(void* context, uint64_t surface, uint64_t first, uint64_t end) {
    const auto& c = *static_cast<const ReencodeSplit*>(context);
    return reencode_rows(*c.kernels, c.encoder, c.source[surface], c.target[surface], first, end);
}

}  // namespace

HRESULT reencode_texture_bc1(const SurfaceSet& source, SurfaceSet& result, bool& in_compression, WalkThreads threads,
                             Bc1Encoder encoder) {
    in_compression = false;
    const BlockKernels* k = best_block_kernels();
    if (k == nullptr || source.surface_count == 0 || !is_compressed(source.info.format)) return E_INVALIDARG;

    // Decompression releases its result and builds the 8-bit set; a description that initialise refuses for it
    // fails here the same way.
    result.release();
    TextureInfo rgba = source.info;
    rgba.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    {
        uint64_t count = 0, total = 0;
        TextureInfo resolved = rgba;
        if (!resolve_mip_levels(resolved.width, resolved.height, resolved.dimension == texture_3d ? resolved.depth : 1,
                                resolved.mip_levels) ||
            !compute_set_size(resolved, pitch_none, count, total) || count > SIZE_MAX / sizeof(Surface) ||
            total > PTRDIFF_MAX)
            return E_INVALIDARG;
        if (count != source.surface_count) return E_FAIL;
    }

    in_compression = true;
    TextureInfo bc1 = source.info;
    bc1.format = DXGI_FORMAT_BC1_UNORM;
    if (const HRESULT hr = result.initialise(bc1); hr != S_OK) return hr;
    if (result.surface_count != source.surface_count) {
        result.release();
        return E_FAIL;
    }
    if (result.surfaces == nullptr) {
        result.release();
        return E_POINTER;
    }

    // A surface the walk does not cover, and a block that does not decode, fail alike (E_FAIL, in decompression),
    // so the surfaces may be checked before any is walked and their rows walked in any order.
    bool covered = true;
    for (uint64_t i = 0; i < source.surface_count && covered; ++i)
        covered = reencode_surface_applies(source.surfaces[i], result.surfaces[i]);
    if (covered && threads.count > 1) {
        ReencodeSplit split{k, encoder, source.surfaces, result.surfaces};
        const SplitWalk walked = split_block_rows(source.surfaces, source.surface_count, reencode_chunk_blocks,
                                                  threads, reencode_split_rows, &split);
        if (walked == SplitWalk::done) return S_OK;
        covered = walked == SplitWalk::single;
    }
    for (uint64_t i = 0; i < source.surface_count && covered; ++i)
        covered = reencode_rows(*k, encoder, source.surfaces[i], result.surfaces[i], 0, UINT64_MAX);
    if (covered) return S_OK;
    in_compression = false;
    result.release();
    return E_FAIL;
}

}  // namespace converter
