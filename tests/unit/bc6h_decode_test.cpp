// BC6H decoding: every mode from a block packed with the published header layouts, reserved modes, sign extension,
// delta wrap-around, unquantisation at the ends of the range, negative infinity, and the half-float conversion.
#include "bc/bc6h.h"
#include "bc/decoders.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace converter {
namespace {

using Block = std::array<uint8_t, 16>;

// The published modes 1 to 14: mode code, regions, endpoint-0 and delta widths (R, G, B), and the header layout
// as published, runs field[first:last] with bit `last` at the lowest block position; fields r/g/b of endpoints w,
// x, y, z, m (mode) and d (partition).
struct ModeLayout {
    // The first two rows have two-bit codes and the rest five-bit ones. The width is not stored
    // here: the `m` token of the layout decides how many bits of the code pack() writes.
    unsigned code, regions;
    // Endpoint w takes the base widths, and x, y and z the other widths. The three channels can
    // differ: row 2 has 11-bit bases but deltas of 5, 4 and 4 bits, which is why masked() looks up
    // a width per channel.
    unsigned base_bits[3], other_bits[3];
    // Space-separated tokens read by pack(). Where a string is split over several literals, each
    // literal but the last ends in a space, as the joined text would otherwise run two tokens
    // together.
    const char* layout;
};
// The row number is published mode minus one, and the cases and tests below name modes by row, so
// the order must not change. Rows 0 to 9 have two regions and rows 10 to 13 have one.
const ModeLayout modes[14] = {
    {0x00, 2, {10, 10, 10}, {5, 5, 5},
     "m[1:0] gy[4] by[4] bz[4] rw[9:0] gw[9:0] bw[9:0] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x01, 2, {7, 7, 7}, {6, 6, 6},
     "m[1:0] gy[5] gz[4] gz[5] rw[6:0] bz[0] bz[1] by[4] gw[6:0] by[5] bz[2] gy[4] bw[6:0] bz[3] bz[5] bz[4] rx[5:0] "
     "gy[3:0] gx[5:0] gz[3:0] bx[5:0] by[3:0] ry[5:0] rz[5:0] d[4:0]"},
    {0x02, 2, {11, 11, 11}, {5, 4, 4},
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[4:0] rw[10] gy[3:0] gx[3:0] gw[10] bz[0] gz[3:0] bx[3:0] bw[10] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x06, 2, {11, 11, 11}, {4, 5, 4},
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10] gz[4] gy[3:0] gx[4:0] gw[10] gz[3:0] bx[3:0] bw[10] bz[1] "
     "by[3:0] ry[3:0] bz[0] bz[2] rz[3:0] gy[4] bz[3] d[4:0]"},
    {0x0A, 2, {11, 11, 11}, {4, 4, 5},
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10] by[4] gy[3:0] gx[3:0] gw[10] bz[0] gz[3:0] bx[4:0] bw[10] "
     "by[3:0] ry[3:0] bz[1] bz[2] rz[3:0] bz[4] bz[3] d[4:0]"},
    {0x0E, 2, {9, 9, 9}, {5, 5, 5},
     "m[4:0] rw[8:0] by[4] gw[8:0] gy[4] bw[8:0] bz[4] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x12, 2, {8, 8, 8}, {6, 5, 5},
     "m[4:0] rw[7:0] gz[4] by[4] gw[7:0] bz[2] gy[4] bw[7:0] bz[3] bz[4] rx[5:0] gy[3:0] gx[4:0] bz[0] gz[3:0] "
     "bx[4:0] bz[1] by[3:0] ry[5:0] rz[5:0] d[4:0]"},
    {0x16, 2, {8, 8, 8}, {5, 6, 5},
     "m[4:0] rw[7:0] bz[0] by[4] gw[7:0] gy[5] gy[4] bw[7:0] gz[5] bz[4] rx[4:0] gz[4] gy[3:0] gx[5:0] gz[3:0] "
     "bx[4:0] bz[1] by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x1A, 2, {8, 8, 8}, {5, 5, 6},
     "m[4:0] rw[7:0] bz[1] by[4] gw[7:0] by[5] gy[4] bw[7:0] bz[5] bz[4] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] "
     "gz[3:0] bx[5:0] by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x1E, 2, {6, 6, 6}, {6, 6, 6},
     "m[4:0] rw[5:0] gz[4] bz[0] bz[1] by[4] gw[5:0] gy[5] by[5] bz[2] gy[4] bw[5:0] gz[5] bz[3] bz[5] bz[4] "
     "rx[5:0] gy[3:0] gx[5:0] gz[3:0] bx[5:0] by[3:0] ry[5:0] rz[5:0] d[4:0]"},
    {0x03, 1, {10, 10, 10}, {10, 10, 10}, "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[9:0] gx[9:0] bx[9:0]"},
    {0x07, 1, {11, 11, 11}, {9, 9, 9},
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[8:0] rw[10] gx[8:0] gw[10] bx[8:0] bw[10]"},
    {0x0B, 1, {12, 12, 12}, {8, 8, 8},
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[7:0] rw[10:11] gx[7:0] gw[10:11] bx[7:0] bw[10:11]"},
    {0x0F, 1, {16, 16, 16}, {4, 4, 4},
     "m[4:0] rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10:15] gx[3:0] gw[10:15] bx[3:0] bw[10:15]"},
};

// Second anchors of the two-region partitions 0 to 31 (the published BC7 fix-up indices).
constexpr unsigned second_anchor[32] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                        15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2};

