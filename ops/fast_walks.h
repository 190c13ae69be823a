// Faster forms of the texture walks, giving exactly the bytes and answers of the plain walks in decompress.cpp,
// compress.cpp and opaque.cpp. They run whole rows of blocks through the vector kernels of bc/simd.h and take
// the plain per-block steps only for the blocks at the edges.
//
// Each applies only when the vector kernels are on (not in CONVERTER_SCALAR_ONLY builds) and the format and the
// surface's layout are ones it covers; otherwise it returns false having touched nothing, and the caller takes its
// plain walk. The callers have checked their arguments (pixels present) before asking.
#pragma once

#include "ops/ops.h"
#include "texture/surface_set.h"

namespace converter {

// The walks below also come in a form for block rows [first, end) of a surface (row k covers pixel rows 4k to
// 4k + 3), which the split walks give to several threads; the whole-surface form is the same for every row.

// decompress_surface for BC1, BC2, BC3 and BC7 UNORM (and typeless) sources.
bool decompress_surface_fast(const Surface& source, const Surface& target, HRESULT& result);
bool decompress_fast_applies(const Surface& source, const Surface& target);
HRESULT decompress_rows_fast(const Surface& source, const Surface& target, uint64_t first, uint64_t end);

// compress_surface for DXGI_FORMAT_R8G8B8A8_UNORM sources.
bool compress_surface_fast(const Surface& source, const Surface& target, HRESULT& result);
bool compress_fast_applies(const Surface& source, const Surface& target);
HRESULT compress_rows_fast(const Surface& source, const Surface& target, uint64_t first, uint64_t end,
                           Bc1Encoder encoder = Bc1Encoder::library);

// is_block_surface_opaque for BC1, BC2, BC3 and BC7, reading the alpha of each block without its colours where
// the block's layout allows; `opaque` is false when some pixel inside the surface has an alpha below `threshold`.
bool block_surface_opaque_fast(const Surface& surface, float threshold, bool& opaque);
bool block_rows_opaque_fast(const Surface& surface, float threshold, uint64_t first, uint64_t end, bool& opaque);

// The job's decompression and compression in one walk. Each block row of every surface is decoded to 8-bit RGBA
// into a small strip, padded at the edges as compression pads them, and encoded straight away, so the 8-bit image
// of the texture is never built. `result` then holds exactly what compress_texture would make, with the same
// `encoder`, of what decompress_texture makes of `source`.
//
// reencode_applies tells whether the walk covers the set: vector kernels on, a block-compressed format, and
// surfaces laid out as a loaded set lays them out. reencode_texture_bc1 answers what the two plain steps would have
// answered, and sets `in_compression` when the failure is one that compression would have reported (building the
// BC1 set) rather than decompression.
//
// With more than one thread and enough blocks the block rows are shared among threads (see WalkThreads); the
// result and the answer are the same for every thread count.
bool reencode_applies(const SurfaceSet& source);
HRESULT reencode_texture_bc1(const SurfaceSet& source, SurfaceSet& result, bool& in_compression,
                             WalkThreads threads = {}, Bc1Encoder encoder = Bc1Encoder::library);

}  // namespace converter
