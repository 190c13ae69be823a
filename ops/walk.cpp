#include "ops/walk.h"

namespace converter {

BlockCodec block_codec(PixelFormat format) {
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

}  // namespace converter