// Endpoint field values per endpoint (w, x, y, z) and channel; masked() cuts negative deltas and signed values
// to their field widths.
using Endpoints = std::array<std::array<int, 3>, 4>;

// Bit 0 is the lowest bit of byte 0, and only the lowest bit of v counts, so callers can pass a
// shifted value unmasked. Bits are set but never cleared: the block must start at zero and each
// position be written once.
void set_bit(Block& b, unsigned n, unsigned v) {
    if (v & 1u) b[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}

// Packs a block of mode row `row` with the given partition, endpoint fields and indices (anchors given one bit
// short, as stored).
Block pack(unsigned row, unsigned partition, const Endpoints& fields, const std::array<unsigned, 16>& indices) {
    // The header is written token by token from bit 0, then the indices follow at once. n is the
    // running bit position through both parts, so a wrong token shifts everything after it.
    const ModeLayout& m = modes[row];
    Block b{};
    unsigned n = 0;
    const std::string layout = m.layout;
    size_t at = 0;
    // After the last token `at` becomes one more than the size, which ends the loop.
    while (at < layout.size()) {
        size_t end = layout.find(' ', at);
        if (end == std::string::npos) end = layout.size();
        const std::string token = layout.substr(at, end - at);
        at = end + 1;
        // For `gy[4]` the bracket is at 2, so the name is `gy` and the range has 5 - 2 - 2 = 1
        // character, `4`. The closing bracket is what the second subtraction drops along with the
        // opening one.
        const size_t open = token.find('[');
        const std::string name = token.substr(0, open);
        const std::string range = token.substr(open + 1, token.size() - open - 2);
        // A single bit has no colon. substr then takes the whole range, since its length is npos,
        // and last is set equal to first.
        const size_t colon = range.find(':');
        const int first = std::stoi(range.substr(0, colon));
        const int last = colon == std::string::npos ? first : std::stoi(range.substr(colon + 1));
        unsigned value;
        if (name == "m") {
            value = m.code;
        } else if (name == "d") {
            value = partition;
        } else {
            // The names are a colour letter followed by an endpoint letter: `bz` gives channel 2
            // and endpoint 'z' - 'x' + 1 = 3. The names `m` and `d` must be handled before this,
            // as they have no second letter.
            const unsigned channel = name[0] == 'r' ? 0 : name[0] == 'g' ? 1 : 2;
            const unsigned endpoint = static_cast<unsigned>(name[1] == 'w' ? 0 : name[1] - 'x' + 1);
            // A negative field would become its two's complement pattern here, and the loop below
            // picks out just the bits that the token names.
            value = static_cast<unsigned>(fields[endpoint][channel]);
        }
        // Most runs are written from a low bit upwards: `rw[9:0]` writes bits 0, 1, up to 9. The
        // reversed runs of the one-region modes go down: `rw[10:15]` writes bit 15 first and bit
        // 10 last.
        const int step = first >= last ? 1 : -1;
        // The end test sits after the write because both ends of the run are included, whichever
        // way it goes. A one-bit run is thus written once and stops.
        for (int bit = last;; bit += step) {
            set_bit(b, n++, value >> bit);
            if (bit == first) break;
        }
    }
    // Checks the layout string itself, before the decoder sees the block. The 82 bits include the
    // five partition bits, which one-region modes do not have.
    EXPECT_EQ(n, m.regions == 2 ? 82u : 65u) << "layout of row " << row;
    const unsigned index_bits = m.regions == 2 ? 3 : 4;
    // With one region the anchor is pixel 0 again, so the test in the loop shortens a single index
    // rather than two.
    const unsigned anchor = m.regions == 2 ? second_anchor[partition] : 0;
    for (unsigned i = 0; i < 16; ++i) {
        // An anchor's top bit is implied to be zero and is not stored, so a larger index given for
        // an anchor would lose that bit. Two regions need 16 * 3 - 2 = 46 index bits and one
        // region 16 * 4 - 1 = 63.
        const unsigned width = index_bits - (i == 0 || i == anchor ? 1 : 0);
        for (unsigned k = 0; k < width; ++k) set_bit(b, n++, indices[i] >> k);
    }
    // 82 + 46 and 65 + 63 both fill the block exactly.
    EXPECT_EQ(n, 128u);
    return b;
}

// Comparing bit patterns tells -0.0 from 0.0 and lets equal NaNs match, neither of which a
// comparison of floats does.
uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }
// Expected halves go through the library's own conversion, so the tests that use this check the
// half chosen by the decoder. The conversion is pinned separately by the last test of the file.
uint32_t half_bits_as_float(uint16_t h) { return float_bits(half_to_float(h)); }

