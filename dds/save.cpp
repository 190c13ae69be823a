// DDS saving of BC1 and BC3 textures: the header, then every surface in storage order, written to a sibling temporary file
// that replaces the target only once it is complete and on disk.
#include "dds/dds.h"
#include "dds/mip_drop.h"
#include "platform/file.h"
#include "texture/bytes.h"

#include <cstring>
#include <new>

namespace converter {
namespace {

bool fits_32(uint64_t v) { return v <= 0xFFFFFFFFu; }

// Writes of large content go in pieces of this size, each handed to the disk as soon as it is written, so that the
// disk works while the next is copied and the flush at the end waits for the last pieces only.
constexpr uint64_t write_back_piece = uint64_t(2) << 20;

// Writes `size` bytes, in pieces that fit the 32-bit count of one system write.
HRESULT write_all(const FileHandle& file, const uint8_t* data, uint64_t size) {
    const uint64_t piece_limit = size > 2 * write_back_piece ? write_back_piece : 0x40000000;
    while (size > 0) {
        const uint32_t piece = static_cast<uint32_t>(size < piece_limit ? size : piece_limit);
        uint32_t written = 0;
        if (uint32_t error = write_file(file, data, piece, written)) return HRESULT_FROM_WIN32(error);
        if (written != piece) return E_FAIL;
        if (piece_limit == write_back_piece) start_write_back(file);
        data += piece;
        size -= piece;
    }
    return S_OK;
}

HRESULT write_surfaces(const FileHandle& file, const Surface* surfaces, uint64_t surface_count,
                       const TextureInfo& info) {
    uint64_t index = 0;
    auto write_next = [&]() -> HRESULT {
        if (index >= surface_count || surfaces == nullptr) return E_FAIL;
        const Surface& s = surfaces[index++];
        if (s.pixels == nullptr) return E_POINTER;
        uint64_t row = 0, slice = 0;
        // A record whose own size disagrees with its dimensions would have the write run past its pixels.
        if (!compute_pitch_checked(info.format, s.width, s.height, pitch_none, row, slice) || slice != s.slice_pitch)
            return E_FAIL;
        return write_all(file, s.pixels, slice);
    };
    HRESULT hr = S_OK;
    if (info.dimension == texture_1d || info.dimension == texture_2d) {
        for (uint64_t item = 0; item < info.array_size && hr == S_OK; ++item)
            for (uint64_t level = 0; level < info.mip_levels && hr == S_OK; ++level) hr = write_next();
        return hr;
    }
    if (info.dimension == texture_3d) {
        if (info.array_size != 1) return E_FAIL;
        uint64_t slices = info.depth;
        for (uint64_t level = 0; level < info.mip_levels && hr == S_OK; ++level) {
            for (uint64_t s = 0; s < slices && hr == S_OK; ++s) hr = write_next();
            slices = slices > 1 ? slices / 2 : 1;
        }
        return hr;
    }
    return E_FAIL;
}

// The temporary sits beside the target, so that the final move stays on one file system, under a name of fixed
// length ("~rcv", 16 hex digits, ".tmp"): any name the system allows can be converted, however long, and a leftover
// is recognisable and never taken for a texture.
char16_t* make_temp_name(const char16_t* folder, size_t folder_length) {
    char16_t* name = new (std::nothrow) char16_t[folder_length + temporary_name_length + 1];
    if (name == nullptr) return nullptr;
    std::memcpy(name, folder, folder_length * sizeof(char16_t));
    for (size_t i = 0; i < temporary_name_prefix_length; ++i) name[folder_length + i] = temporary_name_prefix[i];
    for (size_t i = 0; i < temporary_name_suffix_length; ++i)
        name[folder_length + temporary_name_length - temporary_name_suffix_length + i] = temporary_name_suffix[i];
    name[folder_length + temporary_name_length] = 0;
    return name;
}

void set_temp_token(char16_t* name, size_t folder_length, uint64_t token) {
    constexpr char16_t digits[] = u"0123456789abcdef";
    char16_t* out = name + folder_length + temporary_name_prefix_length;
    for (size_t i = 0; i < temporary_name_digits; ++i) out[i] = digits[(token >> (4 * (temporary_name_digits - 1 - i))) & 0xF];
}

// The content of a BC1 or BC3 save: the header, then every surface in storage order.
struct SurfaceContent {
    const uint8_t* header;
    uint32_t header_size;
    const Surface* surfaces;
    uint64_t surface_count;
    const TextureInfo& info;
    HRESULT write(const FileHandle& file) const {
        if (HRESULT hr = write_all(file, header, header_size); hr != S_OK) return hr;
        return write_surfaces(file, surfaces, surface_count, info);
    }
};

// The content of a file whose largest mip levels are dropped: the new front, then the kept runs of the source's own
// bytes, read from the open source file piece by piece.
struct DroppedContent {
    const MipDropPlan& plan;
    const FileHandle& source;
    HRESULT write(const FileHandle& file) const {
        if (HRESULT hr = write_all(file, plan.front, plan.front_size); hr != S_OK) return hr;
        constexpr uint32_t piece_limit = 1u << 20;
        uint8_t* buffer = new (std::nothrow) uint8_t[piece_limit];
        if (buffer == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        for (const MipDropRange& range : plan.ranges) {
            for (uint64_t run = 0; run < range.count && hr == S_OK; ++run) {
                if (uint32_t error = seek_file(source, range.offset + run * range.stride)) {
                    hr = HRESULT_FROM_WIN32(error);
                    break;
                }
                for (uint64_t left = range.length; left > 0 && hr == S_OK;) {
                    const uint32_t piece = static_cast<uint32_t>(left < piece_limit ? left : piece_limit);
                    uint32_t got = 0;
                    if (uint32_t error = read_file(source, buffer, piece, got))
                        hr = HRESULT_FROM_WIN32(error);
                    else if (got != piece)
                        hr = E_FAIL;  // shortened meanwhile
                    else
                        hr = write_all(file, buffer, piece);
                    left -= piece;
                }
            }
        }
        delete[] buffer;
        return hr;
    }
};

// Writes the content into the open temporary file and flushes it.
template <typename Content>
HRESULT fill_temp(const FileHandle& file, const Content& content, const char16_t* path) {
    if (uint32_t error = copy_file_permissions(file, path)) return HRESULT_FROM_WIN32(error);
    if (HRESULT hr = content.write(file); hr != S_OK) return hr;
    if (uint32_t error = flush_file(file)) return HRESULT_FROM_WIN32(error);
    return S_OK;
}

}  // namespace

HRESULT create_temporary_in(const char16_t* folder, size_t folder_length, FileHandle& file, char16_t*& name) {
    name = make_temp_name(folder, folder_length);
    if (name == nullptr) return E_OUTOFMEMORY;
    // Exclusive creation: two saves never share a temporary, and an existing file is never opened by mistake.
    uint32_t error = 0;
    for (uint64_t attempt = 0; attempt < 16; ++attempt) {
        set_temp_token(name, folder_length, unique_file_token() + attempt * 0x9E3779B97F4A7C15ull);
        error = create_file_new(name, file);
        if (error != file_error_file_exists) break;
    }
    if (error != 0) {
        delete[] name;
        name = nullptr;
    }
    return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT encode_dds_header(const TextureInfo& info, uint8_t* header, uint32_t& header_size) {
    if (header == nullptr) return E_INVALIDARG;
    // Only the BC1 and BC3 headers are defined; any other format would be mislabelled by them.
    const bool bc3 = info.format == DXGI_FORMAT_BC3_UNORM || info.format == DXGI_FORMAT_BC3_UNORM_SRGB;
    if (info.format != DXGI_FORMAT_BC1_UNORM && info.format != DXGI_FORMAT_BC1_UNORM_SRGB && !bc3) return E_INVALIDARG;
    const bool srgb = info.format == DXGI_FORMAT_BC1_UNORM_SRGB || info.format == DXGI_FORMAT_BC3_UNORM_SRGB;

    // The legacy "DXT1" and "DXT5" FourCCs cannot say sRGB, so an sRGB format always takes the extension.
    const bool cube = info.dimension == texture_2d && (info.misc_flags & misc_texture_cube) != 0;
    const bool extension = srgb || (info.array_size > 1 && !(cube && info.array_size == 6));
    header_size = extension ? uint32_t(dds_dx10_front_size) : uint32_t(dds_legacy_front_size);

    std::memset(header, 0, dds_dx10_front_size);
    uint32_t flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    uint32_t caps = DDSCAPS_TEXTURE;
    uint32_t caps2 = 0;
    store_u32(header + 0, dds_magic);
    store_u32(header + 4, dds_header_size);

    if (info.mip_levels > 0) {
        flags |= DDSD_MIPMAPCOUNT;
        if (!fits_32(info.mip_levels)) return E_INVALIDARG;
        store_u32(header + 28, static_cast<uint32_t>(info.mip_levels));
        if (info.mip_levels > 1) caps = DDSCAPS_COMPLEX | DDSCAPS_MIPMAP | DDSCAPS_TEXTURE;
    }

    uint64_t width = info.width, height = 1, depth = 1;
    switch (info.dimension) {
    case texture_1d: break;
    case texture_2d:
        height = info.height;
        if (cube) {
            caps |= DDSCAPS_COMPLEX;
            caps2 |= DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALL_FACES;
        }
        break;
    case texture_3d:
        flags |= DDSD_DEPTH;
        caps2 |= DDSCAPS2_VOLUME;
        height = info.height;
        depth = info.depth;
        break;
    default: return E_FAIL;
    }
    if (!fits_32(width) || !fits_32(height) || !fits_32(depth)) return E_INVALIDARG;
    store_u32(header + 12, static_cast<uint32_t>(height));
    store_u32(header + 16, static_cast<uint32_t>(width));
    store_u32(header + 24, static_cast<uint32_t>(depth));

    uint64_t row = 0, slice = 0;
    if (!compute_pitch_checked(bc3 ? DXGI_FORMAT_BC3_UNORM : DXGI_FORMAT_BC1_UNORM, width, height, pitch_none, row,
                               slice) ||
        !fits_32(row) ||
        !fits_32(slice))
        return E_FAIL;
    flags |= DDSD_LINEARSIZE;
    store_u32(header + 20, static_cast<uint32_t>(slice));

    store_u32(header + 76, dds_pixel_format_size);
    store_u32(header + 80, DDPF_FOURCC);
    store_u32(header + 84, extension ? make_four_cc('D', 'X', '1', '0')
                                     : make_four_cc('D', 'X', 'T', bc3 ? '5' : '1'));
    if (extension) {
        if (!fits_32(info.array_size)) return E_INVALIDARG;
        store_u32(header + 128, info.format);
        store_u32(header + 132, info.dimension);
        store_u32(header + 136, info.misc_flags);
        store_u32(header + 140, static_cast<uint32_t>(cube ? info.array_size / 6 : info.array_size));
        // miscFlags2 stays 0: the alpha mode is not carried into the BC1 file.
    }
    store_u32(header + 8, flags);
    store_u32(header + 108, caps);
    store_u32(header + 112, caps2);
    return S_OK;
}

namespace {

// The save, over a plain path or over the file a job loaded (`source`, whose held handle is closed before the
// replace and whose identity the file must still have).
// Into an output file instead (`output` not null): the file `path` is the source, only read; its identity is
// checked, and `output` receives the new file.
uint32_t move_to_output(const char16_t* temp, const char16_t* path, const char16_t* output, const SourceFile* source,
                        uint32_t flags) {
    if (source != nullptr && source->loaded) {
        FileIdentity now;
        const uint32_t error = get_path_identity(path, now);
        if (error == 2 || error == 3) return file_error_changed;  // removed or moved away since it was read
        if (error != 0) return error;
        if (!same_file_state(now, source->identity)) return file_error_changed;
        // An output that is the source itself (its own path, a link to it, another of its names) would replace the
        // file that is only to be read: refused as Windows refuses it, the source held open against writers.
        if ((flags & save_replace_output) != 0) {
            FileIdentity there;
            if (get_path_identity(output, there) == 0 && there.volume == now.volume && there.file == now.file)
                return 5;  // ERROR_ACCESS_DENIED
        }
    }
    if ((flags & save_replace_output) == 0) return rename_file_new(temp, output);
    return replace_file(temp, output, nullptr, (flags & save_replace_read_only) != 0 ? replace_read_only : 0);
}

// A source at least this large that is about to be replaced has its cached pages dropped on another thread while
// the temporary is written and flushed: otherwise the system frees them all when the replaced file is removed, on
// the saving thread after the move (about 10-25 ms for 64 MiB), where nothing else overlaps it.
constexpr uint64_t drop_cache_min = uint64_t(16) << 20;

template <typename Content>
struct FillAndDrop {
    const Content& content;
    const FileHandle& file;
    const char16_t* path;
    const FileHandle& source;
    HRESULT filled = E_FAIL;
};

template <typename Content>
void fill_or_drop(void* context, uint64_t chunk) {
    auto& job = *static_cast<FillAndDrop<Content>*>(context);
    if (chunk == 0)
        job.filled = fill_temp(job.file, job.content, job.path);
    else
        drop_cached_pages(job.source);
}

template <typename Content>
HRESULT save_to(const Content& content, const char16_t* path, SourceFile* source, uint32_t flags,
                const char16_t* output = nullptr, ParallelReads threads = {}) {
    const char16_t* beside = output != nullptr ? output : path;
    FileHandle file;
    char16_t* temp = nullptr;
    if (HRESULT hr = create_temporary_in(beside, folder_part_length(beside), file, temp); hr != S_OK) return hr;

    HRESULT hr = S_OK;
    if (output == nullptr && source != nullptr && source->loaded && source->held.native != -1 &&
        source->identity.size >= drop_cache_min && threads.run_chunks != nullptr && threads.threads > 1) {
        // Only in place: the source's pages are of no use once it is replaced (with an output folder it stays).
        FillAndDrop<Content> job{content, file, path, source->held};
        threads.run_chunks(fill_or_drop<Content>, &job, 2, 2);
        hr = job.filled;
    } else {
        hr = fill_temp(file, content, path);
    }
    if (hr != S_OK) {
        // The result is fixed first; then the temporary goes, and the target was never touched.
        const bool marked = mark_file_for_deletion(file) == 0;
        close_file(file);
        if (!marked) delete_file(temp);
        delete[] temp;
        return hr;
    }
    if (uint32_t close_error = close_file(file)) {
        delete_file(temp);
        delete[] temp;
        return HRESULT_FROM_WIN32(close_error);
    }
    if (output != nullptr) {
        const uint32_t moved = move_to_output(temp, path, output, source, flags);
        if (moved != 0) delete_file(temp);
        delete[] temp;
        return moved == 0 ? S_OK : HRESULT_FROM_WIN32(moved);
    }
    const FileIdentity* expected = nullptr;
    if (source != nullptr) {
        // Windows cannot replace a file that is open; the check in the replace sees any change made from here on.
        close_file(source->held);
        if (source->loaded) expected = &source->identity;
    }
    const uint32_t replace_flags = (flags & save_replace_read_only) != 0 ? replace_read_only : 0;
    if (uint32_t move_error = replace_file(temp, path, expected, replace_flags)) {
        // Another run may have converted the file meanwhile, to exactly these bytes.
        const bool same = move_error == file_error_changed && same_file_bytes(temp, path);
        // After a failed swap back the temporary's name holds the other program's file: it stays.
        if (move_error == file_error_kept_aside)
            move_error = file_error_changed;
        else
            delete_file(temp);
        delete[] temp;
        if (same) return save_found_same_bytes;
        return HRESULT_FROM_WIN32(move_error);
    }
    delete[] temp;
    return S_OK;
}

HRESULT save_surfaces(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info, const char16_t* path,
                 SourceFile* source, uint32_t flags, const char16_t* output = nullptr, ParallelReads threads = {}) {
    if (path == nullptr) return E_INVALIDARG;
    uint8_t header[dds_dx10_front_size];
    uint32_t header_size = 0;
    if (HRESULT hr = encode_dds_header(info, header, header_size); hr != S_OK) return hr;
    return save_to(SurfaceContent{header, header_size, surfaces, surface_count, info}, path, source, flags, output,
                   threads);
}

}  // namespace

HRESULT save_dds_file(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info, const char16_t* path) {
    return save_surfaces(surfaces, surface_count, info, path, nullptr, 0);
}

HRESULT save_dds_source(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info, const char16_t* path,
                        SourceFile& source, uint32_t flags, const char16_t* output, ParallelReads threads) {
    if (path == nullptr) return E_INVALIDARG;
    return save_surfaces(surfaces, surface_count, info, source.path_for(path), &source, flags, output, threads);
}

HRESULT save_dropped_levels(const MipDropPlan& plan, const char16_t* path, SourceFile& source, uint32_t flags,
                            const char16_t* output) {
    if (path == nullptr || plan.front_size == 0 || source.held.native == -1) return E_INVALIDARG;
    return save_to(DroppedContent{plan, source.held}, source.path_for(path), &source, flags, output);
}

uint64_t saved_dds_file_size(const TextureInfo& source, PixelFormat target) {
    TextureInfo info = source;
    info.format = target;
    uint64_t count = 0;
    uint64_t bytes = 0;
    if (!compute_set_size(info, pitch_none, count, bytes)) return 0;
    // The header the save would write: plain, or with the DX10 extension for arrays and for sRGB.
    uint8_t header[dds_dx10_front_size];
    uint32_t header_size = 0;
    if (encode_dds_header(info, header, header_size) != S_OK) return 0;
    return bytes + header_size;
}

bool same_file_bytes(const char16_t* a, const char16_t* b) {
    FileHandle fa, fb;
    if (open_file_for_reading(a, fa) != 0) return false;
    if (open_file_for_reading(b, fb) != 0) {
        close_file(fa);
        return false;
    }
    uint64_t la = 0, lb = 0;
    bool same = get_file_length(fa, la) == 0 && get_file_length(fb, lb) == 0 && la == lb;
    constexpr uint32_t piece = 1u << 16;
    uint8_t* pa = same ? new (std::nothrow) uint8_t[2 * piece] : nullptr;
    same = same && pa != nullptr;
    while (same) {
        uint32_t ga = 0, gb = 0;
        if (read_file(fa, pa, piece, ga) != 0 || read_file(fb, pa + piece, piece, gb) != 0 || ga != gb ||
            std::memcmp(pa, pa + piece, ga) != 0) {
            same = false;
            break;
        }
        if (ga < piece) break;
    }
    delete[] pa;
    close_file(fa);
    close_file(fb);
    return same;
}

}  // namespace converter
