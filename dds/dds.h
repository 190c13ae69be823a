// DDS files: loading a file into a SurfaceSet and saving a BC1 texture.
//
// Loading accepts the DX10 extension and the 49 legacy layouts of dds/header.h; narrow legacy pixels are widened and
// a few layouts are fixed up in place. Saving writes DXGI_FORMAT_BC1_UNORM and BC1_UNORM_SRGB only, and replaces the
// file safely: the new contents go to a temporary file in the same folder ("~rcv<16 hex digits>.tmp", the same length
// whatever the texture's name) that is flushed to disk and then moved over the path in one step, so a failed save
// leaves the old file exactly as it was and no temporary behind.
#pragma once

#include "dds/header.h"
#include "platform/file.h"
#include "texture/result.h"
#include "texture/surface_set.h"

#include <cstddef>
#include <cstdint>

namespace converter {

// The name of a save's temporary file: "~rcv", 16 lowercase hexadecimal digits, ".tmp" (24 characters).
constexpr char temporary_name_prefix[] = "~rcv";
constexpr char temporary_name_suffix[] = ".tmp";
constexpr size_t temporary_name_prefix_length = 4;
constexpr size_t temporary_name_suffix_length = 4;
constexpr size_t temporary_name_digits = 16;
constexpr size_t temporary_name_length =
    temporary_name_prefix_length + temporary_name_digits + temporary_name_suffix_length;

// Creates a new, empty file under a name of the temporary form in a folder: the first `folder_length` units of
// `folder` (its folder part, ending in a separator, or none for the current folder). Exclusive: an existing file is
// never opened. `name` receives its path (owned, delete[]; null on failure). E_OUTOFMEMORY, or HRESULT_FROM_WIN32 of
// the file layer's error.
HRESULT create_temporary_in(const char16_t* folder, size_t folder_length, FileHandle& file, char16_t*& name);

// Whether a file name (without its folder; `length` units of any character type) has the form of a save's
// temporary, so that a leftover of an interrupted run can be told from every other file.
template <typename Char>
constexpr bool is_temporary_name(const Char* name, size_t length) {
    if (name == nullptr || length != temporary_name_length) return false;
    for (size_t i = 0; i < temporary_name_prefix_length; ++i)
        if (name[i] != static_cast<Char>(temporary_name_prefix[i])) return false;
    for (size_t i = 0; i < temporary_name_digits; ++i) {
        const Char c = name[temporary_name_prefix_length + i];
        if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
    }
    for (size_t i = 0; i < temporary_name_suffix_length; ++i)
        if (name[temporary_name_length - temporary_name_suffix_length + i] !=
            static_cast<Char>(temporary_name_suffix[i]))
            return false;
    return true;
}

// Reads the DDS file at `path` (NUL-terminated UTF-16) into `set`. The set is released first; after a failure it
// holds no surfaces and no buffer. A header whose pixel data cannot fit in the rest of the file is refused with
// E_FAIL before anything is allocated for it. A failed file call gives HRESULT_FROM_WIN32 of its error number.
HRESULT load_dds_file(const char16_t* path, SurfaceSet& set);

// The file a job converts, from its load to its save: where the file really is (when the path given is a symbolic
// link, the file it leads to, which is then replaced beside itself so that the link stays a link), what it was when it
// was read, and the open handle that keeps other writers out meanwhile (Windows; closed just before the replace).
// Filled by load_dds_source; its destructor releases what it holds.
struct SourceFile {
    char16_t* target = nullptr;  // the linked file's own path, owned; null: the path given names the file itself
    FileHandle held;
    FileIdentity identity;
    bool loaded = false;         // identity was taken
    uint64_t front_read = 0;     // how far open_dds_source read: the bytes of `front`
    uint8_t front[dds_dx10_front_size] = {};

