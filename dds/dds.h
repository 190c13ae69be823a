// DDS files: loading a file into a SurfaceSet and saving a BC1 texture.
//
// Loading accepts the DX10 extension and the 49 legacy layouts of dds/header.h; narrow legacy pixels are widened and
// a few layouts are fixed up in place. Saving writes DXGI_FORMAT_BC1_UNORM only, and replaces the file safely: the
// new contents go to a sibling temporary file ("<name>.<token>.reconvert-tmp") that is flushed to disk and then moved
// over the path in one step, so a failed save leaves the old file exactly as it was and no temporary behind.
#pragma once

#include "dds/header.h"
#include "texture/result.h"
#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// Reads the DDS file at `path` (NUL-terminated UTF-16) into `set`. The set is released first; after a failure it
// holds no surfaces and no buffer. A header whose pixel data cannot fit in the rest of the file is refused with
// E_FAIL before anything is allocated for it. A failed file call gives HRESULT_FROM_WIN32 of its error number.
HRESULT load_dds_file(const char16_t* path, SurfaceSet& set);

// Widens the stored pixels (`stored`, `stored_size` bytes, laid out as `info` with the narrow stored pixel size of
// `conversion`) into the surfaces of `set`, already initialised from `info`. `palette` is 1024 bytes or null.
HRESULT expand_legacy_pixels(const uint8_t* stored, uint64_t stored_size, const TextureInfo& info,
                             LegacyConversion conversion, const uint8_t* palette, SurfaceSet& set);

// Applies the in-place fix-up of `conversion` (swizzle, else no_alpha) to every row of every surface of `set`.
HRESULT convert_pixels_in_place(LegacyConversion conversion, SurfaceSet& set);

// Builds the header of a DXGI_FORMAT_BC1_UNORM texture into `header` (148 bytes) and sets `header_size` to 128, or
// to 148 when the DX10 extension is needed (arrays other than one cube map). E_INVALIDARG for another format or a
// size above 32 bits; E_FAIL for a pitch above 32 bits or an unknown dimension.
HRESULT encode_dds_header(const TextureInfo& info, uint8_t* header, uint32_t& header_size);

// Writes the BC1 texture (`surface_count` surfaces in storage order, described by `info`) to `path`, replacing any
// file there. E_INVALIDARG for a null path; a failed file call gives HRESULT_FROM_WIN32 of its error number. On any
// failure the file at `path` is left as it was.
HRESULT save_dds_file(const Surface* surfaces, uint64_t surface_count, const TextureInfo& info, const char16_t* path);

}  // namespace converter
