// Range, colour encoding and channel layout of one block of pixels, from the format it was read in to the one it
// is going to be stored in.
#include "rows/format_traits.h"
#include "rows/rows.h"

#include <algorithm>
#include <iterator>

namespace converter {

const FormatTraits* find_format_traits(PixelFormat format) {
    const FormatTraits* first = std::begin(format_traits_table);
    const FormatTraits* last = std::end(format_traits_table);
    const FormatTraits* it =
        std::lower_bound(first, last, format, [](const FormatTraits& t, PixelFormat f) { return t.format < f; });
    return it != last && it->format == format ? it : nullptr;
}

void convert_row(Float4* pixels, PixelFormat out_format, PixelFormat in_format) {
    constexpr size_t block_pixels = 16;
    if (pixels == nullptr) return;
    const FormatTraits* in = find_format_traits(in_format);
    const FormatTraits* out = find_format_traits(out_format);
    if (in == nullptr || out == nullptr) return;

    if (is_srgb(in_format) && (in->traits & (trait_float | trait_unorm)) != 0)
        for (size_t i = 0; i < block_pixels; ++i) pixels[i] = srgb_to_linear(pixels[i]);

    if ((out->traits & trait_unorm) != 0) {
        if ((in->traits & trait_snorm) != 0) {
            for (size_t i = 0; i < block_pixels; ++i) {
                Float4& p = pixels[i];
                p = {p.r * 0.5f + 0.5f, p.g * 0.5f + 0.5f, p.b * 0.5f + 0.5f, p.a * 0.5f + 0.5f};
            }
        } else if ((in->traits & trait_float) != 0) {
            // Maximum with 0 first, so a NaN channel becomes 0; then minimum with 1.
            auto saturate = [](float v) {
                v = v > 0.0f ? v : 0.0f;
                return v < 1.0f ? v : 1.0f;
            };
            for (size_t i = 0; i < block_pixels; ++i) {
                Float4& p = pixels[i];
                p = {saturate(p.r), saturate(p.g), saturate(p.b), saturate(p.a)};
            }
        }
    }

    constexpr uint32_t rgb = channel_r | channel_g | channel_b;
    if ((in->traits & rgb) == channel_r && (out->traits & rgb) == rgb)
        for (size_t i = 0; i < block_pixels; ++i) pixels[i].g = pixels[i].b = pixels[i].r;
}

}  // namespace converter
