/*
 * Turns the first bytes of a DDS file into a texture description and a byte layout, without
 * touching pixel data. describe_dds_file runs the whole chain: it decodes the front, derives where
 * pixels start, sizes the surfaces and fills the layout once every check has passed. Decoding
 * takes one of two paths, the DX10 extension or a lookup in the table of older pixel layouts, and
 * the conversion flags found there later decide palette size, data offset and row pitch. The
 * stored_level functions then use a filled layout to locate single mip levels, and leading_rows
 * trims such a record to a byte budget.
 */
#include "dds/header.h"
#include "texture/bytes.h"

#include <algorithm>
#include <cstring>

namespace converter {
namespace {

using LC = LegacyConversion;

constexpr uint32_t fourcc_dx10 = make_four_cc('D', 'X', '1', '0');

// Bit count and masks stay zero because find_legacy_format compares nothing but the code for these
// rows.
constexpr LegacyFormatRow four_cc_row(PixelFormat format, uint32_t four_cc, LC conversion = LC::none) {
    return {format, conversion, {dds_pixel_format_size, DDPF_FOURCC, four_cc, 0, 0, 0, 0, 0}};
}

// The flags only make a row a candidate; bit count and masks decide the match. Two rows that share
// a flag therefore have to differ in bit count or in a mask, or the later one is never reached.
constexpr LegacyFormatRow mask_row(PixelFormat format, uint32_t flags, uint32_t bits, uint32_t r, uint32_t g,
                                   uint32_t b, uint32_t a, LC conversion = LC::none) {
    return {format, conversion, {dds_pixel_format_size, flags, 0, bits, r, g, b, a}};
}

// These rows load as four-channel colour because each index is replaced by a 4-byte palette entry.
constexpr LegacyFormatRow palette_row(uint32_t bits, LC conversion) {
    return {DXGI_FORMAT_R8G8B8A8_UNORM, conversion, {dds_pixel_format_size, DDPF_PALETTEINDEXED8, 0, bits, 0, 0, 0, 0}};
}

}  // namespace

// The legacy pixel layouts that old writers put in DDS_PIXELFORMAT, each with the DXGI format it loads as.
// Rows 30-37 carry D3DFORMAT numbers in the FourCC field (D3DFMT_A16B16G16R16 = 36, Q16W16V16U16 = 110,
// R16F = 111, G16R16F = 112, A16B16G16R16F = 113, R32F = 114, G32R32F = 115, A32B32G32R32F = 116).
constexpr LegacyFormatRow legacy_format_table[legacy_format_count] = {
    /*  0 */ four_cc_row(DXGI_FORMAT_BC1_UNORM, make_four_cc('D', 'X', 'T', '1')),
    /*  1 */ four_cc_row(DXGI_FORMAT_BC2_UNORM, make_four_cc('D', 'X', 'T', '3')),
    /*  2 */ four_cc_row(DXGI_FORMAT_BC3_UNORM, make_four_cc('D', 'X', 'T', '5')),
    /*  3 */ four_cc_row(DXGI_FORMAT_BC2_UNORM, make_four_cc('D', 'X', 'T', '2'), LC::premultiplied),
    /*  4 */ four_cc_row(DXGI_FORMAT_BC3_UNORM, make_four_cc('D', 'X', 'T', '4'), LC::premultiplied),
    /*  5 */ four_cc_row(DXGI_FORMAT_BC4_UNORM, make_four_cc('B', 'C', '4', 'U')),
    /*  6 */ four_cc_row(DXGI_FORMAT_BC4_SNORM, make_four_cc('B', 'C', '4', 'S')),
    /*  7 */ four_cc_row(DXGI_FORMAT_BC5_UNORM, make_four_cc('B', 'C', '5', 'U')),
    /*  8 */ four_cc_row(DXGI_FORMAT_BC5_SNORM, make_four_cc('B', 'C', '5', 'S')),
    /*  9 */ four_cc_row(DXGI_FORMAT_BC4_UNORM, make_four_cc('A', 'T', 'I', '1')),
    /* 10 */ four_cc_row(DXGI_FORMAT_BC5_UNORM, make_four_cc('A', 'T', 'I', '2')),
    /* 11 */ four_cc_row(DXGI_FORMAT_R8G8_B8G8_UNORM, make_four_cc('R', 'G', 'B', 'G')),
    /* 12 */ four_cc_row(DXGI_FORMAT_G8R8_G8B8_UNORM, make_four_cc('G', 'R', 'G', 'B')),
    /* 13 */ mask_row(DXGI_FORMAT_B8G8R8A8_UNORM, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
    /* 14 */ mask_row(DXGI_FORMAT_B8G8R8X8_UNORM, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0),
    /* 15 */ mask_row(DXGI_FORMAT_R8G8B8A8_UNORM, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
    /* 16 */ mask_row(DXGI_FORMAT_R8G8B8A8_UNORM, DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0, LC::no_alpha),
    /* 17 */ mask_row(DXGI_FORMAT_R16G16_UNORM, DDPF_RGB, 32, 0xFFFF, 0xFFFF0000, 0, 0),
    /* 18 */ mask_row(DXGI_FORMAT_R10G10B10A2_UNORM, DDPF_RGB, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, LC::swizzle),
    /* 19 */ mask_row(DXGI_FORMAT_R10G10B10A2_UNORM, DDPF_RGB, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000),
    /* 20 */ mask_row(DXGI_FORMAT_R8G8B8A8_UNORM, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0,
                      LC::expand | LC::no_alpha | LC::rgb888),
    /* 21 */ mask_row(DXGI_FORMAT_B5G6R5_UNORM, DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0),
    /* 22 */ mask_row(DXGI_FORMAT_B5G5R5A1_UNORM, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x3E0, 0x1F, 0x8000),
    /* 23 */ mask_row(DXGI_FORMAT_B5G5R5A1_UNORM, DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0, LC::no_alpha),
    /* 24 */ mask_row(DXGI_FORMAT_R8G8B8A8_UNORM, DDPF_RGB, 16, 0xE0, 0x1C, 0x3, 0xFF00, LC::expand | LC::argb8332),
    /* 25 */ mask_row(DXGI_FORMAT_B5G6R5_UNORM, DDPF_RGB, 8, 0xE0, 0x1C, 0x3, 0, LC::expand | LC::rgb332),
    /* 26 */ mask_row(DXGI_FORMAT_R8_UNORM, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0),
    /* 27 */ mask_row(DXGI_FORMAT_R16_UNORM, DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0),
    /* 28 */ mask_row(DXGI_FORMAT_R8G8_UNORM, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00),
    /* 29 */ mask_row(DXGI_FORMAT_A8_UNORM, DDPF_ALPHA, 8, 0, 0, 0, 0xFF),
    /* 30 */ four_cc_row(DXGI_FORMAT_R16G16B16A16_UNORM, 36),
    /* 31 */ four_cc_row(DXGI_FORMAT_R16G16B16A16_SNORM, 110),
    /* 32 */ four_cc_row(DXGI_FORMAT_R16_FLOAT, 111),
    /* 33 */ four_cc_row(DXGI_FORMAT_R16G16_FLOAT, 112),
    /* 34 */ four_cc_row(DXGI_FORMAT_R16G16B16A16_FLOAT, 113),
    /* 35 */ four_cc_row(DXGI_FORMAT_R32_FLOAT, 114),
    /* 36 */ four_cc_row(DXGI_FORMAT_R32G32_FLOAT, 115),
    /* 37 */ four_cc_row(DXGI_FORMAT_R32G32B32A32_FLOAT, 116),
    /* 38 */ mask_row(DXGI_FORMAT_R32_FLOAT, DDPF_RGB, 32, 0xFFFFFFFF, 0, 0, 0),
    /* 39 */ palette_row(16, LC::expand | LC::palette | LC::a8p8),
    /* 40 */ palette_row(8, LC::expand | LC::palette),
    /* 41 */ mask_row(DXGI_FORMAT_B4G4R4A4_UNORM, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0xF00, 0xF0, 0xF, 0xF000),
    /* 42 */ mask_row(DXGI_FORMAT_B4G4R4A4_UNORM, DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0, LC::no_alpha),
    /* 43 */ mask_row(DXGI_FORMAT_B4G4R4A4_UNORM, DDPF_LUMINANCE, 8, 0xF, 0, 0, 0xF0, LC::expand | LC::a4l4),
    /* 44 */ four_cc_row(DXGI_FORMAT_YUY2, make_four_cc('Y', 'U', 'Y', '2')),
    /* 45 */ four_cc_row(DXGI_FORMAT_YUY2, make_four_cc('U', 'Y', 'V', 'Y'), LC::swizzle),
    /* 46 */ mask_row(DXGI_FORMAT_R8G8_SNORM, DDPF_BUMPDUDV, 16, 0xFF, 0xFF00, 0, 0),
    /* 47 */ mask_row(DXGI_FORMAT_R8G8B8A8_SNORM, DDPF_BUMPDUDV, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
    /* 48 */ mask_row(DXGI_FORMAT_R16G16_SNORM, DDPF_BUMPDUDV, 32, 0xFFFF, 0xFFFF0000, 0, 0),
};

// The first character lands in the lowest byte: 'D' 0x44, 'X' 0x58, 'T' 0x54, '1' 0x31 give
// 0x31545844, the same value load_u32 yields for those bytes in the file.
static_assert(legacy_format_table[0].pixel_format.four_cc == 0x31545844);  // "DXT1"
// Rows 18 and 19 differ only in having the red and blue masks exchanged, and just the first needs
// its channels swapped. Mixing them up would exchange red and blue without any error.
static_assert(legacy_format_table[18].conversion == LC::swizzle && legacy_format_table[19].conversion == LC::none);
static_assert(legacy_format_table[30].pixel_format.four_cc == 36 &&
              legacy_format_table[37].pixel_format.four_cc == 116);
// Pins the end of the table: a row dropped or inserted further up shifts these entries and stops
// the build.
static_assert(legacy_format_table[40].format == DXGI_FORMAT_R8G8B8A8_UNORM &&
              legacy_format_table[48].format == DXGI_FORMAT_R16G16_SNORM);

PixelFormat find_legacy_format(const DdsPixelFormat& pf, LegacyConversion& conversion) {
    for (const LegacyFormatRow& row : legacy_format_table) {
        const DdsPixelFormat& r = row.pixel_format;
        // One shared bit is enough, so flags that disagree with the masks are tolerated. A 32-bit
        // file with DDPF_RGB alone but an alpha mask of 0xFF000000 still matches row 13, whose
        // flags also include DDPF_ALPHAPIXELS.
        if ((pf.flags & r.flags) == 0) continue;
        bool match = false;
        // The row's flags choose the comparison, not the file's, so a file that sets several flags
        // is tested against each candidate by that row's own rule.
        if (r.flags & DDPF_FOURCC)
            match = pf.four_cc == r.four_cc;
        else if (r.flags & DDPF_PALETTEINDEXED8)
            match = pf.rgb_bit_count == r.rgb_bit_count;
        else
            match = pf.rgb_bit_count == r.rgb_bit_count && pf.r_bit_mask == r.r_bit_mask &&
                    pf.g_bit_mask == r.g_bit_mask && pf.b_bit_mask == r.b_bit_mask && pf.a_bit_mask == r.a_bit_mask;
        if (match) {
            // This assigns rather than combines, so bits already in the caller's value are lost.
            // The decoder sets dx10_header only on the path that never gets here.
            conversion = row.conversion;
            return row.format;
        }
    }
    // Zero can mean "no match" because no row in the table uses it as its format;
    // decode_dds_header tests for it.
    return 0;
}

// On failure `info` may be partly filled and `conversion` may already hold dx10_header, so callers
// should use neither unless the result is S_OK.
HRESULT decode_dds_header(const uint8_t* bytes, uint64_t byte_count, TextureInfo& info, LegacyConversion& conversion) {
    info = TextureInfo{};
    // 128 bytes cover each read up to the DX10 branch, the furthest being caps2 at bytes 112 to
    // 115.
    if (bytes == nullptr || byte_count < dds_legacy_front_size) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

    const uint32_t flags = load_u32(bytes + 8);
    const uint32_t height = load_u32(bytes + 12);
    const uint32_t width = load_u32(bytes + 16);
    const uint32_t depth = load_u32(bytes + 24);
    const uint32_t mip_count = load_u32(bytes + 28);
    DdsPixelFormat pf;
    pf.size = load_u32(bytes + 76);
    pf.flags = load_u32(bytes + 80);
    pf.four_cc = load_u32(bytes + 84);
    pf.rgb_bit_count = load_u32(bytes + 88);
    pf.r_bit_mask = load_u32(bytes + 92);
    pf.g_bit_mask = load_u32(bytes + 96);
    pf.b_bit_mask = load_u32(bytes + 100);
    pf.a_bit_mask = load_u32(bytes + 104);
    const uint32_t caps2 = load_u32(bytes + 112);

    if (load_u32(bytes + 0) != dds_magic || load_u32(bytes + 4) != dds_header_size || pf.size != dds_pixel_format_size)
        return E_FAIL;

    info.mip_levels = mip_count == 0 ? 1 : mip_count;  // DDSD_MIPMAPCOUNT is not consulted

    if ((pf.flags & DDPF_FOURCC) && pf.four_cc == fourcc_dx10) {
        // A front of 128 to 147 bytes passes the first length check but ends inside the extension,
        // whose last field occupies bytes 144 to 147.
        if (byte_count < dds_dx10_front_size) return E_FAIL;
        conversion |= LC::dx10_header;

        const uint32_t array_size = load_u32(bytes + 140);
        if (array_size == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        info.array_size = array_size;

        // Read as signed so that values from 0x80000000 up turn negative and fail the lower bound.
        // Palettized formats are refused because only legacy rows set the palette flag that
        // reserves room for a palette.
        int32_t dxgi_format;
        std::memcpy(&dxgi_format, bytes + 128, sizeof dxgi_format);
        if (dxgi_format < 1 || dxgi_format > int32_t(max_pixel_format) || is_palettized(PixelFormat(dxgi_format)))
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        info.format = static_cast<PixelFormat>(dxgi_format);

        const uint32_t misc_flag = load_u32(bytes + 136);
        // The file's cube bit is removed here and put back as misc_texture_cube only in the 2D
        // case, so on a 1D or 3D texture it has no effect.
        info.misc_flags = misc_flag & ~dds_misc_texture_cube;

        switch (load_u32(bytes + 132)) {
        case texture_1d:
            // The height field counts only when its flag is set; without the flag any value is
            // accepted and replaced by 1.
            if ((flags & DDSD_HEIGHT) && height != 1) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            info.width = width;
            info.height = 1;
            info.depth = 1;
            info.dimension = texture_1d;
            break;
        case texture_2d:
            if (misc_flag & dds_misc_texture_cube) {
                info.misc_flags |= misc_texture_cube;
                // The file counts whole cubes while TextureInfo counts faces: an array of 2 cubes
                // becomes 12 items.
                info.array_size *= 6;
            }
            info.width = width;
            info.height = height;
            info.depth = 1;
            info.dimension = texture_2d;
            break;
        case texture_3d:
            if (!(flags & DDSD_DEPTH)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            if (info.array_size > 1) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
            info.width = width;
            info.height = height;
            info.depth = depth;
            info.dimension = texture_3d;
            break;
        default: return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        info.misc_flags2 = load_u32(bytes + 144);
        return S_OK;
    }

    info.array_size = 1;
    // The depth flag alone makes a legacy file a volume; DDSCAPS2_VOLUME is not looked at.
    if (flags & DDSD_DEPTH) {
        // A volume; any cube-map bits are ignored.
        info.width = width;
        info.height = height;
        info.depth = depth;
        info.dimension = texture_3d;
    } else {
        if (caps2 & DDSCAPS2_CUBEMAP) {
            // Legacy files can describe partial cube maps; only complete ones are handled.
            constexpr uint32_t all = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALL_FACES;
            // `all` is 0x200 | 0xFC00 = 0xFE00. A file with caps2 0x600 names a single face, and
            // 0x600 & 0xFE00 is not 0xFE00, so it is refused.
            if ((caps2 & all) != all) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
            info.misc_flags |= misc_texture_cube;
            info.array_size = 6;
        }
        info.width = width;
        info.height = height;
        info.depth = 1;
        info.dimension = texture_2d;
    }

    info.format = find_legacy_format(pf, conversion);
    if (info.format == 0) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (has(conversion, LC::premultiplied)) info.misc_flags2 |= 2;  // alpha mode: premultiplied
    return S_OK;
}

// The order matters because has() is true for any shared bit. Row 39 carries both palette and a8p8
// and must get 16 bits per pixel; testing palette first would halve its row size.
uint32_t stored_pitch_flags(LegacyConversion c) {
    if (has(c, LC::rgb888)) return force_24bpp;
    if (has(c, LC::argb8332 | LC::a8p8)) return force_16bpp;
    if (has(c, LC::rgb332 | LC::a4l4 | LC::palette)) return force_8bpp;
    return pitch_none;
}

bool stored_level_rows(const DdsFileLayout& layout, uint64_t level, Surface& image, uint64_t& offset) {
    const TextureInfo& info = layout.info;
    const uint32_t flags =
        has(layout.conversion, LegacyConversion::expand) ? stored_pitch_flags(layout.conversion) : pitch_none;
    image = Surface{};
    image.format = info.format;
    offset = layout.data_offset;
    // A layout that describe_dds_file cleared but did not fill has a surface_count of 0 and is
    // turned away here.
    if (level >= info.mip_levels || layout.surface_count == 0) return false;
    // Offsets are summed, since each level starts where the previous one ends. If levels 0 and 1
    // of a 2D texture take 256 and 64 bytes, level 2 starts 320 bytes after data_offset. The last
    // pass only sizes the requested level and adds nothing.
    for (uint64_t i = 0; i <= level; ++i) {
        // Sizes halve per level and stop at 1: a width of 4 gives 4, 2, 1, 1.
        image.width = std::max<uint64_t>(1, info.width >> i);
        image.height = info.dimension == texture_1d ? 1 : std::max<uint64_t>(1, info.height >> i);
        if (!compute_pitch_checked(info.format, image.width, image.height, flags, image.row_pitch, image.slice_pitch) ||
            image.row_pitch == 0)
            return false;
        // Level by level through the first item's chain; a volume's levels hold all their slices.
        if (i < level)
            offset += image.slice_pitch * (info.dimension == texture_3d ? std::max<uint64_t>(1, info.depth >> i) : 1);
    }
    // data_size counts from data_offset, so that is subtracted before comparing. For a volume,
    // slice_pitch covers one slice, the first of the level.
    return offset - layout.data_offset + image.slice_pitch <= layout.data_size && image.slice_pitch <= 0xFFFFFFFFu;
}

bool stored_level_image(const DdsFileLayout& layout, uint64_t level, Surface& image, uint64_t& offset) {
    // A widened layout has rows narrower than its format implies, so reading them as that format
    // would be wrong. Layouts marked swizzle or no_alpha without expand do pass, with their bytes
    // still in file order; the caller has to consult layout.conversion for those.
    if (has(layout.conversion, LegacyConversion::expand)) {
        image = Surface{};
        image.format = layout.info.format;
        offset = layout.data_offset;
        return false;
    }
    return stored_level_rows(layout, level, image, offset);
}

Surface leading_rows(const Surface& image, uint64_t max_bytes) {
    Surface first = image;
    // Without a row pitch there is nothing to divide by, so the record is returned unchanged.
    if (image.row_pitch == 0) return first;
    // The minimum of one row can exceed max_bytes. For a 256x256 BC1 image with a row pitch of 512
    // and a slice of 32768, a limit of 4096 gives 8 block rows, a slice of 4096 and a height of
    // 32; a limit of 100 still gives one row of 512 bytes.
    const uint64_t rows = std::max<uint64_t>(1, std::min(image.slice_pitch, max_bytes) / image.row_pitch);
    first.slice_pitch = std::min(image.slice_pitch, rows * image.row_pitch);
    // A block row covers 4 pixel rows, but the last may be partly used: a height of 6 has 2 block
    // rows, and the cap keeps 6 instead of 8.
    first.height = std::min(image.height, rows * (is_compressed(image.format) ? 4 : 1));
    return first;
}

HRESULT describe_dds_file(const uint8_t* front, uint64_t front_bytes, uint64_t file_size, DdsFileLayout& layout) {
    layout = DdsFileLayout{};
    // Any bit above the low 32 means at least 4 GiB; a file one byte shorter passes.
    if (file_size >> 32) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    if (file_size < dds_legacy_front_size) return E_FAIL;
    if (front_bytes > file_size) front_bytes = file_size;  // bytes past the end of the file are not part of it

    TextureInfo info;
    LC conversion = LC::none;
    if (HRESULT hr = decode_dds_header(front, front_bytes, info, conversion); hr != S_OK) return hr;

    const uint64_t front_size = has(conversion, LC::dx10_header) ? dds_dx10_front_size : dds_legacy_front_size;
    const uint64_t palette_size = has(conversion, LC::palette) ? dds_palette_size : 0;
    // Gives 128 for a plain legacy file, 1152 with a palette and 148 with the DX10 extension. The
    // last two never combine, as the palette flag comes only from the legacy table.
    const uint64_t offset = front_size + palette_size;
    // Requires at least one byte of pixel data and keeps the subtraction below from wrapping.
    if (file_size <= offset) return E_FAIL;
    const uint64_t remaining = file_size - offset;

    // A few hundred bytes of file may not describe gigabytes; and every surface of a real format holds at least one
    // byte, so more surfaces than bytes cannot be real either.
    const uint32_t flags = has(conversion, LC::expand) ? stored_pitch_flags(conversion) : pitch_none;
    uint64_t count = 0, bytes = 0;
    if (!compute_set_size(info, flags, count, bytes) || bytes > remaining || count > remaining) return E_FAIL;

    TextureInfo resolved;
    if (HRESULT hr = check_texture_info(info, resolved); hr != S_OK) return hr;

    // The layout is written only after the last check, so a failed call leaves it cleared.
    layout.info = resolved;
    layout.conversion = conversion;
    layout.front_size = front_size;
    layout.palette_size = palette_size;
    layout.data_offset = offset;
    layout.stored_flags = flags;
    layout.surface_count = count;
    layout.data_size = bytes;
    // Cannot wrap, because bytes > remaining was rejected above.
    layout.trailing_size = remaining - bytes;
    return S_OK;
}

}  // namespace converter
