// Numeric range and stored channels of the formats that convert_row moves pixels between.
#pragma once

#include "texture/format.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace converter {

enum FormatTrait : uint32_t {
    trait_float = 0x1,   // floating point, unbounded
    trait_unorm = 0x2,   // unsigned normalised, [0, 1]
    trait_snorm = 0x8,   // signed normalised, [-1, 1]
    channel_r = 0x10000,
    channel_g = 0x20000,
    channel_b = 0x40000,
    channel_a = 0x80000,
};

struct FormatTraits {
    PixelFormat format;
    uint32_t traits;
};

// One row per typed format that decompression and compression meet, sorted by code for bisection. Typeless codes
// have no row: callers pass the typed sibling.
inline constexpr FormatTraits format_traits_table[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC1_UNORM, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC1_UNORM_SRGB, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC2_UNORM, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC2_UNORM_SRGB, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC3_UNORM, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC3_UNORM_SRGB, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC4_UNORM, trait_unorm | channel_r},
    {DXGI_FORMAT_BC4_SNORM, trait_snorm | channel_r},
    {DXGI_FORMAT_BC5_UNORM, trait_unorm | channel_r | channel_g},
    {DXGI_FORMAT_BC5_SNORM, trait_snorm | channel_r | channel_g},
    {DXGI_FORMAT_BC6H_UF16, trait_float | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC6H_SF16, trait_float | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC7_UNORM, trait_unorm | channel_r | channel_g | channel_b | channel_a},
    {DXGI_FORMAT_BC7_UNORM_SRGB, trait_unorm | channel_r | channel_g | channel_b | channel_a},
};

constexpr bool format_traits_strictly_ascending() {
    for (size_t i = 1; i < std::size(format_traits_table); ++i)
        if (format_traits_table[i - 1].format >= format_traits_table[i].format) return false;
    return true;
}
static_assert(format_traits_strictly_ascending(), "format_traits_table is searched by bisection");

// The row of `format`, found by bisection; null when the format has none.
const FormatTraits* find_format_traits(PixelFormat format);

}  // namespace converter
