// The surface set: a texture in memory. One TextureInfo, one Surface record per 2-D image, one pixel buffer.
#pragma once

#include "texture/format.h"
#include "texture/result.h"

#include <cstddef>
#include <cstdint>

namespace converter {

// Numbers of the DDS resourceDimension field.
enum TextureDimension : uint32_t {
    texture_1d = 2,
    texture_2d = 3,
    texture_3d = 4,
};

constexpr uint32_t misc_texture_cube = 0x4;

struct TextureInfo {
    uint64_t width = 0;       // of the largest mip level
    uint64_t height = 0;      // 1 for 1-D textures
    uint64_t depth = 0;       // slices of the largest level of a volume; 1 otherwise
    uint64_t array_size = 0;  // array items; cube maps count faces (six per cube); 1 for volumes
    uint64_t mip_levels = 0;  // on input to initialise, 0 asks for the full chain
    uint32_t misc_flags = 0;  // misc_texture_cube
    uint32_t misc_flags2 = 0; // alpha mode and more, carried along
    PixelFormat format = 0;
    uint32_t dimension = 0;   // a TextureDimension
};

// A view of one 2-D image; never owns its pixels.
struct Surface {
    uint64_t width = 0;
    uint64_t height = 0;
    PixelFormat format = 0;
    uint64_t row_pitch = 0;    // bytes from one stored row (block row) to the next
    uint64_t slice_pitch = 0;  // bytes of the whole image
    uint8_t* pixels = nullptr;
};

// Owns its surface records and one 16-byte aligned pixel buffer holding every surface back to back in storage order
// (1-D/2-D: item by item, each with its mips largest first; 3-D: level by level, each with its slices). Moved, never
// copied. Destruction releases, so a set that goes out of scope frees what it holds.
struct SurfaceSet {
    uint64_t surface_count = 0;
    uint64_t buffer_size = 0;
    TextureInfo info{};
    Surface* surfaces = nullptr;
    uint8_t* buffer = nullptr;

    SurfaceSet() = default;
    SurfaceSet(const SurfaceSet&) = delete;
    SurfaceSet& operator=(const SurfaceSet&) = delete;
    SurfaceSet(SurfaceSet&& other) noexcept;
    // Releases this set, takes over the source's five fields and leaves the source without surfaces and buffer
    // (its info is kept).
    SurfaceSet& operator=(SurfaceSet&& other) noexcept;
    ~SurfaceSet() { release(); }

    // Checks info and rebuilds the set from it. A description refused by the checks leaves the set as it was.
    HRESULT initialise(const TextureInfo& info);
    // Frees everything and makes the set empty. Always succeeds.
    void release();
};

// The checks of SurfaceSet::initialise, without building anything: S_OK with `resolved` holding `info` with its mip
// count resolved, or the code initialise gives for that description (E_INVALIDARG for broken size, cube or mip rules
// and sizes past 64 bits or the address space; ERROR_NOT_SUPPORTED for palettized formats and unknown dimensions).
HRESULT check_texture_info(const TextureInfo& info, TextureInfo& resolved);

// Builds in `result` the set of `source` without its `levels` largest mip levels: every item (cube face) keeps its
// levels from `levels` on, a volume those levels with their slices; width, height and depth are those of the first
// level kept; format, array size, flags and dimension stay; the pixels are copied. `result` is released first and
// holds nothing after a failure. E_INVALIDARG when `levels` is not below the source's mip count or `result` is
// `source`; E_POINTER for a source without surfaces or buffer; E_FAIL when its records disagree with its description;
// E_OUTOFMEMORY.
HRESULT drop_top_levels(const SurfaceSet& source, uint64_t levels, SurfaceSet& result);

// Checks a requested mip count against a size, or replaces a request of 0 by the full chain length.
bool resolve_mip_levels(uint64_t width, uint64_t height, uint64_t depth, uint64_t& mip_levels);

// Number of surfaces and total of their slice pitches for a description (dimension 1-D, 2-D or 3-D).
// Returns false when either does not fit in 64 bits; the outputs are then UINT64_MAX.
bool compute_set_size(const TextureInfo& info, uint32_t flags, uint64_t& surface_count, uint64_t& total_bytes);

// Fills `surfaces` with records over `buffer` in storage order. False for a null array, an empty description, an
// array that is too short or a buffer that is too short.
bool lay_out_surfaces(uint8_t* buffer, uint64_t buffer_size, const TextureInfo& info, uint32_t flags,
                      Surface* surfaces, uint64_t surface_count);

// 16-byte aligned allocation that never throws; null on failure. A size of 0 gives a valid pointer.
void* aligned_allocate(uint64_t size);
void aligned_free(void* p);
// Asks the system to back the 2 MiB-aligned part of [p, p + size) with large pages (Linux; elsewhere nothing). For a
// buffer that one thread fills from end to end, such as a file read: a handful of page faults instead of one per
// 4 KiB, which in a fresh process cost more than the copy. Not for buffers that several threads fill at once: a
// large page is faulted in by one of them while the others wait.
void prefer_large_pages(void* p, uint64_t size);
// Gives the whole pages within [p, p + size) back to the system ahead of the buffer's release (Linux; elsewhere
// nothing): their contents are lost, the buffer stays allocated. For a large buffer about to be freed, on several
// threads a part each, since one thread alone takes longer to unmap it than to fill it.
void release_pages(void* p, uint64_t size);

}  // namespace converter
