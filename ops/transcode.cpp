/*
 * Turns BC2 and BC3 surfaces into BC1 by moving each colour block across, without decoding a
 * pixel. transcode_to_bc1 builds the result set first, then pairs source and destination surfaces
 * by index and hands each pair to transcode_surface, which checks formats, sizes and pitches
 * before it walks the blocks. A failure after the build releases the set, so a partly filled
 * texture is not handed back.
 */
#include "ops/transcode.h"
#include "ops/walk.h"
#include "texture/bytes.h"

#include <cstring>

namespace converter {
namespace {

constexpr uint64_t source_block_bytes = 16;
constexpr uint64_t target_block_bytes = 8;
constexpr uint64_t color_offset = 8;  // the colour block follows the 8-byte alpha block

}  // namespace

bool can_transcode_to_bc1(PixelFormat format) {
    const PixelFormat typed = typed_block_format(format);
    return typed == DXGI_FORMAT_BC2_UNORM || typed == DXGI_FORMAT_BC3_UNORM || typed == DXGI_FORMAT_BC2_UNORM_SRGB ||
           typed == DXGI_FORMAT_BC3_UNORM_SRGB;
}

PixelFormat transcoded_format(PixelFormat source) {
    // Does not check that the source is BC2 or BC3, so callers ask can_transcode_to_bc1 first.
    return is_srgb(source) ? DXGI_FORMAT_BC1_UNORM_SRGB : DXGI_FORMAT_BC1_UNORM;
}

void transcode_color_block(uint8_t* out, const uint8_t* color_block) {
    // All eight bytes are read into locals before the first write, which is what lets both
    // pointers name the same block.
    const uint16_t c0 = load_u16(color_block);
    const uint16_t c1 = load_u16(color_block + 2);
    uint32_t indices = load_u32(color_block + 4);
    uint16_t e0 = c0;
    uint16_t e1 = c1;
    // Example: c0 = 0x001F and c1 = 0xF800 are stored as F800, 001F. A pixel with index 2, (2 c0 +
    // c1) / 3, gets index 3, (E0 + 2 E1) / 3, which is the same mix.
    if (c0 < c1) {
        e0 = c1;
        e1 = c0;
        indices ^= 0x55555555u;  // flips the low bit of every 2-bit index: 0<->1, 2<->3
    } else if (c0 == c1) {
        indices = 0;
    }
    std::memcpy(out, &e0, 2);
    std::memcpy(out + 2, &e1, 2);
    std::memcpy(out + 4, &indices, 4);
}

HRESULT transcode_surface(const Surface& source, const Surface& target) {
    if (source.pixels == nullptr || target.pixels == nullptr) return E_POINTER;
    if (!can_transcode_to_bc1(source.format) || target.format != transcoded_format(source.format)) return E_INVALIDARG;
    if (source.width != target.width || source.height != target.height) return E_FAIL;

    // Both layouts have one block per 4x4 pixels and the same number of block rows; the pitches are checked once
    // here, so the copy below stays inside both surfaces.
    const uint64_t blocks_wide = source.width / 4 + (source.width % 4 != 0 ? 1 : 0);
    const uint64_t block_rows = compute_scanlines(source.format, source.height);
    if (blocks_wide == 0 || block_rows == 0) return S_OK;
    // Dividing the pitches avoids products that could overflow. The row pitches come first: at
    // least one block is needed here, so a zero row pitch fails before it becomes a divisor.
    if (source.row_pitch / source_block_bytes < blocks_wide || target.row_pitch / target_block_bytes < blocks_wide ||
        source.slice_pitch / source.row_pitch < block_rows || target.slice_pitch / target.row_pitch < block_rows)
        return E_FAIL;

    for (uint64_t row = 0; row < block_rows; ++row) {
        const uint8_t* in = source.pixels + row * source.row_pitch + color_offset;
        uint8_t* out = target.pixels + row * target.row_pitch;
        for (uint64_t x = 0; x < blocks_wide; ++x, in += source_block_bytes, out += target_block_bytes)
            transcode_color_block(out, in);
    }
    return S_OK;
}

HRESULT transcode_to_bc1(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                         SurfaceSet& result) {
    if (surface_count == 0) return E_INVALIDARG;
    if (!can_transcode_to_bc1(info.format)) return E_INVALIDARG;
    if (const HRESULT hr = initialise_result(info, transcoded_format(info.format), surface_count, result); hr != S_OK)
        return hr;
    if (surfaces == nullptr) {
        result.release();
        return E_POINTER;
    }
    for (uint64_t i = 0; i < surface_count; ++i) {
        const Surface& source = surfaces[i];
        const Surface& dest = result.surfaces[i];
        // Pairing is by index alone, so the caller's array must follow the set's own surface
        // order.
        if (source.format != info.format || source.width != dest.width || source.height != dest.height) {
            result.release();
            return E_FAIL;
        }
        const HRESULT surface_hr = transcode_surface(source, dest);
        if (surface_hr != S_OK) {
            result.release();
            return surface_hr;
        }
    }
    return S_OK;
}

}  // namespace converter
