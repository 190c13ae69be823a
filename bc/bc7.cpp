// BC7 decoding: eight modes of one to three subsets, p-bits, channel rotation and a separate alpha index.
// Everything is integer arithmetic on 8-bit values up to the final scaling to [0, 1].
#include "bc/bc7_tables.h"
#include "bc/decoders.h"

#include <bit>
#include <cstring>

namespace converter {

namespace {

// One mode, 15 bytes, as the published BC7 mode table: subsets minus one, partition bits, p-bit count, rotation
// bits, index-selection bits, index bits, secondary index bits, stored bits of R, G, B, A, and their precision
// once the p-bit is appended.
struct Bc7Mode {
    uint8_t subsets_minus_one;
    uint8_t partition_bits;
    uint8_t pbit_count;
    uint8_t rotation_bits;
    uint8_t index_selection_bits;
    uint8_t index_bits;
    uint8_t secondary_index_bits;
    uint8_t stored[4];
    uint8_t precision[4];
};
static_assert(sizeof(Bc7Mode) == 15);

constexpr Bc7Mode bc7_modes[8] = {
    {2, 4, 6, 0, 0, 3, 0, {4, 4, 4, 0}, {5, 5, 5, 0}},
    {1, 6, 2, 0, 0, 3, 0, {6, 6, 6, 0}, {7, 7, 7, 0}},
    {2, 6, 0, 0, 0, 2, 0, {5, 5, 5, 0}, {5, 5, 5, 0}},
    {1, 6, 4, 0, 0, 2, 0, {7, 7, 7, 0}, {8, 8, 8, 0}},
    {0, 0, 0, 2, 1, 2, 3, {5, 5, 5, 6}, {5, 5, 5, 6}},
    {0, 0, 0, 2, 0, 2, 2, {7, 7, 7, 8}, {7, 7, 7, 8}},
    {0, 0, 2, 0, 0, 4, 0, {7, 7, 7, 7}, {8, 8, 8, 8}},
    {1, 6, 4, 0, 0, 2, 0, {5, 5, 5, 5}, {6, 6, 6, 6}},
};

// Every mode fills exactly 128 bits, so decoding never reads past the block.
constexpr bool modes_fill_block() {
    for (unsigned m = 0; m < 8; ++m) {
        const Bc7Mode& d = bc7_modes[m];
        const unsigned subsets = d.subsets_minus_one + 1u;
        unsigned total = m + 1 + d.partition_bits + d.rotation_bits + d.index_selection_bits + d.pbit_count;
        for (unsigned c = 0; c < 4; ++c) total += 2 * subsets * d.stored[c];
        total += 16 * d.index_bits - subsets;
        if (d.secondary_index_bits) total += 16 * d.secondary_index_bits - 1;
        if (total != 128) return false;
    }
    return true;
}
static_assert(modes_fill_block());

// The block as a little-endian bit stream, read from the front.
struct BitReader {
    uint64_t lo;
    uint64_t hi;
    unsigned pos;

