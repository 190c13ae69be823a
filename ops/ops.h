// Whole-texture operations: decompression to 8-bit RGBA, compression to BC1, and the opaque-alpha test.
#pragma once

#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// Decodes every surface of a block-compressed texture into `result` as DXGI_FORMAT_R8G8B8A8_UNORM.
HRESULT decompress_texture(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                           SurfaceSet& result);
HRESULT decompress_surface(const Surface& source, const Surface& target);

// Encodes every surface of an uncompressed texture into `result` as DXGI_FORMAT_BC1_UNORM.
HRESULT compress_texture(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                         SurfaceSet& result);
HRESULT compress_surface(const Surface& source, const Surface& target);

// True when the format has no alpha, or every alpha of every surface is at least 0.99.
bool is_alpha_all_opaque(const SurfaceSet& set);
bool is_block_surface_opaque(const Surface& surface);

}  // namespace converter
