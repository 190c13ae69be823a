// Dropping the largest mip levels of a DDS file, byte for byte: a plan made from the file front and the file length
// alone (no pixel is read), and the copy that carries it out.
//
// The smaller levels a file already holds are the smaller texture, exactly as a game shows it from a distance, so
// fitting a size limit needs no decoding: a new front (the same header with the new width, height, depth, mip count,
// pitch or linear size and mip caps) followed by the kept levels' stored bytes, as they are in the file, for every
// layout the loader accepts (widened legacy layouts keep their narrow stored rows, never the loaded form).
//
// The new file is
//   plan.front[0 .. front_size)
//   then for each of ranges[0] and ranges[1], in that order: `count` runs of `length` source bytes, the first at
//   `offset`, each next `stride` bytes after the one before.
// ranges[0] is the palette of palettized layouts (count 0 otherwise); ranges[1] the kept levels: for 1-D and 2-D
// textures one run per array item (cube face), each item's kept levels being contiguous within it; for a volume one
// run, the kept levels with all their slices. Bytes of the source after its described surfaces (which the loader
// ignores) are not copied, so the new file is exactly as long as its header describes; trailing_bytes tells how many
// were left out. A plan that drops nothing describes the source unchanged: no front, ranges[0] one run of the whole
// file and ranges[1] none.
#pragma once

#include "dds/header.h"
#include "texture/result.h"
#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// The front bytes plan_mip_drop looks at: the DX10 front; a legacy file needs only its first 128. Pass what the file
// has of them, min(148, file size).
constexpr uint64_t mip_drop_front_bytes = dds_dx10_front_size;

// What a size limit does to one texture. The limit bounds the longest side of the top level: the larger of width and
// height, and of depth for volumes.
enum class MipDropVerdict : uint32_t {
    within_limit,     // the top level is within the limit already: nothing to do
    dropped,          // the largest levels are dropped; the new top level is within the limit
    dropped_partly,   // levels are dropped, but the next one would break the block alignment (below): still above
    no_mips,          // above the limit, and the file has one level only: left as it is
    chain_too_short,  // above the limit, and even its smallest level is: left as it is
    misaligned,       // above the limit, and the very next level breaks the block alignment: left as it is
    not_supported,    // a layout whose levels are not dropped (planar video formats, codes of no known size)
};

// Block alignment: a new top level of a block-compressed format (BC1-BC7) must have a width and height that are
// multiples of 4, which Direct3D requires of the largest level; of a packed 4:2:2 format (R8G8_B8G8, G8R8_G8B8,
// YUY2, Y210, Y216) an even width. A 1-D texture's height is not checked.

// `count` runs of `length` bytes of the source, the first at `offset`, each next one `stride` bytes further on.
struct MipDropRange {
    uint64_t offset = 0;
    uint64_t stride = 0;
    uint64_t length = 0;
    uint64_t count = 0;
};

struct MipDropPlan {
    MipDropVerdict verdict = MipDropVerdict::within_limit;
    uint64_t levels_dropped = 0;
    TextureInfo before;             // the source as decoded (mip_levels resolved)
    TextureInfo after;              // the new top level's width, height and depth, and the levels left
    uint32_t align_width = 1;       // the alignment the new top level keeps (4 x 4 for block-compressed formats)
    uint32_t align_height = 1;
    uint8_t front[dds_dx10_front_size] = {};  // the new front: magic, DDS_HEADER, and the DX10 extension if any
    uint32_t front_size = 0;        // 128 or 148; 0 when nothing is dropped
    MipDropRange ranges[2];         // palette, then the kept surfaces (see the top of this header)
    uint64_t source_size = 0;       // the length of the file planned for
    uint64_t trailing_bytes = 0;    // source bytes after the described surfaces, which a drop leaves out
    uint64_t new_size = 0;          // the length of the new file; source_size when nothing is dropped
};

// Plans fitting the file to `max_side` (at least 1). `front` holds `front_bytes` bytes of the start of the file (see
// mip_drop_front_bytes; more are ignored) and `file_size` is its length. The front is checked against the length as
// the loader checks it (describe_dds_file), with the same results: a file the loader refuses gives the loader's
// failure and `plan` describing nothing. Otherwise S_OK with a verdict. Dropping walks down the chain to the first
// level within the limit; it stops before a level that breaks the block alignment (dropped_partly, or misaligned
// when that is the first one), but only when the chain does reach the limit: a chain that never does is left as it
// is (chain_too_short). The rewritten fields: width, height (not for 1-D), depth (volumes), mip count, pitch or
// linear size (below), and when one level is left DDSCAPS_MIPMAP goes, and DDSCAPS_COMPLEX too unless the texture
// still has more than one surface (cube maps, arrays, volumes with slices); every other bit and field, cube and
// volume caps, the pixel format and the extension, stays. dwPitchOrLinearSize: with DDSD_PITCH alone the new top
// level's stored row pitch; with DDSD_LINEARSIZE alone its stored size (one slice of a volume); with both or neither
// flag, whichever of the two the old value was for the old top level, and left as it was when it was neither.
// E_INVALIDARG for a null front or a max_side of 0; E_FAIL if the new front failed to describe the new file (a fault
// of this code, never expected).
HRESULT plan_mip_drop(const uint8_t* front, uint64_t front_bytes, uint64_t file_size, uint64_t max_side,
                      MipDropPlan& plan);

// Writes the new file of `plan` into `out` (`out_size` bytes, which must be plan.new_size) from the whole source
// file (`source`, `source_size` bytes, which must be plan.source_size). E_INVALIDARG for other sizes or a plan whose
// runs leave the source; E_POINTER for a null buffer (unless its size is 0).
HRESULT apply_mip_drop(const MipDropPlan& plan, const uint8_t* source, uint64_t source_size, uint8_t* out,
                       uint64_t out_size);

// A short English phrase for a verdict, for people ("has no smaller mip levels"). Never null.
const char* describe_mip_drop(MipDropVerdict verdict);

}  // namespace converter