    // `count` (0 to 8) bits, least significant first.
    unsigned take(unsigned count) {
        uint64_t v;
        if (pos >= 128) {
            v = 0;
        } else if (pos >= 64) {
            v = hi >> (pos - 64);
        } else if (pos == 0) {
            v = lo;
        } else {
            v = (lo >> pos) | (hi << (64 - pos));
        }
        pos += count;
        return static_cast<unsigned>(v) & ((1u << count) - 1u);
    }
};

const uint8_t* weights_for(unsigned bits) {
    return bits == 2 ? bc7_weights2 : bits == 3 ? bc7_weights3 : bc7_weights4;
}

}  // namespace

void decode_bc7_block(Float4* out, const uint8_t* block) {
    if (block[0] == 0) {
        for (unsigned i = 0; i < 16; ++i) out[i] = {0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    const unsigned mode_number = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(block[0])));
    const Bc7Mode& mode = bc7_modes[mode_number];

    BitReader bits;
    std::memcpy(&bits.lo, block, 8);
    std::memcpy(&bits.hi, block + 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bits.lo = __builtin_bswap64(bits.lo);
    bits.hi = __builtin_bswap64(bits.hi);
#endif
    bits.pos = mode_number + 1;

    const unsigned partition = bits.take(mode.partition_bits);
    const unsigned rotation = bits.take(mode.rotation_bits);
    const unsigned index_selection = bits.take(mode.index_selection_bits);

    const unsigned subsets = mode.subsets_minus_one + 1u;
    const unsigned endpoint_count = 2 * subsets;
    unsigned endpoints[6][4] = {};
    for (unsigned c = 0; c < 4; ++c) {
        if (mode.stored[c] == 0) continue;
        for (unsigned e = 0; e < endpoint_count; ++e) endpoints[e][c] = bits.take(mode.stored[c]);
    }

    unsigned pbits[6] = {};
    for (unsigned k = 0; k < mode.pbit_count; ++k) pbits[k] = bits.take(1);

    for (unsigned e = 0; e < endpoint_count; ++e) {
        const unsigned p = pbits[e * mode.pbit_count / endpoint_count];
        for (unsigned c = 0; c < 4; ++c) {
            unsigned v = endpoints[e][c];
            if (mode.precision[c] != mode.stored[c]) v = (v << 1) | p;
            const unsigned precision = mode.precision[c];
            if (precision == 0) {
                v = 255;
            } else {
                const unsigned t = (v << (8 - precision)) & 0xFFu;
                v = t | (t >> precision);
            }
            endpoints[e][c] = v;
        }
    }

    const unsigned table_row = mode.subsets_minus_one * 64u + partition;
    const uint8_t* subset_of = bc7_partition_table[table_row];
    const uint8_t* anchors = bc7_anchor_table[table_row];

    unsigned primary[16];
    for (unsigned i = 0; i < 16; ++i) {
        const bool anchor = i == anchors[0] || i == anchors[1] || i == anchors[2];
        primary[i] = bits.take(mode.index_bits - (anchor ? 1u : 0u));
    }
    unsigned secondary[16] = {};
    if (mode.secondary_index_bits != 0) {
        for (unsigned i = 0; i < 16; ++i) secondary[i] = bits.take(mode.secondary_index_bits - (i == 0 ? 1u : 0u));
    }

    // Colour and alpha indices: the primary index for both, unless the mode has a second index set; then the
    // index-selection bit says which set drives colour.
    const uint8_t* primary_weights = weights_for(mode.index_bits);
    const uint8_t* secondary_weights = weights_for(mode.secondary_index_bits);
    const bool has_secondary = mode.secondary_index_bits != 0;
    const bool swap = has_secondary && index_selection != 0;

    constexpr float inv255 = 0.00392156886f;  // nearest single-precision value to 1/255
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned s = subset_of[i];
        const unsigned* e0 = endpoints[2 * s];
        const unsigned* e1 = endpoints[2 * s + 1];
        unsigned wc;
        unsigned wa;
        if (!has_secondary) {
            wc = wa = primary_weights[primary[i]];
        } else if (!swap) {
            wc = primary_weights[primary[i]];
            wa = secondary_weights[secondary[i]];
        } else {
            wc = secondary_weights[secondary[i]];
            wa = primary_weights[primary[i]];
        }
        unsigned v[4];
        for (unsigned c = 0; c < 3; ++c) v[c] = (e0[c] * (64 - wc) + e1[c] * wc + 32) >> 6;
        v[3] = (e0[3] * (64 - wa) + e1[3] * wa + 32) >> 6;
        if (rotation != 0) {
            const unsigned t = v[3];
            v[3] = v[rotation - 1];
            v[rotation - 1] = t;
        }
        out[i] = {static_cast<float>(v[0]) * inv255, static_cast<float>(v[1]) * inv255,
                  static_cast<float>(v[2]) * inv255, static_cast<float>(v[3]) * inv255};
    }
}

}  // namespace converter
