// BC7 decoded straight to 8-bit RGBA. decode_bc7_block interpolates in integers and only then scales each 8-bit
// value k by the nearest single-precision 1/255, and packing k x (1/255) gives k back, so the bytes are the
// integers themselves. Each mode has its own instance with its field widths fixed at compile time; the steps are
// those of decode_bc7_block in the same order.
#include "bc/bc7_rgba8.h"

#include "bc/bc7_tables.h"

#include <bit>
#include <cstring>

namespace converter {
namespace {

// Turns 16-byte BC7 blocks into RGBA pixels written through a row pitch. decode_bc7_rgba8 loads
// the block into a Bits value, takes the mode from the lowest set bit of byte 0 and calls that
// mode's decode_mode instance. There each take consumes the stream, so header, endpoints, p-bits
// and indices must be read in exactly their stored order before any pixel is interpolated. No
// state outlives a call.
struct ModeLayout {
    unsigned subsets, partition_bits, pbit_count, rotation_bits, index_selection_bits, index_bits,
        secondary_index_bits;
    // Endpoint bits per channel in the block, and after a p-bit is appended. Where they are equal
    // no p-bit applies; a precision of 0 marks a channel the mode lacks.
    unsigned stored[4], precision[4];
};

// The published BC7 mode table.
constexpr ModeLayout kModes[8] = {
    {3, 4, 6, 0, 0, 3, 0, {4, 4, 4, 0}, {5, 5, 5, 0}}, {2, 6, 2, 0, 0, 3, 0, {6, 6, 6, 0}, {7, 7, 7, 0}},
    {3, 6, 0, 0, 0, 2, 0, {5, 5, 5, 0}, {5, 5, 5, 0}}, {2, 6, 4, 0, 0, 2, 0, {7, 7, 7, 0}, {8, 8, 8, 0}},
    {1, 0, 0, 2, 1, 2, 3, {5, 5, 5, 6}, {5, 5, 5, 6}}, {1, 0, 0, 2, 0, 2, 2, {7, 7, 7, 8}, {7, 7, 7, 8}},
    {1, 0, 2, 0, 0, 4, 0, {7, 7, 7, 7}, {8, 8, 8, 8}}, {2, 6, 4, 0, 0, 2, 0, {5, 5, 5, 5}, {6, 6, 6, 6}},
};

// The block as a 128-bit little-endian stream, read from the front.
struct Bits {
    unsigned __int128 v;
    // count must stay below 32 for the mask's shift; the widest field here is 8 bits.
    unsigned take(unsigned count) {
        const unsigned r = static_cast<unsigned>(v) & ((1u << count) - 1u);
        v >>= count;
        return r;
    }
};

// A width of 0 also lands on the 4-bit table; decode_mode never reads it then.
constexpr const uint8_t* weights_for(unsigned bits) {
    return bits == 2 ? bc7_weights2 : bits == 3 ? bc7_weights3 : bc7_weights4;
}

inline void store_pixel(uint8_t* out, size_t pitch, unsigned i, uint32_t word) {
    std::memcpy(out + (i / 4) * pitch + 4 * (i % 4), &word, 4);
}

template <unsigned M>
void decode_mode(uint8_t* out, size_t pitch, Bits bits) {
    constexpr ModeLayout d = kModes[M];
    constexpr unsigned endpoint_count = 2 * d.subsets;
    // The prefix is M zeros and a one, so mode 4 drops five bits.
    bits.take(M + 1);
    const unsigned partition = d.partition_bits ? bits.take(d.partition_bits) : 0;
    const unsigned rotation = d.rotation_bits ? bits.take(d.rotation_bits) : 0;
    const unsigned index_selection = d.index_selection_bits ? bits.take(d.index_selection_bits) : 0;

    unsigned endpoints[endpoint_count][4] = {};
    // Fields are grouped by channel: the reds of all endpoints, then the greens, and so on.
    for (unsigned c = 0; c < 4; ++c)
        if (d.stored[c] != 0)
            for (unsigned e = 0; e < endpoint_count; ++e) endpoints[e][c] = bits.take(d.stored[c]);
    unsigned pbits[6] = {};
    for (unsigned k = 0; k < d.pbit_count; ++k) pbits[k] = bits.take(1);
    for (unsigned e = 0; e < endpoint_count; ++e) {
        // Spreads the p-bits over the endpoints: with 2 for 4 endpoints, e = 0, 1 share bit 0 and
        // e = 2, 3 share bit 1.
        const unsigned p = pbits[e * d.pbit_count / endpoint_count];
        for (unsigned c = 0; c < 4; ++c) {
            unsigned v = endpoints[e][c];
            if (d.precision[c] != d.stored[c]) v = (v << 1) | p;
            if (d.precision[c] == 0) {
                v = 255;
            } else {
                // Widens to 8 bits by repeating the top bits below: 5-bit 19 gives t = 152, then
                // 152 | 4 = 156, and 31 reaches 255.
                const unsigned t = (v << (8 - d.precision[c])) & 0xFFu;
                v = t | (t >> d.precision[c]);
            }
            endpoints[e][c] = v;
        }
    }

    // Each subset count has 64 rows, so two-subset partition 5 is row 69.
    const unsigned row = (d.subsets - 1) * 64u + partition;
    const uint8_t* subset_of = bc7_partition_table[row];
    const uint8_t* anchors = bc7_anchor_table[row];
    unsigned primary[16];
    for (unsigned i = 0; i < 16; ++i) {
        // An anchor's top index bit is implied zero and not stored; reading it anyway would shift
        // every later index.
        const bool anchor = i == 0 || (d.subsets > 1 && (i == anchors[1] || i == anchors[2]));
        primary[i] = bits.take(d.index_bits - (anchor ? 1u : 0u));
    }
    unsigned secondary[16] = {};
    // Mode 4 shows the stream used up exactly: 8 header, 42 endpoint, 31 primary and 47 secondary
    // bits make 128.
    if constexpr (d.secondary_index_bits != 0)
        for (unsigned i = 0; i < 16; ++i) secondary[i] = bits.take(d.secondary_index_bits - (i == 0 ? 1u : 0u));

    constexpr const uint8_t* primary_weights = weights_for(d.index_bits);
    constexpr const uint8_t* secondary_weights = weights_for(d.secondary_index_bits);
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned s = d.subsets > 1 ? subset_of[i] : 0;
        const unsigned* e0 = endpoints[2 * s];
        const unsigned* e1 = endpoints[2 * s + 1];
        unsigned wc = primary_weights[primary[i]], wa = wc;
        if constexpr (d.secondary_index_bits != 0) {
            wa = secondary_weights[secondary[i]];
            // Selection swaps the roles, so colour takes the secondary weights and alpha the
            // primary ones.
            if (index_selection != 0) {
                const unsigned t = wc;
                wc = wa;
                wa = t;
            }
        }
        unsigned v[4];
        // Adding 32 rounds to nearest: 10 and 20 at weight 21 give 882 >> 6 = 13.
        for (unsigned c = 0; c < 3; ++c) v[c] = (e0[c] * (64 - wc) + e1[c] * wc + 32) >> 6;
        v[3] = (e0[3] * (64 - wa) + e1[3] * wa + 32) >> 6;
        // Must follow interpolation, since the channel stored as alpha used its own weights.
        if (d.rotation_bits != 0 && rotation != 0) {
            const unsigned t = v[3];
            v[3] = v[rotation - 1];
            v[rotation - 1] = t;
        }
        store_pixel(out, pitch, i, v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24));
    }
}

}  // namespace

