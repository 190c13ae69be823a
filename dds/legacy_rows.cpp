/*
 * Converts one row at a time of legacy DDS pixels into layouts DXGI names. While loading,
 * expand_legacy_pixels turns the conversion flags into one kind through legacy_expansion_kind,
 * then calls expand_legacy_row for each stored row with its own source and destination pitch. Rows
 * that need no widening are already in the set's buffer, and convert_pixels_in_place edits them
 * there through swizzle_row or force_row_opaque. No state is kept between calls, so rows may be
 * handled in any order.
 */
#include "dds/legacy_rows.h"
#include "texture/bytes.h"

#include <cstring>

namespace converter {
namespace {


// What a kind demands of its caller: the one format it writes, the bytes per pixel on each side,
// and whether a palette must be given.
struct ExpansionShape {
    PixelFormat target;
    size_t src_bytes;
    size_t dst_bytes;
    bool needs_palette;
};

// For none the sizes are 0, so a caller has to test the target before dividing by them.
ExpansionShape shape_of(LegacyExpansion kind) {
    switch (kind) {
    case LegacyExpansion::rgb888: return {DXGI_FORMAT_R8G8B8A8_UNORM, 3, 4, false};
    case LegacyExpansion::rgb332: return {DXGI_FORMAT_B5G6R5_UNORM, 1, 2, false};
    case LegacyExpansion::argb8332: return {DXGI_FORMAT_R8G8B8A8_UNORM, 2, 4, false};
    case LegacyExpansion::p8: return {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4, true};
    case LegacyExpansion::a8p8: return {DXGI_FORMAT_R8G8B8A8_UNORM, 2, 4, true};
    case LegacyExpansion::a4l4: return {DXGI_FORMAT_B4G4R4A4_UNORM, 1, 2, false};
    case LegacyExpansion::none: break;
    }
    return {DXGI_FORMAT_UNKNOWN, 0, 0, false};
}

}  // namespace

LegacyExpansion legacy_expansion_kind(LegacyConversion c) {
    // The palette flag decides first: a8p8 is looked at only beneath it and selects nothing on its
    // own.
    if (has(c, LegacyConversion::palette))
        return has(c, LegacyConversion::a8p8) ? LegacyExpansion::a8p8 : LegacyExpansion::p8;
    if (has(c, LegacyConversion::rgb888)) return LegacyExpansion::rgb888;
    if (has(c, LegacyConversion::rgb332)) return LegacyExpansion::rgb332;
    if (has(c, LegacyConversion::argb8332)) return LegacyExpansion::argb8332;
    if (has(c, LegacyConversion::a4l4)) return LegacyExpansion::a4l4;
    return LegacyExpansion::none;
}

bool expand_legacy_row(uint8_t* dst, size_t dst_size, PixelFormat target_format, const uint8_t* src, size_t src_size,
                       LegacyExpansion kind, const uint8_t* palette) {
    const ExpansionShape shape = shape_of(kind);
    // Rejecting the unknown target here also keeps the divisions below from dividing by zero.
    if (shape.target == DXGI_FORMAT_UNKNOWN || target_format != shape.target) return false;
    if (shape.needs_palette && palette == nullptr) return false;
    if (dst == nullptr || src == nullptr || src_size < shape.src_bytes || dst_size < shape.dst_bytes) return false;

    const size_t src_pixels = src_size / shape.src_bytes;
    const size_t dst_pixels = dst_size / shape.dst_bytes;
    // Pitches may include padding, so the smaller count rules. An rgb888 row of 3 pixels padded to
    // 12 bytes seems to hold 4, but a 12-byte destination has room for 3.
    const size_t count = src_pixels < dst_pixels ? src_pixels : dst_pixels;

    switch (kind) {
    case LegacyExpansion::rgb888:
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* s = src + i * 3;
            uint8_t* d = dst + i * 4;
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 0xFF;
        }
        break;
    case LegacyExpansion::rgb332:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = src[i];
            // Red needs no mask because v is a single byte. For v = 0xB6, r = 5, g = 5 and b = 2,
            // which widen to 22, 45 and 21.
            const uint32_t r = v >> 5, g = (v >> 2) & 7, b = v & 3;
            // Replicate the high bits into the low ones: 3 -> 5, 3 -> 6 and 2 -> 5 bits.
            const uint32_t red5 = (r << 2) | (r >> 1);
            const uint32_t green6 = (g << 3) | g;
            const uint32_t blue5 = (b << 3) | (b << 1) | (b >> 1);
            store_u16(dst + i * 2, static_cast<uint16_t>((red5 << 11) | (green6 << 5) | blue5));
        }
        break;
    case LegacyExpansion::argb8332:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = load_u16(src + i * 2);
            // Here the alpha byte sits above red, so red has to be masked too.
            const uint32_t r = (v >> 5) & 7, g = (v >> 2) & 7, b = v & 3;
            uint8_t* d = dst + i * 4;
            // Repeating the three bits fills eight and maps the ends exactly: 0 gives 0, 4 gives
            // 0x92 and 7 gives 0xFF.
            d[0] = static_cast<uint8_t>((r << 5) | (r << 2) | (r >> 1));
            d[1] = static_cast<uint8_t>((g << 5) | (g << 2) | (g >> 1));
            // 0x55 repeats the two bits four times: 2 becomes 0xAA and 3 becomes 0xFF.
            d[2] = static_cast<uint8_t>(b * 0x55);
            d[3] = static_cast<uint8_t>(v >> 8);
        }
        break;
    case LegacyExpansion::p8:
        // A byte index reaches at most entry 255, at offset 1020, so a 1024-byte palette needs no
        // range check.
        for (size_t i = 0; i < count; ++i) std::memcpy(dst + i * 4, palette + size_t(src[i]) * 4, 4);
        break;
    case LegacyExpansion::a8p8:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = load_u16(src + i * 2);
            // The entry's own alpha byte takes part in the OR.
            store_u32(dst + i * 4, load_u32(palette + size_t(v & 0xFF) * 4) | ((v >> 8) << 24));
        }
        break;
    case LegacyExpansion::a4l4:
        for (size_t i = 0; i < count; ++i) {
            const uint32_t l = src[i] & 0xF, a = src[i] >> 4;
            // Luminance is copied to red, green and blue: 0xA5 becomes 0xA555.
            store_u16(dst + i * 2, static_cast<uint16_t>((a << 12) | (l << 8) | (l << 4) | l));
        }
        break;
    case LegacyExpansion::none: return false;
    }
    return true;
}

