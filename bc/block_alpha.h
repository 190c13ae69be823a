// Which pixels of one block have a decoded alpha below a threshold, found without decoding the colours where the
// block's layout makes the answer plain, and by the block decoder otherwise. The opaque-alpha test uses these.
#pragma once

#include <cstdint>

namespace converter {

// A 16-bit mask, bit i for pixel i, of the pixels whose alpha (as the block's decoder gives it) is below
// `threshold`. The same answer as decoding the block and comparing every pixel's alpha.
uint32_t bc1_alpha_below(const uint8_t* block, float threshold);  // 8 bytes, three-colour blocks allowed
uint32_t bc2_alpha_below(const uint8_t* block, float threshold);  // 16 bytes
uint32_t bc3_alpha_below(const uint8_t* block, float threshold);  // 16 bytes
uint32_t bc7_alpha_below(const uint8_t* block, float threshold);  // 16 bytes

}  // namespace converter
