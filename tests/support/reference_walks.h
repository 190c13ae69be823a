// Test support: the plain texture walks written out block by block from the scalar codecs and row operations, with
// none of the library's shortcuts, so the fast walks can be compared with them on any texture.
#pragma once

#include "bc/bc1_encoder.h"
#include "bc/decoders.h"
#include "rows/rows.h"
#include "texture/surface_set.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace converter::test {

inline BlockCodec reference_codec(PixelFormat format) {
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

// One block-compressed surface as 8-bit RGBA, tightly packed (width x 4 bytes per row).
inline std::vector<uint8_t> reference_decompress(const Surface& s) {
    const BlockCodec codec = reference_codec(s.format);
    const PixelFormat typed = typed_block_format(s.format);
    std::vector<uint8_t> out(s.width * s.height * 4);
    for (uint64_t y = 0; y < s.height; y += 4)
        for (uint64_t x = 0; x < s.width; x += 4) {
            alignas(16) Float4 px[16];
            codec.decode(px, s.pixels + (y / 4) * s.row_pitch + (x / 4) * codec.block_bytes);
            convert_row(px, DXGI_FORMAT_R8G8B8A8_UNORM, typed);
            const uint64_t cols = std::min<uint64_t>(4, s.width - x), rows = std::min<uint64_t>(4, s.height - y);
            for (uint64_t r = 0; r < rows; ++r)
                pack_row(&out[((y + r) * s.width + x) * 4], cols * 4, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, cols);
        }
    return out;
}

// Tightly packed 8-bit RGBA pixels (width x height) as BC1 blocks, row of blocks after row of blocks, each by
// `encode` (the library's encoder unless given).
inline std::vector<uint8_t> reference_compress(const uint8_t* rgba, uint64_t width, uint64_t height,
                                               void (*encode)(uint8_t*, const Float4*) = encode_bc1_block) {
    constexpr uint32_t edge[4] = {0, 0, 0, 1};
    const uint64_t across = (width + 3) / 4, down = (height + 3) / 4;
    std::vector<uint8_t> out(across * down * 8);
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx) {
            const uint64_t cols = std::min<uint64_t>(4, width - 4 * bx), rows = std::min<uint64_t>(4, height - 4 * by);
            alignas(16) Float4 px[16];
            for (uint64_t r = 0; r < rows; ++r)
                unpack_row(px + 4 * r, cols, rgba + ((4 * by + r) * width + 4 * bx) * 4, cols * 4,
                           DXGI_FORMAT_R8G8B8A8_UNORM);
            for (uint64_t r = 0; r < rows; ++r)
                for (uint64_t c = cols; c < 4; ++c) px[4 * r + c] = px[4 * r + edge[c]];
            for (uint64_t r = rows; r < 4; ++r)
                for (uint64_t c = 0; c < 4; ++c) px[4 * r + c] = px[4 * edge[r] + c];
            convert_row(px, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM);
            encode(&out[(by * across + bx) * 8], px);
        }
    return out;
}

// Any alpha below 0.99 inside the surface, by decoding every block.
inline bool reference_block_surface_opaque(const Surface& s) {
    const BlockCodec codec = reference_codec(s.format);
    for (uint64_t y = 0; y < s.height; y += 4)
        for (uint64_t x = 0; x < s.width; x += 4) {
            alignas(16) Float4 px[16];
            codec.decode(px, s.pixels + (y / 4) * s.row_pitch + (x / 4) * codec.block_bytes);
            for (uint64_t r = 0; r < std::min<uint64_t>(4, s.height - y); ++r)
                for (uint64_t c = 0; c < std::min<uint64_t>(4, s.width - x); ++c)
                    if (px[4 * r + c].a < 0.99f) return false;
        }
    return true;
}

}  // namespace converter::test
