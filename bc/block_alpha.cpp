// Alpha of BC1, BC2, BC3 and BC7 blocks without their colours.
//
//  BC1: alpha is 0 for index 3 of a three-colour block (c0 <= c1) and 1 everywhere else.
//  BC2: the common opaque block stores sixteen nibbles of 15, which decode to exactly 1.0 (15 x 0.0666666701
//       rounds to 1). Other blocks go through the decoder.
//  BC3: the eight-entry alpha table is built as the decoder builds it, and the pixels pick from it.
//  BC7: modes 0 to 3 have no alpha field and decode every alpha to 255 / 255 = 1.0; a block whose first byte is 0
//       is invalid and decodes to alpha 0. Modes 4 to 7 are decoded to bytes.
#include "bc/block_alpha.h"

#include "bc/bc7_rgba8.h"
#include "bc/decoders.h"

#include <cstring>

namespace converter {
namespace {

constexpr uint32_t all_pixels = 0xFFFF;

// Pixels whose decoded alpha is below the threshold, by the decoder itself.
uint32_t decoded_alpha_below(BlockDecoder decode, const uint8_t* block, float threshold) {
    alignas(16) Float4 px[16];
    decode(px, block);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 16; ++i)
        if (px[i].a < threshold) mask |= 1u << i;
    return mask;
}

// Bit 2i of `pairs` to bit i.
uint32_t gather_even_bits(uint32_t pairs) {
    uint32_t x = pairs & 0x55555555u;
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FFu;
    x = (x | (x >> 8)) & 0x0000FFFFu;
    return x;
}

}  // namespace

uint32_t bc1_alpha_below(const uint8_t* block, float threshold) {
    uint16_t c0, c1;
    uint32_t indices;
    std::memcpy(&c0, block, 2);
    std::memcpy(&c1, block + 2, 2);
    std::memcpy(&indices, block + 4, 4);
    const uint32_t transparent = c0 <= c1 ? gather_even_bits(indices & (indices >> 1)) : 0;
    uint32_t mask = 0;
    if (0.0f < threshold) mask |= transparent;
    if (1.0f < threshold) mask |= all_pixels & ~transparent;
    return mask;
}

uint32_t bc2_alpha_below(const uint8_t* block, float threshold) {
    uint64_t alphas;
    std::memcpy(&alphas, block, 8);
    if (alphas == ~uint64_t{0}) return 1.0f < threshold ? all_pixels : 0;
    return decoded_alpha_below(decode_bc2_block, block, threshold);
}

uint32_t bc3_alpha_below(const uint8_t* block, float threshold) {
    // The table of decode_bc3_block, with its constants (nearest single-precision 1/255, 1/7, 1/5).
    const unsigned a0 = block[0], a1 = block[1];
    float table[8];
    table[0] = static_cast<float>(a0) * 0.00392156886f;
    table[1] = static_cast<float>(a1) * 0.00392156886f;
    if (a0 > a1) {
        for (unsigned j = 2; j < 8; ++j)
            table[j] = (static_cast<float>(8 - j) * table[0] + static_cast<float>(j - 1) * table[1]) * 0.142857149f;
    } else {
        for (unsigned j = 2; j < 6; ++j)
            table[j] = (static_cast<float>(6 - j) * table[0] + static_cast<float>(j - 1) * table[1]) * 0.200000003f;
        table[6] = 0.0f;
        table[7] = 1.0f;
    }
    uint32_t low_entries = 0;
    for (unsigned j = 0; j < 8; ++j)
        if (table[j] < threshold) low_entries |= 1u << j;
    if (low_entries == 0) return 0;

    uint64_t codes;
    std::memcpy(&codes, block, 8);
    codes >>= 16;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 16; ++i)
        if ((low_entries >> ((codes >> (3 * i)) & 7u)) & 1u) mask |= 1u << i;
    return mask;
}

uint32_t bc7_alpha_below(const uint8_t* block, float threshold) {
    const uint8_t mode_bits = block[0];
    if (mode_bits == 0) return 0.0f < threshold ? all_pixels : 0;
    if ((mode_bits & 0x0F) != 0) return 1.0f < threshold ? all_pixels : 0;  // modes 0 to 3
    // The decoder's alpha is the 8-bit value k times the nearest single-precision 1/255.
    uint8_t rgba[64];
    decode_bc7_rgba8(rgba, 16, block);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 16; ++i)
        if (static_cast<float>(rgba[4 * i + 3]) * 0.00392156886f < threshold) mask |= 1u << i;
    return mask;
}

}  // namespace converter