// One block and what four of its pixels must decode to. The row and partition also fix the index
// pattern, so changing either one calls for new expected halves.
struct ModeCase {
    unsigned row;
    bool is_signed;
    unsigned partition;
    // Raw stored fields, not sums: x, y and z hold deltas except in row 10. One-region rows leave
    // y and z at zero, as their layouts have no token for them.
    Endpoints fields;
    // Pixel 0, then the second anchor of the partition (15 for one region), then pixels 5 and 10.
    // If the partition changes, the second entry must follow second_anchor.
    unsigned pixels[4];
    uint16_t halves[4][3];  // expected half patterns (R, G, B) of those pixels
};

// Every mode, unsigned then signed, with stored fields of scattered bits so that a misplaced header bit changes a
// result. Indices are (7i + 3) mod 2^bits (anchors one bit short); pixels 0 and the second anchor read index 3 or
// 2 and the others mix the endpoints, so each row checks layout, sign extension, deltas, unquantisation and
// interpolation at once.
const ModeCase mode_cases[] = {
    {0, false, 29, {{{0x3F4, 0x174, 0x1BB}, {0x14, 0x12, 0x14}, {0x1, 0x1F, 0x16}, {0x16, 0x4, 0x19}}},
     {0, 8, 5, 10},
     {{0x79FE, 0x2C64, 0x3517}, {0x7A2A, 0x2D3D, 0x34A5}, {0x7995, 0x2D81, 0x34CE}, {0x7A8A, 0x2D12, 0x348B}}},
    {1, false, 18, {{{0x54, 0x2A, 0x55}, {0x0, 0xB, 0x16}, {0x2B, 0x3, 0x37}, {0x12, 0x10, 0x33}}},
     {0, 8, 5, 10},
     {{0x51DC, 0x2DAA, 0x5BD1}, {0x4D74, 0x3164, 0x4879}, {0x51DC, 0x3254, 0x6524}, {0x51DC, 0x2AAB, 0x55D3}}},
    {2, false, 3, {{{0x4AB, 0x572, 0x70C}, {0x14, 0xB, 0x5}, {0x10, 0xD, 0xD}, {0xE, 0x4, 0x5}}},
     {0, 15, 5, 10},
     {{0x4813, 0x544E, 0x6D62}, {0x476A, 0x5440, 0x6D13}, {0x47C2, 0x542C, 0x6D84}, {0x47AB, 0x544F, 0x6D24}}},
    {3, false, 4, {{{0x5E1, 0x7BC, 0x39}, {0xC, 0x5, 0x9}, {0x0, 0x1B, 0x5}, {0x3, 0x1D, 0xB}}},
     {0, 15, 5, 10},
     {{0x5B0D, 0x780A, 0x034D}, {0x5B27, 0x779C, 0x03C8}, {0x5AF1, 0x782C, 0x031E}, {0x5B1E, 0x77F4, 0x036C}}},
    {4, false, 4, {{{0x64C, 0x37A, 0x1D6}, {0xB, 0xA, 0x2}, {0xF, 0x8, 0x1B}, {0xC, 0x6, 0x8}}},
     {0, 15, 5, 10},
     {{0x6181, 0x35C3, 0x1C89}, {0x6192, 0x356E, 0x1C2F}, {0x615F, 0x359A, 0x1C97}, {0x6197, 0x35DD, 0x1C81}}},
    {5, false, 28, {{{0x192, 0x1FA, 0x68}, {0x13, 0x1F, 0x1A}, {0x1, 0x17, 0xD}, {0x17, 0xA, 0x1D}}},
     {0, 8, 5, 10},
     {{0x6026, 0x7A90, 0x18B2}, {0x60B3, 0x461D, 0x1AD2}, {0x5FA4, 0x11E1, 0x1920}, {0x6161, 0x67B2, 0x1BE9}}},
    {6, false, 20, {{{0x27, 0x37, 0x6B}, {0x16, 0x7, 0x1}, {0x32, 0xF, 0xD}, {0x21, 0x1D, 0x1A}}},
     {0, 2, 5, 10},
     {{0x17A0, 0x1C50, 0x3446}, {0x0B31, 0x20EC, 0x3912}, {0x1C4A, 0x1DCB, 0x347C}, {0x14A1, 0x1B5C, 0x3423}}},
    {7, false, 17, {{{0xF8, 0x27, 0x83}, {0xF, 0x17, 0x6}, {0xA, 0x33, 0x1D}, {0x9, 0x28, 0x9}}},
     {0, 2, 5, 10},
     {{0x471E, 0x17D5, 0x40EB}, {0x0124, 0x0C16, 0x3F0F}, {0x140C, 0x1CB4, 0x4231}, {0x67F3, 0x14B3, 0x401A}}},
    {8, false, 14, {{{0x2E, 0x4F, 0x48}, {0x17, 0x6, 0x10}, {0xA, 0x1F, 0x9}, {0x1B, 0x11, 0x37}}},
     {0, 15, 5, 10},
     {{0x14AF, 0x27BB, 0x2663}, {0x1B5E, 0x2606, 0x277A}, {0x151F, 0x2032, 0x1FFB}, {0x1A58, 0x2511, 0x2640}}},
    {9, false, 31, {{{0x37, 0x3B, 0x30}, {0x8, 0x7, 0x11}, {0x2B, 0x3E, 0x19}, {0x10, 0x5, 0x6}}},
     {0, 2, 5, 10},
     {{0x451D, 0x48C7, 0x44A1}, {0x4CEC, 0x6990, 0x2C3A}, {0x1D46, 0x1CB3, 0x2A5A}, {0x5EB9, 0x651D, 0x5585}}},
    {10, false, 0, {{{0x2C0, 0x38E, 0x293}, {0x23C, 0x3C3, 0x24F}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0x5210, 0x6F8F, 0x4E30}, {0x4892, 0x735E, 0x494C}, {0x4ED1, 0x70DC, 0x4C84}, {0x4BD1, 0x7211, 0x4AF8}}},
    {11, false, 0, {{{0x23D, 0x47B, 0x232}, {0x162, 0x13D, 0xBA}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0x20C7, 0x4314, 0x2458}, {0x1B19, 0x3C11, 0x2B08}, {0x1ED6, 0x40AE, 0x26A1}, {0x1D0B, 0x3E77, 0x28BE}}},
    {12, false, 0, {{{0x5B6, 0x813, 0xD51}, {0x3A, 0x4C, 0x49}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0x2CA1, 0x3F0E, 0x67AA}, {0x2DAC, 0x406C, 0x68FA}, {0x2CFC, 0x3F86, 0x681D}, {0x2D51, 0x3FF4, 0x6887}}},
    {13, false, 0, {{{0xFB8C, 0x89DF, 0xE573}, {0x3, 0xB, 0x3}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0x79D8, 0x42C7, 0x6F24}, {0x79D8, 0x42C6, 0x6F24}, {0x79D8, 0x42C7, 0x6F24}, {0x79D8, 0x42C6, 0x6F24}}},
    {0, true, 9, {{{0x307, 0x3D2, 0x23D}, {0xD, 0xD, 0x17}, {0x1D, 0x8, 0x12}, {0x5, 0x1D, 0x1D}}},
     {0, 15, 5, 10},
     {{0xBB18, 0x89EE, 0xEE44}, {0xBD27, 0x8953, 0xF0BD}, {0xBB7C, 0x8B9D, 0xEE72}, {0xBCE1, 0x89B2, 0xF05D}}},
    {1, true, 13, {{{0xB, 0x30, 0x17}, {0x3, 0x23, 0x12}, {0x39, 0x24, 0x15}, {0x3, 0x2D, 0x29}}},
     {0, 15, 5, 10},
     {{0x18BB, 0x4643, 0x3C3E}, {0x08B8, 0x27B8, 0x5638}, {0x1B46, 0x2DAE, 0x4B80}, {0x0B71, 0x2A2B, 0x4A18}}},
    {2, true, 10, {{{0x7AB, 0x52F, 0x625}, {0x0, 0x9, 0x5}, {0x12, 0x8, 0xA}, {0x1C, 0x6, 0xA}}},
     {0, 15, 5, 10},
     {{0x8A5A, 0xD7B9, 0xB952}, {0x8C0C, 0xD856, 0xBA4E}, {0x8A5A, 0xD818, 0xB90E}, {0x8BE0, 0xD819, 0xBA4E}}},
    {3, true, 31, {{{0xE6, 0x91, 0x56C}, {0x9, 0xD, 0x4}, {0x3, 0x17, 0xC}, {0xA, 0xD, 0x6}}},
     {0, 2, 5, 10},
     {{0x1B8E, 0x1249, 0xCFC7}, {0x1C1F, 0x10E7, 0xD04B}, {0x1B2F, 0x12F9, 0xCF90}, {0x1BCB, 0x11D7, 0xCFEA}}},
    {4, true, 4, {{{0x136, 0x297, 0x140}, {0xE, 0xA, 0x15}, {0x5, 0x7, 0x19}, {0x2, 0x9, 0x1}}},
     {0, 15, 5, 10},
     {{0x257F, 0x500A, 0x2640}, {0x2634, 0x5131, 0x25F6}, {0x2564, 0x4FB8, 0x25AA}, {0x2590, 0x503E, 0x26A0}}},
    {5, true, 9, {{{0xD0, 0xB8, 0xDF}, {0x4, 0x5, 0x17}, {0x1, 0xC, 0xE}, {0x1E, 0x1D, 0x6}}},
     {0, 15, 5, 10},
     {{0x65CF, 0x5A63, 0x6A6B}, {0x657A, 0x5F2E, 0x730A}, {0x643A, 0x58EF, 0x6FB5}, {0x6545, 0x5E28, 0x727E}}},
    {6, true, 15, {{{0xA, 0xC, 0x54}, {0x1D, 0x8, 0x8}, {0x3E, 0x2, 0x13}, {0x0, 0x8, 0x6}}},
     {0, 15, 5, 10},
     {{0x1606, 0x0F61, 0x5521}, {0x083C, 0x0E0C, 0x4544}, {0x2250, 0x12C5, 0x5885}, {0x0E1F, 0x0D33, 0x52F3}}},
    {7, true, 15, {{{0x9F, 0x19, 0x7B}, {0xD, 0x0, 0x0}, {0xC, 0x13, 0x0}, {0x6, 0xB, 0x0}}},
     {0, 15, 5, 10},
     {{0xD923, 0x18B4, 0x77A4}, {0xD2D4, 0x2B1C, 0x77A4}, {0xD3A1, 0x18B4, 0x77A4}, {0xDCAE, 0x18B4, 0x77A4}}},
    {8, true, 30, {{{0xD, 0x6B, 0xB0}, {0x8, 0x14, 0x3B}, {0x10, 0x10, 0x1C}, {0x4, 0xC, 0x36}}},
     {0, 2, 5, 10},
     {{0x1059, 0x633C, 0xD007}, {0x8087, 0x5C74, 0xB809}, {0x13BD, 0x5E26, 0xD225}, {0x0E2B, 0x6681, 0xCEAA}}},
    {9, true, 30, {{{0x1C, 0x1E, 0x20}, {0xC, 0x13, 0xD}, {0x12, 0x33, 0x20}, {0x1F, 0x20, 0x2D}}},
     {0, 2, 5, 10},
     {{0x5448, 0x6434, 0xB19D}, {0x4F0B, 0xBE64, 0xF52F}, {0x3928, 0x518E, 0x1B84}, {0x65B8, 0x7031, 0xE333}}},
    {10, true, 0, {{{0x3FE, 0x87, 0x31F}, {0x29E, 0xFA, 0x3E2}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0x91EC, 0x2679, 0xAD05}, {0xC48A, 0x3702, 0x90FA}, {0xA33D, 0x2C21, 0xA36D}, {0xB339, 0x315A, 0x9A92}}},
    {11, true, 0, {{{0x42A, 0x5BB, 0x2F2}, {0x167, 0x173, 0x19}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0xC856, 0xC9E1, 0x5BFB}, {0x3FFB, 0xD405, 0x5DC7}, {0x99B3, 0xCD5A, 0x5C98}, {0x1158, 0xD08D, 0x5D29}}},
    {12, true, 0, {{{0xACC, 0x20A, 0x920}, {0x64, 0x8F, 0xB9}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0xCF72, 0x1E3F, 0xEB77}, {0xCBDA, 0x1A2E, 0xEE04}, {0xCE38, 0x1CDB, 0xEC56}, {0xCD15, 0x1B93, 0xED24}}},
    {13, true, 0, {{{0x784A, 0x99E2, 0x7626}, {0x6, 0x3, 0xF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0}}},
     {0, 15, 5, 10},
     {{0x7488, 0xE2EC, 0x7274}, {0x748C, 0xE2EB, 0x7273}, {0x7489, 0xE2EC, 0x7274}, {0x748B, 0xE2EB, 0x7273}}},
};

