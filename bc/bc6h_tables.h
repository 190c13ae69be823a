// Constant tables of the published BC6H format: the fourteen modes and, for each, where every header bit goes.
// The partition, anchor and weight tables are BC7's (bc/bc7_tables.h).
#pragma once

#include <cstdint>

namespace converter {

// One mode, 20 bytes: its mode code, region count minus one, whether endpoints 1 to 3 are stored as deltas from
// endpoint 0, the index width, and the stored bit counts of R, G, B (and a zero) for endpoints 0, 1, 2 and 3.
struct Bc6hMode {
    uint8_t mode_code;
    uint8_t regions_minus_one;
    uint8_t deltas;
    uint8_t index_bits;
    uint8_t endpoint_bits[4][4];
};
static_assert(sizeof(Bc6hMode) == 20);

// Rows 0 to 13 are the published modes 1 to 14 in order. One-region modes store endpoint 1 only beside endpoint 0.
inline constexpr Bc6hMode bc6h_modes[14] = {
    {0x00, 1, 1, 3, {{10, 10, 10, 0}, {5, 5, 5, 0}, {5, 5, 5, 0}, {5, 5, 5, 0}}},
    {0x01, 1, 1, 3, {{7, 7, 7, 0}, {6, 6, 6, 0}, {6, 6, 6, 0}, {6, 6, 6, 0}}},
    {0x02, 1, 1, 3, {{11, 11, 11, 0}, {5, 4, 4, 0}, {5, 4, 4, 0}, {5, 4, 4, 0}}},
    {0x06, 1, 1, 3, {{11, 11, 11, 0}, {4, 5, 4, 0}, {4, 5, 4, 0}, {4, 5, 4, 0}}},
    {0x0A, 1, 1, 3, {{11, 11, 11, 0}, {4, 4, 5, 0}, {4, 4, 5, 0}, {4, 4, 5, 0}}},
    {0x0E, 1, 1, 3, {{9, 9, 9, 0}, {5, 5, 5, 0}, {5, 5, 5, 0}, {5, 5, 5, 0}}},
    {0x12, 1, 1, 3, {{8, 8, 8, 0}, {6, 5, 5, 0}, {6, 5, 5, 0}, {6, 5, 5, 0}}},
    {0x16, 1, 1, 3, {{8, 8, 8, 0}, {5, 6, 5, 0}, {5, 6, 5, 0}, {5, 6, 5, 0}}},
    {0x1A, 1, 1, 3, {{8, 8, 8, 0}, {5, 5, 6, 0}, {5, 5, 6, 0}, {5, 5, 6, 0}}},
    {0x1E, 1, 0, 3, {{6, 6, 6, 0}, {6, 6, 6, 0}, {6, 6, 6, 0}, {6, 6, 6, 0}}},
    {0x03, 0, 0, 4, {{10, 10, 10, 0}, {10, 10, 10, 0}, {}, {}}},
    {0x07, 0, 1, 4, {{11, 11, 11, 0}, {9, 9, 9, 0}, {}, {}}},
    {0x0B, 0, 1, 4, {{12, 12, 12, 0}, {8, 8, 8, 0}, {}, {}}},
    {0x0F, 0, 1, 4, {{16, 16, 16, 0}, {4, 4, 4, 0}, {}, {}}},
};

inline constexpr uint8_t bc6h_reserved_mode = 0xFF;

// Mode code (the two low bits of byte 0 when they are 00 or 01, else the five low bits) to mode row, or reserved.
// Five-bit codes ending in 00 or 01 never arise; they are marked reserved.
inline constexpr uint8_t bc6h_mode_of_code[32] = {
    0,    1,    2,    10,   0xFF, 0xFF, 3,    11,   0xFF, 0xFF, 4,    12,   0xFF, 0xFF, 5,    13,
    0xFF, 0xFF, 6,    0xFF, 0xFF, 0xFF, 7,    0xFF, 0xFF, 0xFF, 8,    0xFF, 0xFF, 0xFF, 9,    0xFF,
};

// Field codes of the header layout: what one header bit belongs to.
enum : uint8_t {
    bc6h_none = 0,   // past the header of a one-region mode
    bc6h_mode = 1,   // mode code
    bc6h_part = 2,   // partition number
    bc6h_r0 = 3,     // red of endpoints 0 to 3 (w, x, y, z in the published notation): 3 to 6
    bc6h_g0 = 7,     // green of endpoints 0 to 3: 7 to 10
    bc6h_b0 = 11,    // blue of endpoints 0 to 3: 11 to 14
};

// One header bit: the field it belongs to and the bit of that field it sets.
struct Bc6hLayoutEntry {
    uint8_t field;
    uint8_t bit;
};
static_assert(sizeof(Bc6hLayoutEntry) == 2);

namespace bc6h_layout_detail {

// The published layouts are lists of bit runs, written field[first:last]; block bits in increasing order take the
// field's bits from `last` toward `first`, so [9:0] stores bit 0 first, and the reversed [10:15] of the 12- and
// 16-bit modes stores bit 15 first.
struct Run {
    uint8_t field;
    uint8_t first;
    uint8_t last;
};

enum : uint8_t {
    M = bc6h_mode, D = bc6h_part,
    RW = bc6h_r0, RX, RY, RZ,
    GW = bc6h_g0, GX, GY, GZ,
    BW = bc6h_b0, BX, BY, BZ,
};

constexpr uint8_t max_runs = 40;

struct ModeRuns {
    Run runs[max_runs];
};

// Rows 0 to 13 (published modes 1 to 14), each run list exactly as the published header description reads.
inline constexpr ModeRuns mode_runs[14] = {
    // Mode 1: 10-bit endpoints, 5-bit deltas.
    {{{M, 1, 0}, {GY, 4, 4}, {BY, 4, 4}, {BZ, 4, 4}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 4, 0}, {GZ, 4, 4},
      {GY, 3, 0}, {GX, 4, 0}, {BZ, 0, 0}, {GZ, 3, 0}, {BX, 4, 0}, {BZ, 1, 1}, {BY, 3, 0}, {RY, 4, 0}, {BZ, 2, 2},
      {RZ, 4, 0}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 2: 7-bit endpoints, 6-bit deltas.
    {{{M, 1, 0}, {GY, 5, 5}, {GZ, 4, 4}, {GZ, 5, 5}, {RW, 6, 0}, {BZ, 0, 0}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 6, 0},
      {BY, 5, 5}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 6, 0}, {BZ, 3, 3}, {BZ, 5, 5}, {BZ, 4, 4}, {RX, 5, 0}, {GY, 3, 0},
      {GX, 5, 0}, {GZ, 3, 0}, {BX, 5, 0}, {BY, 3, 0}, {RY, 5, 0}, {RZ, 5, 0}, {D, 4, 0}}},
    // Mode 3: 11-bit endpoints, deltas 5, 4, 4.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 4, 0}, {RW, 10, 10}, {GY, 3, 0}, {GX, 3, 0},
      {GW, 10, 10}, {BZ, 0, 0}, {GZ, 3, 0}, {BX, 3, 0}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 3, 0}, {RY, 4, 0},
      {BZ, 2, 2}, {RZ, 4, 0}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 4: 11-bit endpoints, deltas 4, 5, 4.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 3, 0}, {RW, 10, 10}, {GZ, 4, 4}, {GY, 3, 0},
      {GX, 4, 0}, {GW, 10, 10}, {GZ, 3, 0}, {BX, 3, 0}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 3, 0}, {RY, 3, 0},
      {BZ, 0, 0}, {BZ, 2, 2}, {RZ, 3, 0}, {GY, 4, 4}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 5: 11-bit endpoints, deltas 4, 4, 5.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 3, 0}, {RW, 10, 10}, {BY, 4, 4}, {GY, 3, 0},
      {GX, 3, 0}, {GW, 10, 10}, {BZ, 0, 0}, {GZ, 3, 0}, {BX, 4, 0}, {BW, 10, 10}, {BY, 3, 0}, {RY, 3, 0},
      {BZ, 1, 1}, {BZ, 2, 2}, {RZ, 3, 0}, {BZ, 4, 4}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 6: 9-bit endpoints, 5-bit deltas.
    {{{M, 4, 0}, {RW, 8, 0}, {BY, 4, 4}, {GW, 8, 0}, {GY, 4, 4}, {BW, 8, 0}, {BZ, 4, 4}, {RX, 4, 0}, {GZ, 4, 4},
      {GY, 3, 0}, {GX, 4, 0}, {BZ, 0, 0}, {GZ, 3, 0}, {BX, 4, 0}, {BZ, 1, 1}, {BY, 3, 0}, {RY, 4, 0}, {BZ, 2, 2},
      {RZ, 4, 0}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 7: 8-bit endpoints, deltas 6, 5, 5.
    {{{M, 4, 0}, {RW, 7, 0}, {GZ, 4, 4}, {BY, 4, 4}, {GW, 7, 0}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 7, 0}, {BZ, 3, 3},
      {BZ, 4, 4}, {RX, 5, 0}, {GY, 3, 0}, {GX, 4, 0}, {BZ, 0, 0}, {GZ, 3, 0}, {BX, 4, 0}, {BZ, 1, 1}, {BY, 3, 0},
      {RY, 5, 0}, {RZ, 5, 0}, {D, 4, 0}}},
    // Mode 8: 8-bit endpoints, deltas 5, 6, 5.
    {{{M, 4, 0}, {RW, 7, 0}, {BZ, 0, 0}, {BY, 4, 4}, {GW, 7, 0}, {GY, 5, 5}, {GY, 4, 4}, {BW, 7, 0}, {GZ, 5, 5},
      {BZ, 4, 4}, {RX, 4, 0}, {GZ, 4, 4}, {GY, 3, 0}, {GX, 5, 0}, {GZ, 3, 0}, {BX, 4, 0}, {BZ, 1, 1}, {BY, 3, 0},
      {RY, 4, 0}, {BZ, 2, 2}, {RZ, 4, 0}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 9: 8-bit endpoints, deltas 5, 5, 6.
    {{{M, 4, 0}, {RW, 7, 0}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 7, 0}, {BY, 5, 5}, {GY, 4, 4}, {BW, 7, 0}, {BZ, 5, 5},
      {BZ, 4, 4}, {RX, 4, 0}, {GZ, 4, 4}, {GY, 3, 0}, {GX, 4, 0}, {BZ, 0, 0}, {GZ, 3, 0}, {BX, 5, 0}, {BY, 3, 0},
      {RY, 4, 0}, {BZ, 2, 2}, {RZ, 4, 0}, {BZ, 3, 3}, {D, 4, 0}}},
    // Mode 10: four 6-bit endpoints, no deltas.
    {{{M, 4, 0}, {RW, 5, 0}, {GZ, 4, 4}, {BZ, 0, 0}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 5, 0}, {GY, 5, 5}, {BY, 5, 5},
      {BZ, 2, 2}, {GY, 4, 4}, {BW, 5, 0}, {GZ, 5, 5}, {BZ, 3, 3}, {BZ, 5, 5}, {BZ, 4, 4}, {RX, 5, 0}, {GY, 3, 0},
      {GX, 5, 0}, {GZ, 3, 0}, {BX, 5, 0}, {BY, 3, 0}, {RY, 5, 0}, {RZ, 5, 0}, {D, 4, 0}}},
    // Mode 11: one region, two 10-bit endpoints.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 9, 0}, {GX, 9, 0}, {BX, 9, 0}}},
    // Mode 12: one region, 11-bit endpoint, 9-bit delta.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 8, 0}, {RW, 10, 10}, {GX, 8, 0}, {GW, 10, 10},
      {BX, 8, 0}, {BW, 10, 10}}},
    // Mode 13: one region, 12-bit endpoint (top two bits reversed), 8-bit delta.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 7, 0}, {RW, 10, 11}, {GX, 7, 0}, {GW, 10, 11},
      {BX, 7, 0}, {BW, 10, 11}}},
    // Mode 14: one region, 16-bit endpoint (top six bits reversed), 4-bit delta.
    {{{M, 4, 0}, {RW, 9, 0}, {GW, 9, 0}, {BW, 9, 0}, {RX, 3, 0}, {RW, 10, 15}, {GX, 3, 0}, {GW, 10, 15},
      {BX, 3, 0}, {BW, 10, 15}}},
};