    SourceFile() = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile() { release(); }
    void release();
    // The path to read and replace: the link's target, or the path given.
    const char16_t* path_for(const char16_t* given) const { return target != nullptr ? target : given; }
};

// load_dds_file for a job that will replace the file: follows a link given as the path, keeps the file open and
// records its identity (taken before the first read, so that a change during the read is seen too). On failure
// `source` is released.
HRESULT load_dds_source(const char16_t* path, SurfaceSet& set, SourceFile& source);

// load_dds_source in two steps, so that what the header alone settles is settled before any pixel is read:
// open_dds_source opens the file and reads and checks its front against its length (`layout`, with the loader's
// results for a bad front); load_dds_pixels then reads the rest into `set`. Either releases `source` on failure.
HRESULT open_dds_source(const char16_t* path, SourceFile& source, DdsFileLayout& layout);
// `reads` may share a large read of pixels stored as they load among threads (the caller's pool): the same bytes and
// results, in a fraction of the time a fresh buffer takes to fill from one thread.
struct ParallelReads {
    // Runs run(context, c) for every c in [0, chunks) on up to `threads` threads (ops/pool's run_chunks).
    void (*run_chunks)(void (*run)(void* context, uint64_t chunk), void* context, uint64_t chunks,
                       uint32_t threads) = nullptr;
    uint32_t threads = 1;
};
HRESULT load_dds_pixels(SourceFile& source, const DdsFileLayout& layout, SurfaceSet& set, ParallelReads reads = {});

// Between the two: reads `bytes` stored bytes from the start of the first surface into `buffer` (a look at the start
// of the pixels, as they are stored), leaving the file for load_dds_pixels to read from the start. E_FAIL when the
// file holds fewer.
HRESULT read_dds_data_start(SourceFile& source, const DdsFileLayout& layout, uint8_t* buffer, uint64_t bytes);

// Flags of save_dds_source.
constexpr uint32_t save_replace_read_only = 1;  // replace a read-only file too, and keep the new one read-only
constexpr uint32_t save_replace_output = 2;     // with an output path: replace a file already there

// save_dds_file over the file `source` was loaded from: the temporary goes beside that file (the link's target for a
// link), and just before it replaces the file, the file there must still be the one that was read (same identity,
// size and modification time); otherwise nothing is replaced, the temporary is removed and the answer is
// HRESULT_FROM_WIN32(ERROR_FILE_INVALID). A read-only file is refused with access denied unless `flags` has
// save_replace_read_only. The held handle is closed before the replace.
// When the file there changed but now holds exactly the bytes this save would write (another run converted the same
// file meanwhile), nothing is replaced either, and the answer is the success code save_found_same_bytes.
// With `output` (not null) the new file goes there instead and the source is only read: a temporary beside `output`,
// flushed and moved into place, never over a file already there (HRESULT_FROM_WIN32 of 80) unless `flags` has
// save_replace_output; just before that move the source must still be the file that was read, else nothing is
// written (file_error_changed). The output's folder must exist.
// `threads` (the caller's pool, as for the load) lets a large file replaced in place drop its cached pages on
// another thread while the temporary is written, instead of after the move; the bytes and answers are the same.
HRESULT save_dds_source(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info, const char16_t* path,
                        SourceFile& source, uint32_t flags, const char16_t* output = nullptr,
                        ParallelReads threads = {});
// S_FALSE: the file already held these bytes.
constexpr HRESULT save_found_same_bytes = 1;

struct MipDropPlan;

// Writes the file `source` was opened from (open_dds_source) again with its largest mip levels dropped as `plan`
// (dds/mip_drop.h) says: the new front, then the kept runs of the file's own bytes, read through the held handle.
// The same safe replace as save_dds_source, with the same answers (save_found_same_bytes too).
HRESULT save_dropped_levels(const MipDropPlan& plan, const char16_t* path, SourceFile& source, uint32_t flags,
                            const char16_t* output = nullptr);

// The length of the file (of format `target`, BC1 or BC3, UNORM or sRGB) that save_dds_file writes for a texture of
// this description: header and every block; 0 when it cannot be written.
uint64_t saved_dds_file_size(const TextureInfo& source, PixelFormat target);

// Whether two files hold the same bytes; false when either cannot be read.
bool same_file_bytes(const char16_t* a, const char16_t* b);

// Widens the stored pixels (`stored`, `stored_size` bytes, laid out as `info` with the narrow stored pixel size of
// `conversion`) into the surfaces of `set`, already initialised from `info`. `palette` is 1024 bytes or null.
HRESULT expand_legacy_pixels(const uint8_t* stored, uint64_t stored_size, const TextureInfo& info,
                             LegacyConversion conversion, const uint8_t* palette, SurfaceSet& set);

// Applies the in-place fix-up of `conversion` (swizzle, else no_alpha) to every row of every surface of `set`.
HRESULT convert_pixels_in_place(LegacyConversion conversion, SurfaceSet& set);

// Builds the header of a BC1_UNORM or BC1_UNORM_SRGB texture ("DXT1"), or of a BC3_UNORM or BC3_UNORM_SRGB one
// ("DXT5"), into `header` (148 bytes) and sets `header_size` to 128, or to 148 when the DX10 extension is needed (arrays other than one cube map, and every
// sRGB texture: the legacy FourCC has no sRGB form). E_INVALIDARG for another format or a size above 32 bits; E_FAIL
// for a pitch above 32 bits or an unknown dimension.
HRESULT encode_dds_header(const TextureInfo& info, uint8_t* header, uint32_t& header_size);

// Writes the BC1 texture (`surface_count` surfaces in storage order, described by `info`) to `path`, replacing any
// file there. E_INVALIDARG for a null path; a failed file call gives HRESULT_FROM_WIN32 of its error number. On any
// failure the file at `path` is left as it was.
HRESULT save_dds_file(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info, const char16_t* path);

}  // namespace converter