// Builds the indices that pack() stores for the mode cases. The anchor rule here must agree with
// the one in pack(), or the bits dropped there would differ from those dropped here.
std::array<unsigned, 16> index_pattern(unsigned row, unsigned partition) {
    const unsigned bits = modes[row].regions == 2 ? 3 : 4;
    const unsigned anchor = modes[row].regions == 2 ? second_anchor[partition] : 0;
    std::array<unsigned, 16> idx;
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned width = bits - (i == 0 || i == anchor ? 1 : 0);
        // 7 is odd, so the unmasked pattern runs through every index value before it repeats. With
        // three bits pixel 5 gets 38 mod 8 = 6; pixel 0 gets 3, which fits in two bits; and pixel
        // 15 as an anchor gets 108 mod 8 = 4, cut to 0.
        idx[i] = ((i * 7 + 3) % (1u << bits)) & ((1u << width) - 1);
    }
    return idx;
}

// Lets tests write endpoints as plain signed numbers. It needs the same row as the pack() call
// that takes its result, since the widths come from that row.
Endpoints masked(unsigned row, const Endpoints& values) {
    Endpoints out{};
    for (unsigned e = 0; e < 4; ++e) {
        for (unsigned c = 0; c < 3; ++c) {
            // Endpoint 0 is the base, and the other three share the second set of widths.
            const unsigned bits = e == 0 ? modes[row].base_bits[c] : modes[row].other_bits[c];
            // The cast to unsigned makes the mask work on the two's complement pattern: -32768 in
            // a 16-bit field becomes 0x8000. The widest field is 16 bits, so the shift stays in
            // range.
            out[e][c] = static_cast<int>(static_cast<unsigned>(values[e][c]) & ((1u << bits) - 1));
        }
    }
    return out;
}

