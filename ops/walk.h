// Pieces the texture walks share: the decoder of a block format, and building the result set of an operation.
#pragma once

#include "bc/decoders.h"
#include "ops/ops.h"
#include "texture/surface_set.h"

namespace converter {

// The codec of a block format after typed_block_format; decode is null for a code that is not block-compressed.
BlockCodec block_codec(PixelFormat format);

// Padding of a partial edge block: a missing column (or row) k is a copy of column (row) edge_source_index[k] of
// the same block, filled upwards from the first missing one, so 1, 2 and 3 valid give the patterns 0000, 0101 and
// 0121.
constexpr uint32_t edge_source_index[4] = {0, 0, 0, 1};

// Pads a block of sixteen pixels of which `cols` columns and `rows` rows lie inside the surface.
void pad_edge_block(Float4* pixels, uint64_t cols, uint64_t rows);

// unpack_row, and also B5G6R5, which the legacy 16-bit R5G6B5 layout loads as and which the compressions read:
// red and blue scaled by 1/31, green by 1/63, alpha 1, as the unpacker scales the 5-bit channels of B5G5R5A1; and
// B8G8R8X8 (UNORM and sRGB, which the legacy X8R8G8B8 layout loads as): read as B8G8R8A8, alpha 1.
// False, writing nothing, when `size` holds fewer than `count` pixels or the unpacker refuses the row.
bool unpack_source_row(Float4* dst, uint64_t count, const uint8_t* src, uint64_t size, PixelFormat format);

// Releases `result` and builds it with the shape of `info` in `format`, checking that it holds `surface_count`
// surfaces: the result of initialise on its failure; E_FAIL for another count and E_POINTER for no surfaces array,
// both with `result` released.
HRESULT initialise_result(const TextureInfo& info, PixelFormat format, uint64_t surface_count, SurfaceSet& result);

// Walks on several threads. The block rows of all surfaces, in storage order, are cut into chunks of about
// `chunk_blocks` blocks (whole block rows, small surfaces together), and the chunks are run by the pool. Every block
// is independent of every other, so the bytes do not depend on the cut or on which thread takes which chunk.
//
// `rows` is called for block rows [first, end) of surface `surface` and answers false to stop the walk: chunks not
// yet begun are then skipped. split_block_rows answers done when every call answered true, stopped when one
// answered false, and single, having called nothing, when the work is too small to be worth a second thread (or
// `threads` is 1, or the chunk table could not be allocated): the caller then takes its one-thread walk.
enum class SplitWalk { done, stopped, single };
using BlockRows = bool (*)(void* context, uint64_t surface, uint64_t first, uint64_t end);
// `chunk_blocks` is the operation's own size, used when `threads` names none.
SplitWalk split_block_rows(const Surface* surfaces, uint64_t surface_count, uint64_t chunk_blocks,
                           const WalkThreads& threads, BlockRows rows, void* context);

// Blocks per chunk: about 40 microseconds of work each with the vector kernels (the fused walk takes about 41 ns a
// block, decoding about 5, the opaque test about 1). A walk is split only from split_min_chunks chunks up: measured
// on the fused walk with a warm pool on 15 cores, a 256 x 256 mip chain (5,463 blocks, 227 us alone) gains 2.2 x,
// while a 128 x 128 one (1,367 blocks, 58 us) gains at most 1.26 x even in chunks four times smaller, for the
// processor time of waking 14 threads; below about 4,000 blocks a texture stays on the calling thread.
constexpr uint64_t reencode_chunk_blocks = 1024;
constexpr uint64_t compress_chunk_blocks = 1024;
constexpr uint64_t decompress_chunk_blocks = 8192;
constexpr uint64_t opaque_chunk_blocks = 32768;
// The quality measure decodes both images to 8 bits (about 140 ns a block).
constexpr uint64_t error_chunk_blocks = 2048;
// The opaque test of uncompressed rows unpacks every pixel (about 25 ns a block of 16).
constexpr uint64_t opaque_rows_chunk_blocks = 4096;
constexpr uint64_t split_min_chunks = 4;

}  // namespace converter
