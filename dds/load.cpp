// DDS loading: the file front, the optional palette, then the pixels, either read straight into the set's buffer or
// read whole and widened row by row.
#include "dds/dds.h"
#include "dds/legacy_rows.h"
#include "platform/file.h"

#include <algorithm>
#include <new>

namespace converter {
namespace {

// The front, read and checked against the file's length: nothing is allocated for the pixels yet. `front_read` is how
// far the read went (the position in the file).
// `known_length`: the file's length when the caller has just looked at the open file (UINT64_MAX: asked here).
HRESULT read_front(const FileHandle& file, DdsFileLayout& layout, uint8_t (&front)[dds_dx10_front_size],
                   uint64_t& front_read, uint64_t known_length = UINT64_MAX) {
    uint64_t length = known_length;
    if (length == UINT64_MAX)
        if (uint32_t error = get_file_length(file, length)) return HRESULT_FROM_WIN32(error);
    if (length >> 32) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    if (length < dds_legacy_front_size) return E_FAIL;

    uint32_t front_bytes = 0;
    if (uint32_t error = read_file(file, front, sizeof front, front_bytes)) return HRESULT_FROM_WIN32(error);
    front_read = front_bytes;
    // Every check of the front against the length comes before anything is allocated for it.
    return describe_dds_file(front, front_bytes, length, layout);
}

// Everything after the front. The palette is handed back so that the caller frees it on every path.
// Pixels of at least this many bytes are read on several threads when the caller offers them: in parts of
// parallel_read_part bytes, each read at its offset into a buffer of ordinary pages. On one thread a fresh buffer
// costs more in page faults than in copying, even with large pages, which a fresh process also often finds unbacked
// (and then slower still); shared, the faults and the copy are spread over the threads.
constexpr uint64_t parallel_read_min = uint64_t(16) << 20;
constexpr uint64_t parallel_read_part = uint64_t(2) << 20;

struct PartReads {
    const FileHandle* file;
    uint64_t offset;  // of the first byte in the file
    uint8_t* buffer;
    uint64_t size;
    uint32_t* errors;  // of each part: 0, a Win32 error number, or UINT32_MAX for a short read
};

void read_part(void* context, uint64_t part) {
    const PartReads& r = *static_cast<const PartReads*>(context);
    const uint64_t start = part * parallel_read_part;
    const uint32_t bytes = static_cast<uint32_t>(std::min(parallel_read_part, r.size - start));
    uint32_t got = 0;
    const uint32_t error = read_file_at(*r.file, r.offset + start, r.buffer + start, bytes, got);
    r.errors[part] = error != 0 ? error : got != bytes ? UINT32_MAX : 0;
}

// Reads `size` bytes at `offset` into `buffer` in parts on the caller's threads; the answer of the first part that
// failed, in file order, as the one read would give it. E_OUTOFMEMORY leaves nothing read.
HRESULT read_in_parts(const FileHandle& file, uint64_t offset, uint8_t* buffer, uint64_t size,
                      const ParallelReads& reads) {
    const uint64_t parts = (size + parallel_read_part - 1) / parallel_read_part;
    uint32_t* errors = new (std::nothrow) uint32_t[parts];
    if (errors == nullptr) return E_OUTOFMEMORY;
    PartReads r{&file, offset, buffer, size, errors};
    reads.run_chunks(read_part, &r, parts, reads.threads);
    HRESULT hr = S_OK;
    for (uint64_t i = 0; i < parts && hr == S_OK; ++i)
        if (errors[i] != 0) hr = errors[i] == UINT32_MAX ? E_FAIL : HRESULT_FROM_WIN32(errors[i]);
    delete[] errors;
    return hr;
}

HRESULT read_pixels(const FileHandle& file, const DdsFileLayout& layout, uint64_t front_read, SurfaceSet& set,
                    uint8_t*& palette, const ParallelReads& reads) {
    const TextureInfo& info = layout.info;
    const LegacyConversion conversion = layout.conversion;
    const uint64_t length = layout.data_offset + layout.data_size + layout.trailing_size;

    if (layout.front_size != front_read) {
        // The front read may have gone past the 128-byte legacy header.
        if (uint32_t error = seek_file(file, layout.front_size)) return HRESULT_FROM_WIN32(error);
    }
    if (layout.palette_size != 0) {
        palette = new (std::nothrow) uint8_t[dds_palette_size];
        if (palette == nullptr) return E_OUTOFMEMORY;
        uint32_t got = 0;
        if (uint32_t error = read_file(file, palette, dds_palette_size, got)) return HRESULT_FROM_WIN32(error);
        if (got != dds_palette_size) return E_FAIL;
    }
    const uint64_t remaining = length - layout.data_offset;  // below 4 GiB, so every read below is one 32-bit request
    const bool widen = has(conversion, LegacyConversion::expand);

    if (HRESULT hr = set.initialise(info); hr != S_OK) return hr;

    if (widen) {
        uint8_t* stored = new (std::nothrow) uint8_t[remaining];
        if (stored == nullptr) {
            set.release();
            return E_OUTOFMEMORY;
        }
        uint32_t got = 0;
        HRESULT hr = S_OK;
        if (uint32_t error = read_file(file, stored, static_cast<uint32_t>(remaining), got))
            hr = HRESULT_FROM_WIN32(error);
        else if (got != remaining)
            hr = E_FAIL;
        else
            hr = expand_legacy_pixels(stored, remaining, info, conversion, palette, set);
        delete[] stored;
        if (hr != S_OK) set.release();
        return hr;
    }

    if (remaining < set.buffer_size) {
        set.release();
        return E_FAIL;
    }
    // The length was checked, but a file shortened meanwhile must not pass as loaded with stale buffer bytes.
    HRESULT read = E_OUTOFMEMORY;
    if (reads.run_chunks != nullptr && reads.threads > 1 && set.buffer_size >= parallel_read_min)
        read = read_in_parts(file, layout.data_offset, set.buffer, set.buffer_size, reads);
    if (read == E_OUTOFMEMORY) {
        prefer_large_pages(set.buffer, set.buffer_size);
        uint32_t got = 0;
        const uint32_t error = read_file(file, set.buffer, static_cast<uint32_t>(set.buffer_size), got);
        read = error != 0 ? HRESULT_FROM_WIN32(error) : got != set.buffer_size ? E_FAIL : S_OK;
    }
    if (read != S_OK) {
        set.release();
        return read;
    }
    if (has(conversion, LegacyConversion::swizzle | LegacyConversion::no_alpha)) {
        if (HRESULT hr = convert_pixels_in_place(conversion, set); hr != S_OK) {
            set.release();
            return hr;
        }
    }
    return S_OK;
}

HRESULT load_open_file(const FileHandle& file, SurfaceSet& set, uint8_t*& palette) {
    DdsFileLayout layout;
    uint8_t front[dds_dx10_front_size];
    uint64_t front_read = 0;
    if (HRESULT hr = read_front(file, layout, front, front_read); hr != S_OK) return hr;
    return read_pixels(file, layout, front_read, set, palette, ParallelReads{});
}

}  // namespace

void SourceFile::release() {
    close_file(held);
    delete[] target;
    target = nullptr;
    identity = FileIdentity{};
    loaded = false;
    front_read = 0;
}

HRESULT open_dds_source(const char16_t* path, SourceFile& source, DdsFileLayout& layout) {
    source.release();
    layout = DdsFileLayout{};
    if (path == nullptr) return E_INVALIDARG;
    if (uint32_t error = open_source_file(path, source.held, source.target)) {
        source.release();
        return HRESULT_FROM_WIN32(error);
    }
    if (uint32_t error = get_file_identity(source.held, source.identity)) {
        source.release();
        return HRESULT_FROM_WIN32(error);
    }
    source.loaded = true;
    // The identity, taken from the open file just now, gives its length too.
    const HRESULT hr = read_front(source.held, layout, source.front, source.front_read, source.identity.size);
    if (hr != S_OK) source.release();
    return hr;
}

HRESULT load_dds_pixels(SourceFile& source, const DdsFileLayout& layout, SurfaceSet& set, ParallelReads reads) {
    set.release();
    uint8_t* palette = nullptr;
    const HRESULT hr = read_pixels(source.held, layout, source.front_read, set, palette, reads);
    delete[] palette;
    if (hr != S_OK) source.release();
    return hr;
}

HRESULT read_dds_data_start(SourceFile& source, const DdsFileLayout& layout, uint8_t* buffer, uint64_t bytes) {
    if (buffer == nullptr || bytes > layout.data_size || bytes > 0xFFFFFFFFu) return E_INVALIDARG;
    if (uint32_t error = seek_file(source.held, layout.data_offset)) return HRESULT_FROM_WIN32(error);
    source.front_read = 0;  // not where the front ends: the load seeks back
    uint32_t got = 0;
    if (uint32_t error = read_file(source.held, buffer, static_cast<uint32_t>(bytes), got))
        return HRESULT_FROM_WIN32(error);
    return got == bytes ? S_OK : E_FAIL;
}

HRESULT load_dds_source(const char16_t* path, SurfaceSet& set, SourceFile& source) {
    set.release();
    DdsFileLayout layout;
    if (HRESULT hr = open_dds_source(path, source, layout); hr != S_OK) return hr;
    return load_dds_pixels(source, layout, set);
}

HRESULT load_dds_file(const char16_t* path, SurfaceSet& set) {
    set.release();
    if (path == nullptr) return E_INVALIDARG;
    FileHandle file;
    if (uint32_t error = open_file_for_reading(path, file)) return HRESULT_FROM_WIN32(error);
    uint8_t* palette = nullptr;
    const HRESULT hr = load_open_file(file, set, palette);
    delete[] palette;
    close_file(file);  // a read-only handle: nothing can be lost by a failed close
    return hr;
}

HRESULT expand_legacy_pixels(const uint8_t* stored, uint64_t stored_size, const TextureInfo& info,
                             LegacyConversion conversion, const uint8_t* palette, SurfaceSet& set) {
    const uint32_t flags = stored_pitch_flags(conversion);
    if (info.dimension < texture_1d) return E_FAIL;

    uint64_t count = 0, bytes = 0;
    compute_set_size(info, flags, count, bytes);  // an overflow gives UINT64_MAX, which no set has
    if (count == 0 || count != set.surface_count) return E_FAIL;

    Surface* source = count > SIZE_MAX / sizeof(Surface) ? nullptr : new (std::nothrow) Surface[count];
    if (source == nullptr) return E_OUTOFMEMORY;

    HRESULT hr = S_OK;
    // lay_out_surfaces only records pointers into the stored bytes; they are read, never written.
    if (stored == nullptr ||
        !lay_out_surfaces(const_cast<uint8_t*>(stored), stored_size, info, flags, source, count) ||
        set.surfaces == nullptr)
        hr = E_FAIL;

    const LegacyExpansion kind = legacy_expansion_kind(conversion);
    uint64_t index = 0;
    auto widen_surface = [&]() -> HRESULT {
        if (index >= count) return E_FAIL;
        const Surface& from = source[index];
        const Surface& to = set.surfaces[index];
        ++index;
        if (from.height != to.height) return E_FAIL;
        if (from.pixels == nullptr || to.pixels == nullptr) return E_POINTER;
        const uint8_t* src = from.pixels;
        uint8_t* dst = to.pixels;
        for (uint64_t row = 0; row < to.height; ++row) {
            if (!expand_legacy_row(dst, to.row_pitch, info.format, src, from.row_pitch, kind, palette)) return E_FAIL;
            src += from.row_pitch;
            dst += to.row_pitch;
        }
        return S_OK;
    };

    if (hr == S_OK) {
        if (info.dimension == texture_1d || info.dimension == texture_2d) {
            for (uint64_t item = 0; item < info.array_size && hr == S_OK; ++item)
                for (uint64_t level = 0; level < info.mip_levels && hr == S_OK; ++level) hr = widen_surface();
        } else if (info.dimension == texture_3d) {
            uint64_t slices = info.depth;
            for (uint64_t level = 0; level < info.mip_levels && hr == S_OK; ++level) {
                for (uint64_t s = 0; s < slices && hr == S_OK; ++s) hr = widen_surface();
                slices = slices > 1 ? slices / 2 : 1;
            }
        } else {
            hr = E_FAIL;
        }
    }
    delete[] source;
    return hr;
}

HRESULT convert_pixels_in_place(LegacyConversion conversion, SurfaceSet& set) {
    if (set.buffer == nullptr || set.surfaces == nullptr) return E_FAIL;
    const PixelFormat format = set.info.format;
    if (is_planar(format)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    const bool swizzle = has(conversion, LegacyConversion::swizzle);
    for (uint64_t i = 0; i < set.surface_count; ++i) {
        const Surface& s = set.surfaces[i];
        if (s.pixels == nullptr) return E_POINTER;
        // Stored rows: the surface height for every format this is used on; never more rows than the surface has.
        const uint64_t rows = compute_scanlines(format, s.height);
        uint8_t* row = s.pixels;
        for (uint64_t r = 0; r < rows; ++r, row += s.row_pitch) {
            if (swizzle)
                swizzle_row(row, s.row_pitch, format);
            else
                force_row_opaque(row, s.row_pitch, format);
        }
    }
    return S_OK;
}

}  // namespace converter
