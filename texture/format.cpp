/*
 * Answers questions about pixel format codes: what family a code belongs to, which related code
 * replaces it, and how many bytes a surface of that format takes. The yes/no queries and the bit
 * sizes test the numeric code against range tables, while the format mappings are switches that
 * return an unlisted code unchanged. Pitches come from two shared rules, one for the bytes in a
 * row and one for the number of stored rows, and a slice is their product. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "texture/format.h"

#include <algorithm>
#include <initializer_list>

namespace converter {
namespace {

// Code sets are written as inclusive ranges so that each line can be read against the DXGI list.
struct CodeRange {
    PixelFormat first;
    PixelFormat last;
};

// Scans the list from the front, so ranges may stand in any order; a single code is written with
// both ends equal, as {66, 66}.
constexpr bool in_ranges(PixelFormat format, std::initializer_list<CodeRange> ranges) {
    for (const CodeRange& r : ranges)
        if (format >= r.first && format <= r.last) return true;
    return false;
}

}  // namespace

bool is_compressed(PixelFormat f) { return in_ranges(f, {{70, 84}, {94, 99}}); }

bool is_planar(PixelFormat f) { return in_ranges(f, {{103, 106}, {110, 110}, {118, 120}, {130, 132}}); }

bool is_typeless(PixelFormat f) {
    return in_ranges(f, {{1, 1},   {5, 5},   {9, 9},   {15, 15}, {19, 19}, {21, 23}, {27, 27}, {33, 33},
                         {39, 39}, {44, 44}, {46, 48}, {53, 53}, {60, 60}, {70, 70}, {73, 73}, {76, 76},
                         {79, 79}, {82, 82}, {90, 90}, {92, 92}, {94, 94}, {97, 97}, {119, 120}});
}

// Typeless codes such as 1, 27 and 70 count too, as does all of 70 to 72, whatever the pixels
// hold.
bool has_alpha(PixelFormat f) {
    return in_ranges(f, {{1, 4},     {9, 14},    {23, 25},   {27, 32},   {65, 65},   {70, 78},   {86, 87},
                         {89, 91},   {97, 102},  {111, 112}, {114, 117}, {189, 189}});
}

bool is_palettized(PixelFormat f) { return in_ranges(f, {{111, 114}}); }

bool is_srgb(PixelFormat f) { return in_ranges(f, {{29, 29}, {72, 72}, {75, 75}, {78, 78}, {91, 91}, {93, 93}, {99, 99}}); }

PixelFormat without_srgb(PixelFormat f) {
    switch (f) {
    case DXGI_FORMAT_BC1_UNORM_SRGB: return DXGI_FORMAT_BC1_UNORM;
    case DXGI_FORMAT_BC2_UNORM_SRGB: return DXGI_FORMAT_BC2_UNORM;
    case DXGI_FORMAT_BC3_UNORM_SRGB: return DXGI_FORMAT_BC3_UNORM;
    case DXGI_FORMAT_BC7_UNORM_SRGB: return DXGI_FORMAT_BC7_UNORM;
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB: return DXGI_FORMAT_B8G8R8A8_UNORM;
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB: return DXGI_FORMAT_B8G8R8X8_UNORM;
    default: return f;
    }
}

// The ranges are disjoint, so the order of the tests does not matter. For planar codes this is an
// average over all planes: code 103 at 4x4 has a row of 4 bytes and 6 rows, 24 bytes or 12 bits a
// pixel. An unlisted code gives 0.
uint64_t bits_per_pixel(PixelFormat f) {
    if (in_ranges(f, {{1, 4}})) return 128;
    if (in_ranges(f, {{5, 8}})) return 96;
    if (in_ranges(f, {{9, 22}, {102, 102}, {108, 109}})) return 64;
    if (in_ranges(f, {{23, 47}, {67, 69}, {87, 93}, {100, 101}, {107, 107}, {116, 117}, {189, 189}})) return 32;
    if (in_ranges(f, {{104, 105}, {118, 120}, {132, 132}})) return 24;
    if (in_ranges(f, {{48, 59}, {85, 86}, {114, 115}, {130, 131}})) return 16;
    if (in_ranges(f, {{103, 103}, {106, 106}, {110, 110}})) return 12;
    if (in_ranges(f, {{60, 65}, {73, 78}, {82, 84}, {94, 99}, {111, 113}, {190, 190}})) return 8;
    if (in_ranges(f, {{70, 72}, {79, 81}})) return 4;
    if (f == 66) return 1;
    return 0;
}

namespace {

// Bits per pixel of the plain row rule, after the forced counts.
uint64_t plain_row_bits(PixelFormat f, uint32_t flags) {
    // If several flags are set, the widest count wins. Block, packed and planar codes return from
    // row_pitch_rule before this is called, so the flags do not affect them.
    if (flags & force_24bpp) return 24;
    if (flags & force_16bpp) return 16;
    if (flags & force_8bpp) return 8;
    return bits_per_pixel(f);
}

// The row-pitch rules, in an integer type wide enough for the caller's needs. Written once as a template so that
// compute_pitch (plain 64-bit arithmetic) and the overflow-checked form cannot drift apart.
template <typename U>
U row_pitch_rule(PixelFormat f, U w, uint32_t flags) {
    // Widths 1 to 4 need one block and 5 needs two; the maximum keeps one block even for width 0.
    const U blocks = std::max<U>(1, (w + 3) / 4);
    if (in_ranges(f, {{70, 72}, {79, 81}})) return blocks * 8;
    if (in_ranges(f, {{73, 78}, {82, 84}, {94, 99}})) return blocks * 16;
    // Pixels are stored in pairs of 4 bytes, so an odd width pays for a whole pair: width 5 gives
    // 3 pairs, 12 bytes.
    if (in_ranges(f, {{68, 69}, {107, 107}})) return ((w + 1) / 2) * 4;
    if (in_ranges(f, {{108, 109}})) return ((w + 1) / 2) * 8;
    if (in_ranges(f, {{103, 103}, {106, 106}})) return (w + 1) & ~U(1);
    if (in_ranges(f, {{104, 105}, {118, 120}})) return ((w + 1) / 2) * 4;
    if (f == 110) return (w + 3) & ~U(3);
    if (f == 130) return (w + 1) & ~U(1);
    if (f == 131 || f == 132) return w;
    // Rounds up to whole bytes: 10 pixels at 1 bit take 2 bytes.
    return (w * plain_row_bits(f, flags) + 7) / 8;
}

template <typename U>
U scanline_rule(PixelFormat f, U h) {
    // Counts rows of blocks, not of pixels: height 6 gives 2, and height 0 still gives 1.
    if (in_ranges(f, {{70, 84}, {94, 99}})) return std::max<U>(1, (h + 3) / 4);
    if (in_ranges(f, {{103, 106}, {118, 120}})) return h + (h + 1) / 2;
    if (f == 110 || f == 130) return h * 2;
    if (f == 131) return h + ((h + 1) & ~U(1));
    // Here the half height rounds down, unlike the rules above: height 5 gives 5 + 2 * 4 = 13.
    if (f == 132) return h + (h / 2) * 4;
    return h;
}

}  // namespace

void compute_pitch(PixelFormat format, uint64_t width, uint64_t height, uint32_t flags, uint64_t& row_pitch,
                   uint64_t& slice_pitch) {
    row_pitch = row_pitch_rule<uint64_t>(format, width, flags);
    // Every rule's slice is its row pitch times its stored rows; a 0-bit code gives 0 for both.
    slice_pitch = row_pitch * scanline_rule<uint64_t>(format, height);
}

uint64_t compute_scanlines(PixelFormat format, uint64_t height) { return scanline_rule<uint64_t>(format, height); }

bool compute_pitch_checked(PixelFormat format, uint64_t width, uint64_t height, uint32_t flags, uint64_t& row_pitch,
                           uint64_t& slice_pitch) {
    using U = unsigned __int128;
    constexpr U limit = UINT64_MAX;
    // Every intermediate of the rules stays below 2^72 for 64-bit inputs, so 128 bits hold it exactly.
    const U row = row_pitch_rule<U>(format, width, flags);
    const U rows = scanline_rule<U>(format, height);
    // Must come before the multiplication: unchecked factors could have a product past 128 bits,
    // which would wrap and might look small. At 128 bits a pixel, width 2^60 makes a row of 2^64
    // bytes and is refused here.
    if (row > limit || rows > limit) return false;
    const U slice = row * rows;  // both below 2^64: the product fits
    if (slice > limit) return false;
    // The outputs are written only on success; after a false return they hold what the caller had
    // in them.
    row_pitch = static_cast<uint64_t>(row);
    slice_pitch = static_cast<uint64_t>(slice);
    return true;
}

PixelFormat typed_block_format(PixelFormat f) {
    switch (f) {
    case DXGI_FORMAT_BC1_TYPELESS: return DXGI_FORMAT_BC1_UNORM;
    case DXGI_FORMAT_BC2_TYPELESS: return DXGI_FORMAT_BC2_UNORM;
    case DXGI_FORMAT_BC3_TYPELESS: return DXGI_FORMAT_BC3_UNORM;
    case DXGI_FORMAT_BC4_TYPELESS: return DXGI_FORMAT_BC4_UNORM;
    case DXGI_FORMAT_BC5_TYPELESS: return DXGI_FORMAT_BC5_UNORM;
    // The one block family here with no UNORM form; the unsigned float variant is chosen.
    case DXGI_FORMAT_BC6H_TYPELESS: return DXGI_FORMAT_BC6H_UF16;
    case DXGI_FORMAT_BC7_TYPELESS: return DXGI_FORMAT_BC7_UNORM;
    default: return f;
    }
}

}  // namespace converter
