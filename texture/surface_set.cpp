/*
 * Works out how many surfaces and bytes a texture description needs, allocates one record array
 * and one pixel buffer, and points each record at its part of the buffer. SurfaceSet::initialise
 * runs the steps in order: check_texture_info, compute_set_size, the allocations, then
 * lay_out_surfaces. Sizing and layout must apply the same halving and pitch rules, since the
 * layout consumes exactly the bytes that were counted. drop_top_levels builds its smaller set
 * through initialise and then copies pixels by record index, so it depends on the storage order
 * too.
 */
#include "texture/surface_set.h"

#include <cstdlib>
#include <cstring>
#include <new>
#if defined(_WIN32)
#include <malloc.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif

namespace converter {
namespace {

// 2 MiB. It has to stay a power of two, because the rounding below uses this value minus 1 as a
// bit mask.
constexpr size_t large_page_bytes = size_t(2) << 20;

}  // namespace

void* aligned_allocate(uint64_t size) {
    // Round up to whole 16-byte units (aligned_alloc wants a multiple of the alignment); 0 still gets one unit.
    if (size > UINT64_MAX - 15 || size > SIZE_MAX - 15) return nullptr;
    // 17 becomes (17 + 15) & ~15 = 32, while 16 stays 16. The check above keeps the addition from
    // wrapping round to a tiny size.
    const size_t bytes = size == 0 ? 16 : static_cast<size_t>((size + 15) & ~uint64_t(15));
#if defined(_WIN32)
    return _aligned_malloc(bytes, 16);
#elif defined(__linux__)
    // Large buffers start on a 2 MiB boundary, so that prefer_large_pages can cover them.
    if (bytes >= large_page_bytes) return std::aligned_alloc(large_page_bytes, (bytes + large_page_bytes - 1) & ~(large_page_bytes - 1));
    return std::aligned_alloc(16, bytes);
#else
    return std::aligned_alloc(16, bytes);
#endif
}

void prefer_large_pages(void* p, uint64_t size) {
#if defined(__linux__)
    // The start rounds up and the end rounds down, so only large pages lying wholly inside the
    // range are named. With p at 3 MiB and a size of 4 MiB the range is 4 MiB to 6 MiB, one large
    // page.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + large_page_bytes - 1) & ~uintptr_t(large_page_bytes - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~uintptr_t(large_page_bytes - 1);
    // A range without a whole large page gives end <= start and is skipped. The result of madvise
    // is ignored because this is only a hint: the buffer works either way.
    if (p != nullptr && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void release_pages(void* p, uint64_t size) {
#if defined(__linux__)
    constexpr uintptr_t page = 4096;
    // Rounding inwards is essential here, because the contents of the named pages are lost and a
    // page at either edge may also hold bytes outside the range. For p = 0x1010 and size 0x3000
    // the range is 0x2000 to 0x4000. When threads take adjoining parts, a page across a border is
    // left to the final free.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
    if (p != nullptr && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
#else
    (void)p;
    (void)size;
#endif
}

void aligned_free(void* p) {
#if defined(_WIN32)
    // Memory from _aligned_malloc must go back through _aligned_free, so this choice has to follow
    // the one in aligned_allocate. Both branches accept null, which SurfaceSet::release relies on.
    _aligned_free(p);
#else
    std::free(p);
#endif
}

bool resolve_mip_levels(uint64_t width, uint64_t height, uint64_t depth, uint64_t& mip_levels) {
    uint64_t full = 1;
    // Each pass is one more level, until every axis has reached 1: 5x3 goes to 2x1 and 1x1, so
    // full is 3. The longest axis sets the count.
    while (width > 1 || height > 1 || depth > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        depth = depth > 1 ? depth / 2 : 1;
        ++full;
    }
    if (mip_levels == 0) {
        mip_levels = full;
        return true;
    }
    // A chain shorter than the full one is allowed; only a longer one is refused.
    return mip_levels <= full;
}

namespace {

// Size of the next mip level along one axis. It rounds down and stops at 1, so 5 gives 2, 1, 1.
uint64_t halve(uint64_t v) { return v > 1 ? v / 2 : 1; }

// On overflow the builtins still store the wrapped value, so a result must not be used once false
// has come back.
bool add_checked(uint64_t& sum, uint64_t v) { return !__builtin_add_overflow(sum, v, &sum); }
bool mul_checked(uint64_t a, uint64_t b, uint64_t& product) { return !__builtin_mul_overflow(a, b, &product); }

}  // namespace

bool compute_set_size(const TextureInfo& info, uint32_t flags, uint64_t& surface_count, uint64_t& total_bytes) {
    uint64_t count = 0;
    uint64_t total = 0;
    bool exact = true;
    uint64_t w = info.width;
    uint64_t h = info.height;
    if (info.dimension == texture_3d) {
        uint64_t d = info.depth;
        for (uint64_t m = 0; m < info.mip_levels && exact; ++m) {
            uint64_t row = 0, slice = 0, level_bytes = 0;
            exact = compute_pitch_checked(info.format, w, h, flags, row, slice);
            if (exact && w == 1 && h == 1 && d == 1) {
                // Every level from here on is one 1x1 slice: add them all at once, so that a mip count read from a
                // file (up to 2^32 - 1) costs no more than a real chain.
                const uint64_t levels = info.mip_levels - m;
                exact = mul_checked(levels, slice, level_bytes) && add_checked(count, levels) &&
                        add_checked(total, level_bytes);
                break;
            }
            // A level of a volume counts one surface per slice, and the depth halves along with
            // the other axes: a 4x4x4 volume with three levels has 4 + 2 + 1 = 7 surfaces.
            exact = exact && mul_checked(d, slice, level_bytes) && add_checked(count, d) &&
                    add_checked(total, level_bytes);
            w = halve(w);
            h = halve(h);
            d = halve(d);
        }
    } else {
        // All array items have the same chain, so one item is summed and then multiplied: six
        // faces of three levels give 18 surfaces.
        uint64_t item_bytes = 0;
        for (uint64_t m = 0; m < info.mip_levels && exact; ++m) {
            uint64_t row = 0, slice = 0;
            exact = compute_pitch_checked(info.format, w, h, flags, row, slice);
            if (exact && w == 1 && h == 1) {
                // The remaining levels are all 1x1 (see above).
                uint64_t tail = 0;
                exact = mul_checked(info.mip_levels - m, slice, tail) && add_checked(item_bytes, tail);
                break;
            }
            exact = exact && add_checked(item_bytes, slice);
            w = halve(w);
            h = halve(h);
        }
        exact = exact && mul_checked(info.array_size, info.mip_levels, count) &&
                mul_checked(info.array_size, item_bytes, total);
    }
    // UINT64_MAX is also a size that aligned_allocate refuses, so a failed count cannot pass for a
    // small one.
    surface_count = exact ? count : UINT64_MAX;
    total_bytes = exact ? total : UINT64_MAX;
    return exact;
}

bool lay_out_surfaces(uint8_t* buffer, uint64_t buffer_size, const TextureInfo& info, uint32_t flags,
                      Surface* surfaces, uint64_t surface_count) {
    if (surfaces == nullptr) return false;
    // The cursor is kept as an offset so that a description running past the buffer is caught before any pointer
    // beyond it is formed.
    uint64_t offset = 0;
    uint64_t index = 0;
    auto place = [&](uint64_t w, uint64_t h, uint64_t row, uint64_t slice) {
        if (index >= surface_count) return false;
        // The record is written before its size is checked, so after a false return the last
        // record may describe pixels that do not fit. The caller must then discard the records, as
        // initialise does.
        surfaces[index] = Surface{w, h, info.format, row, slice, buffer + offset};
        ++index;
        // offset never exceeds buffer_size, so the subtraction cannot wrap, whereas offset + slice
        // could. With 100 bytes, offset 80 and slice 32, only 20 are left and the layout stops.
        if (slice > buffer_size - offset) return false;  // the record would end past the buffer
        offset += slice;
        return true;
    };
    if (info.dimension == texture_1d || info.dimension == texture_2d) {
        if (info.array_size == 0 || info.mip_levels == 0) return false;
        // Each item restarts at the full size, which puts level m of an item at index item *
        // mip_levels + m. drop_top_levels computes its indices from this rule.
        for (uint64_t item = 0; item < info.array_size; ++item) {
            uint64_t w = info.width, h = info.height;
            for (uint64_t m = 0; m < info.mip_levels; ++m) {
                uint64_t row = 0, slice = 0;
                compute_pitch(info.format, w, h, flags, row, slice);
                if (!place(w, h, row, slice)) return false;
                w = halve(w);
                h = halve(h);
            }
        }
        return true;
    }
    if (info.dimension == texture_3d) {
        if (info.mip_levels == 0 || info.depth == 0) return false;
        uint64_t w = info.width, h = info.height, d = info.depth;
        for (uint64_t m = 0; m < info.mip_levels; ++m) {
            uint64_t row = 0, slice = 0;
            compute_pitch(info.format, w, h, flags, row, slice);
            for (uint64_t s = 0; s < d; ++s)
                if (!place(w, h, row, slice)) return false;
            w = halve(w);
            h = halve(h);
            d = halve(d);
        }
        return true;
    }
    return false;
}

// The default member initialisers have already run, so the release inside the assignment finds
// null pointers.
SurfaceSet::SurfaceSet(SurfaceSet&& other) noexcept { *this = static_cast<SurfaceSet&&>(other); }

SurfaceSet& SurfaceSet::operator=(SurfaceSet&& other) noexcept {
    if (this == &other) return *this;
    release();
    surface_count = other.surface_count;
    buffer_size = other.buffer_size;
    info = other.info;
    surfaces = other.surfaces;
    buffer = other.buffer;
    // Without this reset both sets would free the same arrays when destroyed.
    other.surface_count = 0;
    other.buffer_size = 0;
    other.surfaces = nullptr;
    other.buffer = nullptr;
    return *this;
}

// Pointers are nulled after freeing, so a second call, such as the one from the destructor, does
// nothing harmful.
void SurfaceSet::release() {
    surface_count = 0;
    buffer_size = 0;
    delete[] surfaces;
    surfaces = nullptr;
    aligned_free(buffer);
    buffer = nullptr;
    info = TextureInfo{};
}

HRESULT check_texture_info(const TextureInfo& desc, TextureInfo& resolved) {
    if (desc.format == 0 || desc.format > max_pixel_format) return E_INVALIDARG;
    if (is_palettized(desc.format)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

    uint64_t mips = desc.mip_levels;
    switch (desc.dimension) {
    case texture_1d:
        if (desc.width == 0 || desc.height != 1 || desc.depth != 1 || desc.array_size == 0) return E_INVALIDARG;
        if (!resolve_mip_levels(desc.width, 1, 1, mips)) return E_INVALIDARG;
        break;
    case texture_2d:
        if (desc.width == 0 || desc.height == 0 || desc.array_size == 0 || desc.depth != 1) return E_INVALIDARG;
        // array_size counts faces, so 6 and 12 pass while 8 is refused.
        if ((desc.misc_flags & misc_texture_cube) && desc.array_size % 6 != 0) return E_INVALIDARG;
        if (!resolve_mip_levels(desc.width, desc.height, 1, mips)) return E_INVALIDARG;
        break;
    case texture_3d:
        if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.array_size != 1) return E_INVALIDARG;
        if (!resolve_mip_levels(desc.width, desc.height, desc.depth, mips)) return E_INVALIDARG;
        break;
    default: return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }

    // A description whose sizes or surface count would pass 64 bits (or the address space) is refused before
    // anything is freed or allocated, like the other size rules.
    TextureInfo checked = desc;
    // The resolved count must be in place before sizing: with 0 levels compute_set_size would
    // count no surfaces at all.
    checked.mip_levels = mips;
    uint64_t count = 0, total = 0;
    if (!compute_set_size(checked, pitch_none, count, total) || count > SIZE_MAX / sizeof(Surface) ||
        total > PTRDIFF_MAX)
        return E_INVALIDARG;
    resolved = checked;
    return S_OK;
}

HRESULT SurfaceSet::initialise(const TextureInfo& desc) {
    TextureInfo resolved;
    if (HRESULT hr = check_texture_info(desc, resolved); hr != S_OK) return hr;
    uint64_t count = 0, total = 0;
    compute_set_size(resolved, pitch_none, count, total);  // checked above

    // Up to here the set is untouched; from here its old contents are gone even if an allocation
    // fails. desc may refer to this set's own info, which release blanks, so only the resolved
    // copy is used from now on.
    release();
    info = resolved;

    surfaces = new (std::nothrow) Surface[static_cast<size_t>(count)]();
    if (surfaces == nullptr) return E_OUTOFMEMORY;
    surface_count = count;

    buffer = static_cast<uint8_t*>(aligned_allocate(total));
    if (buffer == nullptr) {
        release();
        return E_OUTOFMEMORY;
    }
    buffer_size = total;
    if (!lay_out_surfaces(buffer, buffer_size, info, pitch_none, surfaces, surface_count)) {
        release();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT drop_top_levels(const SurfaceSet& source, uint64_t levels, SurfaceSet& result) {
    // Releasing result would otherwise destroy the source before it is read.
    if (&source == &result) return E_INVALIDARG;
    result.release();
    const TextureInfo& from = source.info;
    if (levels >= from.mip_levels) return E_INVALIDARG;
    if (source.surfaces == nullptr || source.buffer == nullptr) return E_POINTER;
    uint64_t count = 0, total = 0;
    // The copy below computes source indices from the description, so the record count has to
    // agree with it or they could run past the array.
    if (!compute_set_size(from, pitch_none, count, total) || count != source.surface_count) return E_FAIL;

    TextureInfo kept = from;
    for (uint64_t m = 0; m < levels; ++m) {
        kept.width = halve(kept.width);
        kept.height = halve(kept.height);
        if (from.dimension == texture_3d) kept.depth = halve(kept.depth);
    }
    // At least 1, because levels is below the source's count; a 0 would make initialise build a
    // full chain.
    kept.mip_levels = from.mip_levels - levels;
    if (HRESULT hr = result.initialise(kept); hr != S_OK) return hr;

    // Surfaces kept, in storage order: per item the source records from `levels` on; for a volume every record after
    // the slices of the dropped levels.
    auto copy = [&](uint64_t to, uint64_t at) -> HRESULT {
        const Surface& s = source.surfaces[at];
        const Surface& d = result.surfaces[to];
        if (s.pixels == nullptr) return E_POINTER;
        // Equal slice pitches keep the memcpy within both images.
        if (s.width != d.width || s.height != d.height || s.slice_pitch != d.slice_pitch) return E_FAIL;
        std::memcpy(d.pixels, s.pixels, d.slice_pitch);
        return S_OK;
    };
    HRESULT hr = S_OK;
    if (from.dimension == texture_3d) {
        uint64_t skipped = 0, slices = from.depth;
        // Sums the slices of the dropped levels. With depth 8 and two levels dropped, skipped is 8
        // + 4 = 12, and record 12 is the first slice of level 2.
        for (uint64_t m = 0; m < levels; ++m, slices = halve(slices)) skipped += slices;
        for (uint64_t i = 0; i < result.surface_count && hr == S_OK; ++i) hr = copy(i, skipped + i);
    } else {
        // With five source levels and two dropped, three stay per item: item 1 starts at result
        // record 3 and reads source record 1 * 5 + 2 = 7.
        for (uint64_t item = 0; item < from.array_size && hr == S_OK; ++item)
            for (uint64_t m = 0; m < kept.mip_levels && hr == S_OK; ++m)
                hr = copy(item * kept.mip_levels + m, item * from.mip_levels + levels + m);
    }
    // A partly copied set is never handed back.
    if (hr != S_OK) result.release();
    return hr;
}

}  // namespace converter
