// Whole-texture operations: decompression to 8-bit RGBA, compression to BC1, and the opaque-alpha test.
#pragma once

#include "bc/bc1_encoders.h"
#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// How a texture operation may share its blocks among threads: the calling thread and up to `count` - 1 workers of
// the pool (ops/pool/pool.h). Results and answers are the same for every count and every chunk size.
struct WalkThreads {
    uint32_t count = 1;         // 1: the calling thread alone, exactly the one-thread walk
    uint64_t chunk_blocks = 0;  // blocks per share of the work; 0 takes the operation's own size. Tests take small
                                // sizes, so that small textures are split too.
};

// Decodes every surface of a block-compressed texture into `result` as DXGI_FORMAT_R8G8B8A8_UNORM.
HRESULT decompress_texture(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                           SurfaceSet& result, WalkThreads threads = {});
HRESULT decompress_surface(const Surface& source, const Surface& target);

// Encodes every surface of an uncompressed texture into `result` as DXGI_FORMAT_BC1_UNORM, each block with
// `encoder` (the library's own unless asked).
HRESULT compress_texture(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                         SurfaceSet& result, WalkThreads threads = {}, Bc1Encoder encoder = Bc1Encoder::library);
HRESULT compress_surface(const Surface& source, const Surface& target, Bc1Encoder encoder = Bc1Encoder::library);

// Compression of an uncompressed texture to BC3: the colour of every block by the high-quality BC1 encoder in
// four-colour mode, its alpha by the exact alpha encoder (bc/bc3_encoder.h); edge blocks padded by replication.
HRESULT compress_texture_bc3(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info,
                             SurfaceSet& result, WalkThreads threads = {});

// True when the format has no alpha, or every alpha of every surface is at least 0.99.
bool is_alpha_all_opaque(const SurfaceSet& set, WalkThreads threads = {});
bool is_block_surface_opaque(const Surface& surface);

}  // namespace converter