// Runs each case through packing and the decoder of its signedness, comparing exact bits with no
// tolerance.
TEST(Bc6hDecode, EveryModeDecodesAHandPackedBlockToTheExpectedHalves) {
    for (const ModeCase& c : mode_cases) {
        // The partition goes to both calls because each works out the second anchor from it.
        // One-region cases pass 0, which neither call uses.
        const Block block = pack(c.row, c.partition, masked(c.row, c.fields), index_pattern(c.row, c.partition));
        Float4 out[16];
        (c.is_signed ? decode_bc6h_sf16_block : decode_bc6h_uf16_block)(out, block.data());
        const std::string what = "published mode " + std::to_string(c.row + 1) + (c.is_signed ? " signed" : "");
        // Only four pixels have pinned colours. The expectations do not stop the loop, so one
        // wrong header bit shows up as a pattern of failing channels and pixels.
        for (unsigned k = 0; k < 4; ++k) {
            const Float4& p = out[c.pixels[k]];
            EXPECT_EQ(float_bits(p.r), half_bits_as_float(c.halves[k][0])) << what << ", pixel " << c.pixels[k];
            EXPECT_EQ(float_bits(p.g), half_bits_as_float(c.halves[k][1])) << what << ", pixel " << c.pixels[k];
            EXPECT_EQ(float_bits(p.b), half_bits_as_float(c.halves[k][2])) << what << ", pixel " << c.pixels[k];
        }
        // The format stores no alpha, so every pixel must come out opaque, not just the four
        // checked above.
        for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(out[i].a, 1.0f) << what << ", pixel " << i;
    }
}

