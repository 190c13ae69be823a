// The DDS file front: magic, DDS_HEADER and the optional DDS_HEADER_DXT10, decoded into a TextureInfo and the
// changes the loader must make to legacy pixel layouts.
//
// Front layout (little-endian 32-bit fields, offsets from the start of the file):
//   0 magic "DDS " · 4 dwSize (124) · 8 dwFlags · 12 dwHeight · 16 dwWidth · 20 dwPitchOrLinearSize · 24 dwDepth
//   28 dwMipMapCount · 32 dwReserved1[11] · 76 DDS_PIXELFORMAT (32 bytes) · 108 dwCaps · 112 dwCaps2 · 116 dwCaps3
//   120 dwCaps4 · 124 dwReserved2 · then, with FourCC "DX10": 128 dxgiFormat · 132 resourceDimension · 136 miscFlag
//   140 arraySize · 144 miscFlags2.
#pragma once

#include "texture/format.h"
#include "texture/result.h"
#include "texture/surface_set.h"

#include <cstddef>
#include <cstdint>

namespace converter {

constexpr uint32_t dds_magic = 0x20534444;           // "DDS "
constexpr uint32_t dds_header_size = 124;            // DDS_HEADER.dwSize
constexpr uint32_t dds_pixel_format_size = 32;       // DDS_PIXELFORMAT.dwSize
constexpr uint64_t dds_legacy_front_size = 128;      // magic + DDS_HEADER
constexpr uint64_t dds_dx10_front_size = 148;        // ... + DDS_HEADER_DXT10
constexpr uint64_t dds_palette_size = 1024;          // 256 entries of R, G, B, A bytes

// DDS_HEADER.dwFlags
constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;

// DDS_PIXELFORMAT.dwFlags
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_ALPHA = 0x2;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_PALETTEINDEXED8 = 0x20;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDPF_BUMPDUDV = 0x80000;

// dwCaps and dwCaps2
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALL_FACES = 0xFC00;  // +X, -X, +Y, -Y, +Z, -Z
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

// DDS_HEADER_DXT10.miscFlag: the resource is a cube map.
constexpr uint32_t dds_misc_texture_cube = 0x4;

constexpr uint32_t make_four_cc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// What must be done to the stored pixels of a legacy file so that they fit the PixelFormat chosen for it.
// A flag set: combine with | and test with has().
enum class LegacyConversion : uint32_t {
    none = 0,
    expand = 0x1,          // narrower than the format: widened row by row; with one of rgb888, argb8332, rgb332,
                           // a4l4, or with palette
    no_alpha = 0x2,        // the stored format has no alpha: every alpha is set opaque
    swizzle = 0x4,         // channels (or bytes) stored in another order: swapped on load
    palette = 0x8,         // 8-bit palette indices; a 1024-byte palette follows the header
    rgb888 = 0x10,         // 24-bit RGB
    a4l4 = 0x100,          // 8-bit: 4 bits alpha over 4 bits luminance
    rgb332 = 0x200,        // 8-bit 3-3-2 RGB
    argb8332 = 0x400,      // 16-bit: 8 bits alpha over 3-3-2 RGB
    a8p8 = 0x800,          // with palette: 16-bit, an index and 8 bits alpha
    dx10_header = 0x10000, // the DX10 extension is present; pixel data begins at 148
    premultiplied = 0x20000,  // FourCC "DXT2" or "DXT4": alpha mode 2 in misc_flags2
};

constexpr LegacyConversion operator|(LegacyConversion a, LegacyConversion b) {
    return static_cast<LegacyConversion>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr LegacyConversion& operator|=(LegacyConversion& a, LegacyConversion b) { return a = a | b; }
// True when `set` holds any bit of `flags`.
constexpr bool has(LegacyConversion set, LegacyConversion flags) {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(flags)) != 0;
}

// DDS_PIXELFORMAT, field for field.
struct DdsPixelFormat {
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t four_cc = 0;
    uint32_t rgb_bit_count = 0;
    uint32_t r_bit_mask = 0;
    uint32_t g_bit_mask = 0;
    uint32_t b_bit_mask = 0;
    uint32_t a_bit_mask = 0;
};

struct LegacyFormatRow {
    PixelFormat format;           // chosen for files that match
    LegacyConversion conversion;  // applied to their pixels
    DdsPixelFormat pixel_format;  // what is matched (see find_legacy_format)
};

constexpr size_t legacy_format_count = 49;

// The known legacy layouts, searched in order; the first match wins.
extern const LegacyFormatRow legacy_format_table[legacy_format_count];

// The PixelFormat of the first row matching `pixel_format`, with that row's conversion stored in `conversion`; 0,
// with `conversion` untouched, when no row matches. A row is a candidate only when its flags and the file's share a
// bit; a FourCC row then compares only the FourCC, a palette row only the bit count, any other row the bit count and
// all four masks.
PixelFormat find_legacy_format(const DdsPixelFormat& pixel_format, LegacyConversion& conversion);

// Decodes the front of a file: `bytes` holds `byte_count` valid bytes (up to 148 are looked at). `info` is cleared
// and, on success, describes the texture; `conversion` (zero on entry) then holds dx10_header or the legacy row's
// conversion. Sizes, mip count and format are not checked against one another here (SurfaceSet::initialise does).
// Fails with HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for fewer than 128 bytes, E_FAIL for a bad magic or size field,
// HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) for formats and shapes that are not handled.
HRESULT decode_dds_header(const uint8_t* bytes, uint64_t byte_count, TextureInfo& info, LegacyConversion& conversion);

// The PitchFlags member that sizes the stored rows of a widened layout: force_24bpp for rgb888; force_16bpp for
// argb8332 and a8p8; force_8bpp for rgb332, a4l4 and palette indices alone (tested in that order); pitch_none for
// layouts read as they are stored.
uint32_t stored_pitch_flags(LegacyConversion conversion);

// Where everything of a DDS file lies, from its front and its length alone: what the loader checks before it reads
// a pixel.
struct DdsFileLayout {
    TextureInfo info;             // as decoded, with mip_levels resolved
    LegacyConversion conversion = LegacyConversion::none;
    uint64_t front_size = 0;      // 128, or 148 with the DX10 extension
    uint64_t palette_size = 0;    // 1024 for palettized layouts (the palette follows the front), else 0
    uint64_t data_offset = 0;     // front_size + palette_size: where the first surface starts
    uint32_t stored_flags = 0;    // PitchFlags of the stored rows (stored_pitch_flags for widened layouts)
    uint64_t surface_count = 0;   // stored surfaces
    uint64_t data_size = 0;       // bytes of all stored surfaces, from data_offset on
    uint64_t trailing_size = 0;   // bytes of the file after them, which the loader ignores
};

// Decodes the front (`front_bytes` valid bytes at `front`, as for decode_dds_header) and checks it against the file
// length with the loader's rules and results: HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) for 4 GiB or more; E_FAIL for
// fewer than 128 bytes, no byte after the front and palette, or stored surfaces (bytes or count) that do not fit in
// the rest; decode_dds_header's failures; then those of check_texture_info. A file longer than its surfaces is
// accepted, its trailing_size saying by how much. `layout` is cleared first.
HRESULT describe_dds_file(const uint8_t* front, uint64_t front_bytes, uint64_t file_size, DdsFileLayout& layout);

// The first stored image of mip level `level` (of the first array item, cube face or volume slice) of a file
// `layout` describes: its record (no pixels) and where its bytes start in the file. For layouts stored as they load
// (block-compressed ones, and others not widened). False when the level does not exist or its bytes do not lie within
// the described data or within one 32-bit read.
bool stored_level_image(const DdsFileLayout& layout, uint64_t level, Surface& image, uint64_t& offset);

// The same for every layout, widened ones too: their record then gives the stored (narrow) row and slice pitches,
// while its format is the one they load as.
bool stored_level_rows(const DdsFileLayout& layout, uint64_t level, Surface& image, uint64_t& offset);

// The first whole block rows (rows of pixels for formats that are not block-compressed) of `image` within
// `max_bytes`, at least one: the same record with a smaller height and slice.
Surface leading_rows(const Surface& image, uint64_t max_bytes);

}  // namespace converter
