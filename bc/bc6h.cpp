// BC6H decoding, unsigned and signed half-float variants.
//
// The header is scattered bit by bit over the endpoint fields (the layout table says where each bit goes); the
// indices follow it. Endpoints are widened to 16 bits, interpolated in integers and finished to half-float bit
// patterns, which are then converted exactly to single precision.
#include "bc/bc6h.h"

#include "bc/bc6h_tables.h"
#include "bc/bc7_tables.h"
#include "bc/decoders.h"

#include <cstring>

namespace converter {

namespace {

// The 128 bits of a block numbered from the low end: bit n is bit n of lo below 64, bit n - 64 of
// hi from there on.
struct Bits128 {
    uint64_t lo;
    uint64_t hi;
};

Bits128 load_block(const uint8_t* block) {
    Bits128 b;
    std::memcpy(&b.lo, block, 8);
    std::memcpy(&b.hi, block + 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The copy takes host byte order, so a big-endian host must swap for bit 0 to be the lowest
    // bit of byte 0.
    b.lo = __builtin_bswap64(b.lo);
    b.hi = __builtin_bswap64(b.hi);
#endif
    return b;
}

unsigned bit_at(const Bits128& b, unsigned n) {
    return static_cast<unsigned>((n < 64 ? b.lo >> n : b.hi >> (n - 64)) & 1u);
}

// `count` (1 to 8) bits from bit `pos` on, least significant first.
unsigned bits_at(const Bits128& b, unsigned pos, unsigned count) {
    uint64_t v;
    if (pos >= 64) {
        v = b.hi >> (pos - 64);
    } else if (pos == 0) {
        v = b.lo;
    } else {
        // A field may straddle the two words. Position 0 has its own branch because hi << 64 would
        // be undefined.
        v = (b.lo >> pos) | (b.hi << (64 - pos));
    }
    return static_cast<unsigned>(v) & ((1u << count) - 1u);
}

// Expects no bits set above `width`: with width 5, 0x1F becomes -1 and 0x0F stays 15. The first
// test also keeps the shift by width - 1 in range.
int32_t sign_extend(int32_t value, unsigned width) {
    if (width == 0 || width >= 32) return value;
    const uint32_t v = static_cast<uint32_t>(value);
    if ((v >> (width - 1)) & 1u) return static_cast<int32_t>(v | ~((1u << width) - 1u));
    return value;
}

// Half-float bit pattern of one interpolated channel.
uint16_t finish(int32_t v, bool is_signed) {
    // Scaling by 31/64 takes the top value 0xFFFF to 0x7BFF, the largest finite half.
    if (!is_signed) return static_cast<uint16_t>((v * 31) >> 6);
    // Negative values are scaled by magnitude, so they round toward zero just as positive ones do.
    const int32_t f = v >= 0 ? (v * 31) >> 5 : -(((-v) * 31) >> 5);
    // Halves are sign and magnitude, not two's complement, hence the sign bit is set over -f.
    return static_cast<uint16_t>(f >= 0 ? f : 0x8000 | -f);
}

}  // namespace

void bc6h_sign_extend(int32_t* endpoint, const uint8_t* bits) {
    for (unsigned c = 0; c < 3; ++c) endpoint[c] = sign_extend(endpoint[c], bits[c]);
}

// Deltas must already be sign-extended from their own widths. In one-region modes endpoints 2 and
// 3 are computed too but not read afterwards.
void bc6h_apply_deltas(int32_t (*endpoints)[3], const uint8_t* base_bits, bool is_signed) {
    for (unsigned e = 1; e < 4; ++e) {
        for (unsigned c = 0; c < 3; ++c) {
            const uint32_t mask = (1u << base_bits[c]) - 1u;
            // Unsigned addition wraps, so the mask gives the sum modulo the base width: at 10
            // bits, 1020 + 10 gives 6, and 5 + (-3) gives 2.
            const uint32_t sum = static_cast<uint32_t>(endpoints[0][c]) + static_cast<uint32_t>(endpoints[e][c]);
            const int32_t value = static_cast<int32_t>(sum & mask);
            endpoints[e][c] = is_signed ? sign_extend(value, base_bits[c]) : value;
        }
    }
}

int32_t bc6h_unquantize(int32_t value, unsigned bits, bool is_signed) {
    if (!is_signed) {
        if (bits >= 15 || value == 0) return value;
        // The formula below would stop short of the top: at 10 bits, 1023 would give 65504 instead
        // of 65535.
        if (value == static_cast<int32_t>((1u << bits) - 1u)) return 0xFFFF;
        return ((value << 16) + 0x8000) >> bits;
    }
    if (bits >= 16 || value == 0) return value;
    const int32_t m = value < 0 ? -value : value;
    // Same scheme on the magnitude with one bit fewer: at 10 bits, 1 gives 96, while 511 and 512
    // both saturate to 0x7FFF, so -512 and -511 decode alike.
    const int32_t q = m >= (1 << (bits - 1)) - 1 ? 0x7FFF : ((m << 15) + 0x4000) >> (bits - 1);
    return value < 0 ? -q : q;
}

void decode_bc6h_block(Float4* out, const uint8_t* block, bool is_signed) {
    const Bits128 b = load_block(block);

    unsigned code = block[0] & 0x03u;
    unsigned header_start = 2;
    // Low bits 10 or 11 mean a five-bit code: byte 0x4A has low bits 10, so the code is 0x0A and
    // the header fields start at bit 5.
    if (code > 1) {
        code = block[0] & 0x1Fu;
        header_start = 5;
    }
    const unsigned row = bc6h_mode_of_code[code];
    if (row == bc6h_reserved_mode) {
        for (unsigned i = 0; i < 16; ++i) out[i] = {0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    const Bc6hMode& mode = bc6h_modes[row];
    const bool two_regions = mode.regions_minus_one != 0;
    // The indices fill the rest exactly: 82 + 16 * 3 - 2 = 128 and 65 + 16 * 4 - 1 = 128.
    const unsigned header_bits = two_regions ? 82 : 65;

    // Scatter the header bits over the partition number and the twelve endpoint channels.
    int32_t endpoints[4][3] = {};
    unsigned partition = 0;
    const Bc6hLayoutEntry* layout = bc6h_header_layout[row];
    for (unsigned n = header_start; n < header_bits; ++n) {
        if (!bit_at(b, n)) continue;
        const Bc6hLayoutEntry e = layout[n];
        if (e.field == bc6h_part) {
            partition |= 1u << e.bit;
        } else if (e.field >= bc6h_r0) {
            // Fields run through four endpoints per channel: field 8 gives f = 5, endpoint 1 and
            // channel 1, green.
            const unsigned f = e.field - bc6h_r0;
            endpoints[f % 4][f / 4] |= static_cast<int32_t>(1u << e.bit);
        }
    }

    if (is_signed) bc6h_sign_extend(endpoints[0], mode.endpoint_bits[0]);
    // Deltas are signed even in the unsigned format; unsigned endpoints stored whole must keep
    // their raw bits. This has to come before the deltas are added.
    if (is_signed || mode.deltas) {
        bc6h_sign_extend(endpoints[1], mode.endpoint_bits[1]);
        if (two_regions) {
            bc6h_sign_extend(endpoints[2], mode.endpoint_bits[2]);
            bc6h_sign_extend(endpoints[3], mode.endpoint_bits[3]);
        }
    }
    if (mode.deltas) bc6h_apply_deltas(endpoints, mode.endpoint_bits[0], is_signed);

    int32_t unquantized[4][3];
    const unsigned used = two_regions ? 4 : 2;
    for (unsigned e = 0; e < used; ++e) {
        for (unsigned c = 0; c < 3; ++c) {
            // The base width serves every endpoint: deltas have been resolved to it, and modes
            // without deltas store all used endpoints at that width.
            unquantized[e][c] = bc6h_unquantize(endpoints[e][c], mode.endpoint_bits[0][c], is_signed);
        }
    }

    // Two-subset partitions start at row 64 of the shared table, and the five partition bits reach
    // rows 64 to 95.
    const unsigned table_row = two_regions ? 64 + partition : 0;
    const uint8_t* subsets = bc7_partition_table[table_row];
    // With one region this is 0, so the anchor test below matches pixel 0 alone.
    const unsigned second_anchor = two_regions ? bc7_anchor_table[table_row][1] : 0;
    const uint8_t* weights = two_regions ? bc7_weights3 : bc7_weights4;
    const unsigned index_bits = mode.index_bits;

    unsigned pos = header_bits;
    for (unsigned i = 0; i < 16; ++i) {
        const bool anchor = i == 0 || i == second_anchor;
        // An anchor's index is stored without its top bit, which is zero, so widths vary and `pos`
        // must advance pixel by pixel in order.
        const unsigned width = index_bits - (anchor ? 1 : 0);
        const int32_t w = weights[bits_at(b, pos, width)];
        pos += width;
        const int32_t* u0 = unquantized[2 * subsets[i]];
        const int32_t* u1 = unquantized[2 * subsets[i] + 1];
        uint16_t h[3];
        for (unsigned c = 0; c < 3; ++c) {
            // Weights are in 64ths and 32 rounds to nearest: 0 and 100 at weight 32 give 3232 >> 6
            // = 50.
            const int32_t v = (u0[c] * (64 - w) + u1[c] * w + 32) >> 6;
            h[c] = finish(v, is_signed);
        }
        out[i] = {half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), 1.0f};
    }
}

// The two variants read modes, partitions and indices alike; the flag changes only sign extension,
// widening and the final half pattern.
void decode_bc6h_uf16_block(Float4* out, const uint8_t* block) { decode_bc6h_block(out, block, false); }

void decode_bc6h_sf16_block(Float4* out, const uint8_t* block) { decode_bc6h_block(out, block, true); }

}  // namespace converter