TEST(Bc6hDecode, ReservedModeCodesGiveOpaqueBlackInBothVariants) {
    // The five-bit codes that no row of the mode table uses. Their low two bits are 11, so they
    // cannot be taken for a two-bit code.
    for (const uint8_t code : {0x13, 0x17, 0x1B, 0x1F}) {
        Block block;
        // Filling the rest with non-zero bits makes the black result meaningful: a decoder that
        // went on to read endpoints would most likely give some colour.
        block.fill(0xA5);
        // The mode occupies the low five bits of byte 0, and the upper three are set as further
        // filler: code 0x13 gives 0xF3.
        block[0] = static_cast<uint8_t>(0xE0 | code);
        for (const auto decode : {decode_bc6h_uf16_block, decode_bc6h_sf16_block}) {
            Float4 out[16];
            decode(out, block.data());
            for (unsigned i = 0; i < 16; ++i) {
                // The conversion to int prints the code as a number, since a uint8_t would be
                // streamed as a character.
                EXPECT_EQ(out[i].r, 0.0f) << "code " << int{code};
                EXPECT_EQ(out[i].g, 0.0f);
                EXPECT_EQ(out[i].b, 0.0f);
                EXPECT_EQ(out[i].a, 1.0f);
            }
        }
    }
}

TEST(Bc6hDecode, UnquantisationAtTheEndsOfTheRange) {
    struct Case {
        // The value after sign extension, so negative numbers are given as such and not as field
        // patterns.
        int value;
        unsigned bits;
        bool is_signed;
        int expected;
    };
    // The two ends are special cases of the rounding formula. At 10 unsigned bits it would give 32
    // for 0 and 65504 for 1023, where 0 and 65535 are expected. Signed values are scaled by
    // magnitude with one bit fewer, and the sign is put back afterwards: 1 at 6 bits is ((1 << 15)
    // + 0x4000) >> 5 = 1536.
    const Case cases[] = {
        {0, 10, false, 0},
        {1023, 10, false, 0xFFFF},     // all ones: the top of the range
        {1022, 10, false, 65440},      // ((1022 << 16) + 0x8000) >> 10
        {1, 10, false, 96},
        {65535, 16, false, 65535},     // 15 and 16 bits are kept
        {20000, 15, false, 20000},
        {0, 10, true, 0},
        {511, 10, true, 0x7FFF},       // 2^9 - 1 and above: full magnitude
        {510, 10, true, 32672},        // ((510 << 15) + 0x4000) >> 9
        {-510, 10, true, -32672},
        {-511, 10, true, -0x7FFF},
        {-512, 10, true, -0x7FFF},     // the most negative value of its width
        {1, 6, true, 1536},
        {-32768, 16, true, -32768},    // 16 bits are kept
        {32767, 16, true, 32767},
    };
    for (const Case& c : cases) {
        // The function takes one component at a time, so it can be tested without packing a block.
        EXPECT_EQ(bc6h_unquantize(c.value, c.bits, c.is_signed), c.expected)
            << c.value << " at " << c.bits << (c.is_signed ? " bits signed" : " bits unsigned");
    }
}

