// Integer steps of BC6H decoding, exposed for testing beside decode_bc6h_block (bc/decoders.h).
#pragma once

#include <cstdint>

namespace converter {

// Sign-extends R, G and B of one endpoint from their widths bits[0..2]: when bit (width - 1) is set, every bit
// from `width` upward is set. A width of 0 leaves the channel alone.
void bc6h_sign_extend(int32_t* endpoint, const uint8_t* bits);

// Turns endpoints 1 to 3 from deltas into values: (endpoint 0 + delta) masked to the base widths, then
// sign-extended from them when the format is signed.
void bc6h_apply_deltas(int32_t (*endpoints)[3], const uint8_t* base_bits, bool is_signed);

// Widens one endpoint channel of `bits` bits to the 16-bit interpolation range (0 to 0xFFFF unsigned,
// -0x7FFF to 0x7FFF signed); 16-bit signed and 15- or 16-bit unsigned values are kept as they are.
int32_t bc6h_unquantize(int32_t value, unsigned bits, bool is_signed);

}  // namespace converter