bool force_row_opaque(uint8_t* row, size_t row_size, PixelFormat format) {
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        // Writing the bound as i + 4 <= row_size avoids the wrap that row_size - 4 would have on a
        // row shorter than a pixel.
        for (size_t i = 0; i + 4 <= row_size; i += 4) row[i + 3] = 0xFF;
        return true;
    case DXGI_FORMAT_B5G5R5A1_UNORM:
        for (size_t i = 0; i + 2 <= row_size; i += 2) row[i + 1] |= 0x80;  // bit 15
        return true;
    case DXGI_FORMAT_B4G4R4A4_UNORM:
        for (size_t i = 0; i + 2 <= row_size; i += 2) row[i + 1] |= 0xF0;  // bits 15..12
        return true;
    default: return false;
    }
}

bool swizzle_row(uint8_t* row, size_t row_size, PixelFormat format) {
    switch (format) {
    case DXGI_FORMAT_R10G10B10A2_UNORM:
        for (size_t i = 0; i + 4 <= row_size; i += 4) {
            const uint32_t v = load_u32(row + i);
            // The mask keeps alpha (bits 31..30) and green (19..10) while the outer colour fields
            // trade places: 0x000003FF becomes 0x3FF00000. A second call restores the row.
            store_u32(row + i, (v & 0xC00FFC00u) | ((v & 0x3FFu) << 20) | ((v >> 20) & 0x3FFu));
        }
        return true;
    case DXGI_FORMAT_YUY2:
        for (size_t i = 0; i + 4 <= row_size; i += 4) {
            // Both bytes are saved first because the stores below overwrite them.
            const uint8_t b0 = row[i], b2 = row[i + 2];
            row[i] = row[i + 1];
            row[i + 1] = b0;
            row[i + 2] = row[i + 3];
            row[i + 3] = b2;
        }
        return true;
    default: return false;
    }
}

}  // namespace converter