TEST(Bc6hDecode, SignExtensionUsesEachChannelsWidth) {
    // Red and green hold the same value, 0x10, so only the width can account for their different
    // results. A decoder that used one width for all channels would fail one of the two.
    const uint8_t bits[3] = {5, 6, 0};
    int32_t e[3] = {0x10, 0x10, 0x7};
    // Works in place on the three channels of one endpoint.
    bc6h_sign_extend(e, bits);
    EXPECT_EQ(e[0], -16);  // bit 4 set at width 5
    EXPECT_EQ(e[1], 16);   // bit 5 clear at width 6
    EXPECT_EQ(e[2], 7);    // width 0 leaves it alone
}

TEST(Bc6hDecode, DeltasWrapWithinTheBaseWidthAndAreSignExtendedOnlyWhenSigned) {
    const uint8_t base_bits[3] = {11, 11, 11};
    for (const bool is_signed : {false, true}) {
        // Declared inside the loop because the call overwrites the array, and the second pass
        // needs the original deltas. Row 0 is the base, and the deltas are already sign-extended,
        // as the function expects.
        int32_t e[4][3] = {{0x7F0, 0x400, 5}, {0x20, -1, -6}, {-0x7F0, 0x3FF, 0}, {1, 1, 1}};
        bc6h_apply_deltas(e, base_bits, is_signed);
        // The 11-bit mask is 0x7FF. The wrapped sum has bit 10 clear, so it is the same in both
        // variants.
        EXPECT_EQ(e[1][0], 0x010);                       // 0x810 wraps to 0x010
        EXPECT_EQ(e[1][1], 0x3FF);                       // top bit clear: positive either way
        EXPECT_EQ(e[1][2], is_signed ? -1 : 0x7FF);      // 5 - 6 masked is all ones
        // Each delta is added to endpoint 0, not to the endpoint before it: 0x7F0 - 0x7F0 is 0,
        // while starting from the 0x010 of endpoint 1 would not be.
        EXPECT_EQ(e[2][0], 0);
        // 0x400 + 0x3FF = 0x7FF has all 11 bits set: the largest unsigned value, but -1 once
        // sign-extended.
        EXPECT_EQ(e[2][1], is_signed ? -1 : 0x7FF);
        // 5 + 1, again from the base. Adding the deltas one after another would give 5 - 6 + 0 + 1
        // = 0.
        EXPECT_EQ(e[3][2], 6);
    }
}

// Published mode 11 (row 10): two 10-bit endpoints, no deltas.
Block mode11_block(const Endpoints& e) { return pack(10, 0, masked(10, e), {}); }

TEST(Bc6hDecode, UnsignedMaximumEndpointFinishesTo65504) {
    // The second endpoint is zero, so any pixel that took even a little of it would fall below the
    // maximum.
    const Block block = mode11_block({{{1023, 1023, 1023}, {0, 0, 0}}});
    Float4 out[16];
    // The final scaling is (0xFFFF * 31) >> 6 = 31743, or 0x7BFF, the largest finite half. The
    // next pattern, 0x7C00, is infinity, so the top endpoint stays just short of it.
    decode_bc6h_uf16_block(out, block.data());
    for (unsigned i = 0; i < 16; ++i) {  // all indices 0: endpoint 0 exactly, 0xFFFF then 0x7BFF
        EXPECT_EQ(out[i].r, 65504.0f) << "pixel " << i;
        EXPECT_EQ(out[i].g, 65504.0f);
        EXPECT_EQ(out[i].b, 65504.0f);
    }
}