void decode_bc7_rgba8(uint8_t* out, size_t pitch, const uint8_t* block) {
    uint64_t lo, hi;
    std::memcpy(&lo, block, 8);
    std::memcpy(&hi, block + 8, 8);
    const Bits bits{(static_cast<unsigned __int128>(hi) << 64) | lo};
    // countr_zero would give 32 for a zero byte, hence the explicit 8. The prefix stays in bits
    // for decode_mode to skip.
    switch (block[0] == 0 ? 8 : std::countr_zero(static_cast<unsigned>(block[0]))) {
    case 0: decode_mode<0>(out, pitch, bits); return;
    case 1: decode_mode<1>(out, pitch, bits); return;
    case 2: decode_mode<2>(out, pitch, bits); return;
    case 3: decode_mode<3>(out, pitch, bits); return;
    case 4: decode_mode<4>(out, pitch, bits); return;
    case 5: decode_mode<5>(out, pitch, bits); return;
    case 6: decode_mode<6>(out, pitch, bits); return;
    case 7: decode_mode<7>(out, pitch, bits); return;
    default:  // no mode bit: an invalid block, transparent black
        for (unsigned i = 0; i < 16; ++i) store_pixel(out, pitch, i, 0);
        return;
    }
}

// Both steps are 16: a block's size, and the width of four RGBA pixels in a row.
void decode_bc7_rgba8_run(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count) {
    for (size_t b = 0; b < count; ++b) decode_bc7_rgba8(base + 16 * b, row_pitch, blocks + 16 * b);
}

}  // namespace converter
