// The BC3 block encoder: the exact alpha block, then the high-quality colour block in four-colour mode.
#include "bc/bc3_encoder.h"

#include "bc/bc1_hq_encoder.h"

#include <emmintrin.h>

#include <cstring>

namespace converter {

namespace {

// Blocks per kernel call: the colour halves go to a buffer on the stack, then each to its place after its alpha.
constexpr size_t kRunChunk = 64;

// Alpha rounded as the colour encoder rounds every channel: clamp (not-a-number fails both tests and becomes 0),
// scale, half up.
uint8_t alpha_byte(float a) {
    a = a > 0.0f ? a : 0.0f;
    a = a < 1.0f ? a : 1.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(a * 255.0f + 0.5f));
}

// The A bytes of the block's four rows of 16 bytes: each pixel's top byte shifted down, then narrowed twice (the
// values fit both narrowings, so neither saturates).
void encode_alpha_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch) {
    __m128i row[4];
    for (int r = 0; r < 4; ++r)
        row[r] = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + r * pitch)), 24);
    const __m128i bytes =
        _mm_packus_epi16(_mm_packs_epi32(row[0], row[1]), _mm_packs_epi32(row[2], row[3]));
    uint8_t alpha[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha), bytes);
    encode_bc3_alpha_block(out, alpha);
}

void encode_alpha_floats(uint8_t* out, const Float4* pixels) {
    uint8_t alpha[16];
    for (int i = 0; i < 16; ++i) alpha[i] = alpha_byte(pixels[i].a);
    encode_bc3_alpha_block(out, alpha);
}

}  // namespace

void encode_bc3_hq_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch) {
    encode_alpha_rgba(out, rgba, pitch);
    encode_bc1_hq_four_color_rgba(out + 8, rgba, pitch);
}

void encode_bc3_hq_block(uint8_t* out, const Float4* pixels) {
    encode_alpha_floats(out, pixels);
    encode_bc1_hq_four_color_block(out + 8, pixels);
}

void encode_bc3_hq_run(uint8_t* out, const uint8_t* base, size_t row_pitch, size_t count, const BlockKernels* kernels) {
    if (kernels == nullptr) {
        for (size_t b = 0; b < count; ++b) encode_bc3_hq_rgba(out + 16 * b, base + 16 * b, row_pitch);
        return;
    }
    for (size_t first = 0; first < count; first += kRunChunk) {
        const size_t n = count - first < kRunChunk ? count - first : kRunChunk;
        uint8_t colour[8 * kRunChunk];
        kernels->encode_bc1_hq_four_color_run(colour, base + 16 * first, row_pitch, n);
        for (size_t b = 0; b < n; ++b) {
            uint8_t* block = out + 16 * (first + b);
            encode_alpha_rgba(block, base + 16 * (first + b), row_pitch);
            std::memcpy(block + 8, colour + 8 * b, 8);
        }
    }
}

void encode_bc3_hq_blocks(uint8_t* out, const Float4* pixels, size_t count, const BlockKernels* kernels) {
    if (kernels == nullptr) {
        for (size_t b = 0; b < count; ++b) encode_bc3_hq_block(out + 16 * b, pixels + 16 * b);
        return;
    }
    for (size_t first = 0; first < count; first += kRunChunk) {
        const size_t n = count - first < kRunChunk ? count - first : kRunChunk;
        uint8_t colour[8 * kRunChunk];
        kernels->encode_bc1_hq_four_color_blocks(colour, pixels + 16 * first, n);
        for (size_t b = 0; b < n; ++b) {
            uint8_t* block = out + 16 * (first + b);
            encode_alpha_floats(block, pixels + 16 * (first + b));
            std::memcpy(block + 8, colour + 8 * b, 8);
        }
    }
}

}  // namespace converter