TEST(Bc6hDecode, UnsignedNonDeltaEndpointsAreNotSignExtended) {
    // 0x200 has its top bit set: unsigned it is a large value, signed it is -512 (full negative magnitude).
    const Block block = mode11_block({{{0x200, 0, 0}, {0, 0, 0}}});
    // Both decoders write to this array in turn, and each result is checked before the next call
    // overwrites it.
    Float4 out[16];
    decode_bc6h_uf16_block(out, block.data());
    // The scaling then gives (32800 * 31) >> 6 = 15887, which is 0x3E0F.
    EXPECT_EQ(float_bits(out[0].r), half_bits_as_float(0x3E0F));  // ((0x200 << 16) + 0x8000) >> 10 = 32800
    decode_bc6h_sf16_block(out, block.data());
    // The signed form scales the magnitude by 31/32: (0x7FFF * 31) >> 5 = 0x7BFF, and the sign bit
    // makes it 0xFBFF.
    EXPECT_EQ(float_bits(out[0].r), half_bits_as_float(0xFBFF));  // -0x7FFF finishes to -65504
}

TEST(Bc6hDecode, UnsignedDeltaSumsWrapWithinTheEndpointWidth) {
    // Published mode 12 (row 11): 11-bit base 0x7F0 and 9-bit delta +0x20; the sum 0x810 wraps to 0x010.
    std::array<unsigned, 16> idx{};
    idx[1] = 15;  // pixel 1 takes endpoint 1 exactly
    // The delta's top bit, bit 8 of its nine, is clear, so sign extension leaves 0x20 as it is and
    // the wrap comes from the sum alone.
    const Block block = pack(11, 0, masked(11, {{{0x7F0, 0, 0}, {0x20, 0, 0}}}), idx);
    Float4 out[16];
    // Without the wrap the sum would be above the 11-bit range and pixel 1 would be very bright
    // instead of nearly black.
    decode_bc6h_uf16_block(out, block.data());
    // 0x010 unquantises to ((16 << 16) + 0x8000) >> 11 = 528, which finishes to (528 * 31) >> 6 = 255.
    EXPECT_EQ(float_bits(out[1].r), half_bits_as_float(255));
}

TEST(Bc6hDecode, SignedSixteenBitEndpointOfMinus32768IsNegativeInfinity) {
    // Published mode 14 (row 13): 16-bit endpoints are not unquantised; -32768 finishes to 0xFC00.
    std::array<unsigned, 16> idx{};
    // masked() turns -32768 into 0x8000, the one 16-bit pattern whose magnitude exceeds 0x7FFF.
    // Pixel 0 has index 0 and so takes endpoint 0 unmixed.
    const Block block = pack(13, 0, masked(13, {{{-32768, 0, 0}, {0, 0, 0}}}), idx);
    Float4 out[16];
    decode_bc6h_sf16_block(out, block.data());
    // (32768 * 31) >> 5 = 31744 is 0x7C00, the exponent pattern of infinity, and the sign bit
    // gives 0xFC00. Both conditions are needed, since isinf accepts either sign.
    EXPECT_TRUE(std::isinf(out[0].r) && out[0].r < 0.0f) << out[0].r;
    // Green has zero endpoints and must stay finite: the infinity belongs to one channel only.
    EXPECT_EQ(out[0].g, 0.0f);
}

TEST(Bc6hDecode, HalfToFloatIsExactAtTheSpecialValues) {
    struct Case {
        uint16_t half;
        uint32_t single;
    };
    // For normal values the exponent goes up by 127 - 15 = 112 and the mantissa moves left by 13
    // bits. Subnormal halves become normal floats, so they need renormalising: 0x0001 gets the
    // exponent field 103. In the last row the quiet bit is clear both before and after, so the
    // conversion must carry the payload over unchanged.
    const Case cases[] = {
        {0x3C00, 0x3F800000},  // 1.0
        {0x0001, 0x33800000},  // 2^-24, the smallest subnormal
        {0x03FF, 0x387FC000},  // the largest subnormal
        {0x0400, 0x38800000},  // the smallest normal, 2^-14
        {0x8000, 0x80000000},  // -0.0
        {0x7BFF, 0x477FE000},  // 65504
        {0x7C00, 0x7F800000},  // +infinity
        {0xFC00, 0xFF800000},  // -infinity
        {0x7E00, 0x7FC00000},  // a quiet NaN, payload kept
        {0xFD01, 0xFFA02000},  // a negative NaN with payload
    };
    // The comparison is on bits because the NaN rows would never compare equal as floats, and the
    // zero row would pass with the wrong sign.
    for (const Case& c : cases) EXPECT_EQ(half_bits_as_float(c.half), c.single) << std::hex << c.half;
}

}  // namespace
}  // namespace converter