struct Layout {
    Bc6hLayoutEntry entries[14][82];
};

constexpr Layout expand() {
    Layout layout{};
    for (unsigned row = 0; row < 14; ++row) {
        unsigned n = 0;
        for (const Run& run : mode_runs[row].runs) {
            if (run.field == bc6h_none) break;
            const int step = run.first >= run.last ? 1 : -1;
            for (int b = run.last;; b += step) {
                layout.entries[row][n++] = {run.field, static_cast<uint8_t>(b)};
                if (b == run.first) break;
            }
        }
    }
    return layout;
}

inline constexpr Layout expanded = expand();

}  // namespace bc6h_layout_detail

// Header layout: for mode row m, entry n says which field bit n of the block belongs to and which bit of that field
// it is. Two-region headers fill bits 0 to 81, one-region headers bits 0 to 64 (the rest are bc6h_none).
inline constexpr const Bc6hLayoutEntry (&bc6h_header_layout)[14][82] = bc6h_layout_detail::expanded.entries;

namespace bc6h_layout_detail {

// Every mode's header holds each bit of its mode code, partition number and endpoint fields exactly once, at the
// right length, and the mode bits spell the mode code.
constexpr bool layout_complete(unsigned row) {
    const Bc6hMode& mode = bc6h_modes[row];
    const bool two_regions = mode.regions_minus_one == 1;
    const unsigned header_bits = two_regions ? 82 : 65;
    const unsigned mode_bits = mode.mode_code < 2 ? 2 : 5;
    unsigned seen[15][16] = {};
    for (unsigned n = 0; n < 82; ++n) {
        const Bc6hLayoutEntry e = bc6h_header_layout[row][n];
        if ((n < header_bits) != (e.field != bc6h_none)) return false;
        if (e.field > 14 || e.bit > 15) return false;
        ++seen[e.field][e.bit];
        if (e.field == bc6h_mode && (n >= mode_bits || e.bit != n)) return false;
    }
    for (unsigned b = 0; b < 16; ++b) {
        if (seen[bc6h_mode][b] != (b < mode_bits ? 1u : 0u)) return false;
        if (seen[bc6h_part][b] != (two_regions && b < 5 ? 1u : 0u)) return false;
        for (unsigned e = 0; e < 4; ++e) {
            for (unsigned c = 0; c < 3; ++c) {
                if (seen[bc6h_r0 + 4 * c + e][b] != (b < mode.endpoint_bits[e][c] ? 1u : 0u)) return false;
            }
        }
    }
    for (unsigned code = 0; code < 32; ++code) {
        const bool is_this = bc6h_mode_of_code[code] == row;
        if (is_this != (code == mode.mode_code)) return false;
    }
    return true;
}

constexpr bool all_layouts_complete() {
    for (unsigned row = 0; row < 14; ++row) {
        if (!layout_complete(row)) return false;
    }
    return true;
}

static_assert(all_layouts_complete());
// Telling entries: mode 1 puts green bit 4 of endpoint 2 at block bit 2; mode 14 stores red bit 15 of endpoint 0
// at bit 39, right after the four delta bits.
static_assert(bc6h_header_layout[0][2].field == GY && bc6h_header_layout[0][2].bit == 4);
static_assert(bc6h_header_layout[13][39].field == RW && bc6h_header_layout[13][39].bit == 15);
static_assert(bc6h_header_layout[13][44].field == RW && bc6h_header_layout[13][44].bit == 10);
static_assert(bc6h_header_layout[0][77].field == D && bc6h_header_layout[0][77].bit == 0);

}  // namespace bc6h_layout_detail

}  // namespace converter
