// Format catalogue: what a pixel-format code means for storage.
//
// Codes 1-115 and 130-132 are the DXGI_FORMAT values of the same number; 116-120, 189 and 190 are extended codes of
// this library; 0 is "no format"; every other code is unassigned (all properties 0 or false) or invalid (above 190).
// Everything here is a pure function: no state, no allocation, no failure beyond answering 0 or false.
#pragma once

#include <cstdint>

namespace converter {

using PixelFormat = uint32_t;

// Codes the library names; the rest are used by number against the DXGI list.
enum : PixelFormat {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R32G32B32A32_UINT = 3,
    DXGI_FORMAT_R32G32B32A32_SINT = 4,
    DXGI_FORMAT_R16G16B16A16_TYPELESS = 9,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R16G16B16A16_UINT = 12,
    DXGI_FORMAT_R16G16B16A16_SNORM = 13,
    DXGI_FORMAT_R16G16B16A16_SINT = 14,
    DXGI_FORMAT_R32G32_FLOAT = 16,
    DXGI_FORMAT_R10G10B10A2_TYPELESS = 23,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R10G10B10A2_UINT = 25,
    DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_R8G8B8A8_UINT = 30,
    DXGI_FORMAT_R8G8B8A8_SNORM = 31,
    DXGI_FORMAT_R8G8B8A8_SINT = 32,
    DXGI_FORMAT_R16G16_FLOAT = 34,
    DXGI_FORMAT_R16G16_UNORM = 35,
    DXGI_FORMAT_R16G16_SNORM = 37,
    DXGI_FORMAT_R32_FLOAT = 41,
    DXGI_FORMAT_R8G8_UNORM = 49,
    DXGI_FORMAT_R8G8_SNORM = 51,
    DXGI_FORMAT_R16_FLOAT = 54,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_A8_UNORM = 65,
    DXGI_FORMAT_R1_UNORM = 66,
    DXGI_FORMAT_R8G8_B8G8_UNORM = 68,
    DXGI_FORMAT_G8R8_G8B8_UNORM = 69,
    DXGI_FORMAT_BC1_TYPELESS = 70,
    DXGI_FORMAT_BC1_UNORM = 71,
    DXGI_FORMAT_BC1_UNORM_SRGB = 72,
    DXGI_FORMAT_BC2_TYPELESS = 73,
    DXGI_FORMAT_BC2_UNORM = 74,
    DXGI_FORMAT_BC2_UNORM_SRGB = 75,
    DXGI_FORMAT_BC3_TYPELESS = 76,
    DXGI_FORMAT_BC3_UNORM = 77,
    DXGI_FORMAT_BC3_UNORM_SRGB = 78,
    DXGI_FORMAT_BC4_TYPELESS = 79,
    DXGI_FORMAT_BC4_UNORM = 80,
    DXGI_FORMAT_BC4_SNORM = 81,
    DXGI_FORMAT_BC5_TYPELESS = 82,
    DXGI_FORMAT_BC5_UNORM = 83,
    DXGI_FORMAT_BC5_SNORM = 84,
    DXGI_FORMAT_B5G6R5_UNORM = 85,
    DXGI_FORMAT_B5G5R5A1_UNORM = 86,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM = 89,
    DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    DXGI_FORMAT_B8G8R8X8_TYPELESS = 92,
    DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
    DXGI_FORMAT_BC6H_TYPELESS = 94,
    DXGI_FORMAT_BC6H_UF16 = 95,
    DXGI_FORMAT_BC6H_SF16 = 96,
    DXGI_FORMAT_BC7_TYPELESS = 97,
    DXGI_FORMAT_BC7_UNORM = 98,
    DXGI_FORMAT_BC7_UNORM_SRGB = 99,
    DXGI_FORMAT_AYUV = 100,
    DXGI_FORMAT_Y410 = 101,
    DXGI_FORMAT_Y416 = 102,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_P010 = 104,
    DXGI_FORMAT_P016 = 105,
    DXGI_FORMAT_420_OPAQUE = 106,
    DXGI_FORMAT_YUY2 = 107,
    DXGI_FORMAT_Y210 = 108,
    DXGI_FORMAT_Y216 = 109,
    DXGI_FORMAT_NV11 = 110,
    DXGI_FORMAT_AI44 = 111,
    DXGI_FORMAT_IA44 = 112,
    DXGI_FORMAT_P8 = 113,
    DXGI_FORMAT_A8P8 = 114,
    DXGI_FORMAT_B4G4R4A4_UNORM = 115,
    R10G10B10_FLOAT_E3M7_A2_UNORM = 116,
    R10G10B10_FLOAT_E4M6_A2_UNORM = 117,
    PLANAR16 = 118,
    PLANAR16_TYPELESS_A = 119,
    PLANAR16_TYPELESS_B = 120,
    DXGI_FORMAT_P208 = 130,
    DXGI_FORMAT_V208 = 131,
    DXGI_FORMAT_V408 = 132,
    R10G10B10_SNORM_A2_UNORM = 189,
    R4G4_UNORM = 190,
};

// The largest valid code.
constexpr PixelFormat max_pixel_format = 190;

// Makes compute_pitch size plain rows as if the format had 24, 16 or 8 bits per pixel (legacy file rows that are
// narrower than the format they widen into). The first member set, in this order, wins.
enum PitchFlags : uint32_t {
    pitch_none = 0,
    force_24bpp = 0x10000,
    force_16bpp = 0x20000,
    force_8bpp = 0x40000,
};

bool is_compressed(PixelFormat format);
bool is_planar(PixelFormat format);
bool is_typeless(PixelFormat format);
bool has_alpha(PixelFormat format);
bool is_palettized(PixelFormat format);
bool is_srgb(PixelFormat format);

// The UNORM format that decodes the same blocks as a block-compressed sRGB format (BC1, BC2, BC3, BC7); any other
// format as it is.
PixelFormat without_srgb(PixelFormat format);

// Bits per pixel; for block formats the block's bits divided by its 16 pixels. 0 for unknown codes.
uint64_t bits_per_pixel(PixelFormat format);

// Bytes from one stored row (block row for block formats) to the next, and bytes of the whole image.
void compute_pitch(PixelFormat format, uint64_t width, uint64_t height, uint32_t flags, uint64_t& row_pitch,
                   uint64_t& slice_pitch);

// compute_pitch without wrap-around: false when a pitch would not fit in 64 bits (sizes from untrusted headers).
bool compute_pitch_checked(PixelFormat format, uint64_t width, uint64_t height, uint32_t flags, uint64_t& row_pitch,
                           uint64_t& slice_pitch);

// Number of stored rows (block rows for block formats) of an image of the given height.
uint64_t compute_scanlines(PixelFormat format, uint64_t height);

// The UNORM sibling of a typeless block format; every other code unchanged.
PixelFormat typed_block_format(PixelFormat format);

}  // namespace converter
